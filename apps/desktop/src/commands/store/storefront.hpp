#pragma once
// Where a project's store can be read from: the public storefront JSON behind
// the store profile, which the summary and the agent's requests refresh.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::app {
class AppState;
}

namespace quillmark::commands {

// The base addresses of the project's storefront, in the order they are
// tried: this project's own theme development server when the preview is open
// (another project's server would make its store this one's profile), then the
// store on the internet when the project has a store domain.
std::vector<std::string> storefront_addresses(const app::AppState& state, std::string_view project_id,
                                              const std::optional<std::string>& store_domain);

// "https://" and the domain: a store on the internet.
std::string store_web_address(std::string_view domain);

// Tests point every store on the internet at one local base address (the fake
// storefront) while the object lives; the previous setting comes back after.
class StoreWebAddressForTests {
 public:
  explicit StoreWebAddressForTests(std::string base);
  ~StoreWebAddressForTests();
  StoreWebAddressForTests(const StoreWebAddressForTests&) = delete;
  StoreWebAddressForTests& operator=(const StoreWebAddressForTests&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace quillmark::commands
