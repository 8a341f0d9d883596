#pragma once
// Shared helpers of the client tests: the fake platform, a shell that records
// what the account asks of it, and a secret store that can be told to fail.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../../../../tests/fakes/platform_fake.hpp"
#include "client/account.hpp"
#include "client/events.hpp"
#include "client/secret_store.hpp"

namespace quillmark::client_test {

struct Event {
  std::string name;
  json::OrderedJson payload;
};

class RecordingShell : public client::AccountShell {
 public:
  void emit(std::string_view event, const json::OrderedJson& payload) override;
  Status open_url(const std::string& url) override;
  Status reveal_file(const std::filesystem::path& path) override;
  void present_main_window() override;

  std::vector<Event> events() const;
  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;
  int presented() const;

  std::optional<std::string> open_error;  // set: open_url fails with it

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  int presented_ = 0;
};

// MemorySecrets whose operations fail on the keys listed (or on every key).
class FlakySecrets : public secrets::SecretStore {
 public:
  secrets::SecretResult<std::optional<std::string>> get(std::string_view key) const override;
  secrets::SecretResult<void> set(std::string_view key, std::string_view value) override;
  secrets::SecretResult<void> remove(std::string_view key) override;

  std::set<std::string, std::less<>> fail_set;  // keys whose set fails
  bool fail_all = false;
  secrets::MemorySecrets inner;
};

// The fake platform, started once per test program.
fakes::FakePlatform& platform();
account::AccountOptions options_for(const fakes::FakePlatform& p);
std::shared_ptr<account::Account> make_account(std::shared_ptr<secrets::SecretStore> store,
                                               const Clock* clock = nullptr);
// Signs in by e-mail code through the platform; returns the status.
account::AccountStatus sign_in_by_code(account::Account& account, client::EventEmitter& events,
                                       const std::string& email = "merchant@example.com");

}  // namespace quillmark::client_test
