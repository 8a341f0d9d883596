/*
 * Implements the shared test helpers. RecordingShell records every emit, opened URL, revealed file
 * and window present under one mutex, and hands back copies. FlakySecrets forwards to an in-memory
 * store unless told to fail. platform() gives one fake platform per program. make_account and
 * sign_in_by_code build an account against that platform and sign in by e-mail code.
 */
#include "client_support.hpp"

#include <gtest/gtest.h>

#include "client/sign_in.hpp"

namespace quillmark::client_test {

void RecordingShell::emit(std::string_view event, const json::OrderedJson& payload) {
  std::lock_guard l(mutex_);
  events_.push_back({std::string(event), payload});
}
Status RecordingShell::open_url(const std::string& url) {
  std::lock_guard l(mutex_);
  // The URL is recorded before the open_error check, so failed opens still show in opened().
  opened_.push_back(url);
  if (open_error) return err(*open_error);
  return {};
}
Status RecordingShell::reveal_file(const std::filesystem::path& path) {
  std::lock_guard l(mutex_);
  revealed_.push_back(path);
  return {};
}
void RecordingShell::present_main_window() {
  std::lock_guard l(mutex_);
  ++presented_;
}
// Returns a copy taken under the lock, so readers get a snapshot while other threads may still
// record.
std::vector<Event> RecordingShell::events() const {
  std::lock_guard l(mutex_);
  return events_;
}
std::vector<std::string> RecordingShell::opened() const {
  std::lock_guard l(mutex_);
  return opened_;
}
std::vector<std::filesystem::path> RecordingShell::revealed() const {
  std::lock_guard l(mutex_);
  return revealed_;
}
int RecordingShell::presented() const {
  std::lock_guard l(mutex_);
  return presented_;
}

secrets::SecretResult<std::optional<std::string>> FlakySecrets::get(std::string_view key) const {
  // get and remove fail only with fail_all. set also fails for each key in fail_set, found through
  // the transparent comparator without building a string.
  if (fail_all) return secrets::secret_error("disk on fire");
  return inner.get(key);
}
secrets::SecretResult<void> FlakySecrets::set(std::string_view key, std::string_view value) {
  if (fail_all || fail_set.count(key)) return secrets::secret_error("No space left on device");
  return inner.set(key, value);
}
secrets::SecretResult<void> FlakySecrets::remove(std::string_view key) {
  if (fail_all) return secrets::secret_error("disk on fire");
  return inner.remove(key);
}

fakes::FakePlatform& platform() {
  // A function-local static is built on first call and shared by every test; fixtures reset it.
  static fakes::FakePlatform p;
  return p;
}

account::AccountOptions options_for(const fakes::FakePlatform& p) {
  account::AccountOptions o;
  o.api.base_url = p.base_url();
  o.api.ca_file = p.ca_file();
  return o;
}

std::shared_ptr<account::Account> make_account(std::shared_ptr<secrets::SecretStore> store,
                                               const Clock* clock) {
  auto o = options_for(platform());
  o.clock = clock;
  auto a = account::Account::create(std::move(store), o);
  // A failed create marks the test failed without stopping it and returns nullptr.
  if (!a) ADD_FAILURE() << a.error().message();
  return a ? a.value() : nullptr;
}

account::AccountStatus sign_in_by_code(account::Account& account, client::EventEmitter& events,
                                       const std::string& email) {
  auto challenge = account::code_start(account, email);
  EXPECT_TRUE(challenge.ok()) << (challenge ? "" : challenge.error());
  // Verifies with the challenge and a fixed code. A failure at either step is recorded but does
  // not stop the test, and a default status is returned.
  auto status = account::code_verify(account, events, challenge.value_or(""), "123456");
  EXPECT_TRUE(status.ok()) << (status ? "" : status.error());
  return status.value_or(account::AccountStatus{});
}

}  // namespace quillmark::client_test
