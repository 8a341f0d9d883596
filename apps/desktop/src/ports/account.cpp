/*
 * An account shell for runs without a desktop: events and window requests are dropped, and both
 * openers return errors.
 */
#include "ports/account.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmark::commands::account {
namespace {

class NoShell final : public client::AccountShell {
 public:
  void emit(std::string_view, const json::OrderedJson&) override {}
  Status open_url(const std::string&) override { return err("no browser can be opened here"); }
  Status reveal_file(const std::filesystem::path&) override { return err("no file manager here"); }
  void present_main_window() override {}
};

}  // namespace

// Each call builds a fresh instance; none of them holds state.
std::shared_ptr<client::AccountShell> no_shell() { return std::make_shared<NoShell>(); }

}  // namespace quillmark::commands::account
