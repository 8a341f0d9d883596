// The account commands through the dispatcher, over the file secret store and
// the fake platform; the browser sign-in completed by a deep link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "../../../tests/fakes/platform_fake.hpp"
#include "app/deep_link.hpp"
#include "client/account.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/account.hpp"
#include "protocol/cells.hpp"
#include "secrets/file_secrets.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
namespace stdfs = std::filesystem;

namespace {

// A function-local static, so one fake platform serves every test in the process; SetUp resets it
// instead of building a new one.
fakes::FakePlatform& platform() {
  static fakes::FakePlatform p;
  return p;
}

using testing_support::Answer;
using testing_support::call_command;
// <tmp>/data is this process's data folder (the cell is set once).
using testing_support::test_root;

// One call to emit as the Recorder saw it: the event name and the payload it carried.
struct Event {
  std::string name;
  json::OrderedJson payload;
};

// Takes the place of the shell that the account commands talk to. Each override appends to its
// list, or counts, while holding m. Only open_url and reveal_file return a Status, and both return
// an empty one, so the commands carry on as if the browser or the file manager had opened.
class Recorder : public client::AccountShell {
 public:
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard l(m);
    events.push_back({std::string(event), payload});
  }
  Status open_url(const std::string& url) override {
    std::lock_guard l(m);
    opened.push_back(url);
    return {};
  }
  Status reveal_file(const stdfs::path& p) override {
    std::lock_guard l(m);
    revealed.push_back(p);
    return {};
  }
  void present_main_window() override {
    std::lock_guard l(m);
    ++presented;
  }
  std::mutex m;
  std::vector<Event> events;
  std::vector<std::string> opened;
  std::vector<stdfs::path> revealed;
  int presented = 0;
};

// Wires the real Account to the fake platform and the file secret store, then builds a sealed
// dispatcher with every module registered.
class AccountCommands : public ::testing::Test {
 protected:
  // Order matters here. The platform is reset and the data and home folders are wiped, so each
  // test starts signed out with no secrets file. Account and AccountSeam are both managed on the
  // state before the dispatcher that reads them is built. Modules are registered and the
  // dispatcher is sealed before any call is made.
  void SetUp() override {
    platform().reset();
    stdfs::remove_all(test_root() / "data");
    stdfs::remove_all(test_root() / "home");
    context = std::make_shared<const context::Context>(context::generate_context().value());
    state = std::make_shared<app::AppState>();
    account::AccountOptions o;
    o.api.base_url = platform().base_url();
    o.api.ca_file = platform().ca_file();
    account = account::Account::create(std::make_shared<secrets::FileSecrets>(), o).value();
    state->manage(account);
    state->manage(std::make_shared<commands::account::AccountSeam>(commands::account::AccountSeam{shell}));
    dispatch::Dispatcher::Options opts;
    // Spawned tasks run inline. The work a command hands off is therefore finished, and its events
    // recorded, by the time call() returns, which the assertions right after each call rely on.
    opts.spawn = [](std::function<void()> task) { task(); };
    dispatcher = std::make_unique<dispatch::Dispatcher>(state, context, opts);
    ASSERT_TRUE(dispatch::register_modules(*dispatcher).ok());
    dispatcher->seal();
  }

  // Defaults to an empty object so that commands taking no keys, such as account_status or
  // sign_out, can be called with a name alone.
  Answer call(const std::string& name, json::Json args = json::Json::object()) {
    return call_command(*dispatcher, name, std::move(args));
  }

  std::shared_ptr<const context::Context> context;
  std::shared_ptr<app::AppState> state;
  std::shared_ptr<account::Account> account;
  // Initialised at its declaration, so it already exists when SetUp copies it into the
  // AccountSeam.
  std::shared_ptr<Recorder> shell = std::make_shared<Recorder>();
  std::unique_ptr<dispatch::Dispatcher> dispatcher;
};

TEST_F(AccountCommands, SignInByCodeSavesTheTokensPrivately) {
  // The email is padded with spaces, and the verify answer below carries it trimmed.
  Answer start = call("account_code_start", {{"email", " merchant@example.com "}});
  ASSERT_TRUE(start.ok) << start.error;
  ASSERT_TRUE(start.value.is_string());
  // The code ends in a newline and is still accepted.
  Answer verify = call("account_code_verify", {{"challengeId", start.value}, {"code", "123456\n"}});
  ASSERT_TRUE(verify.ok) << verify.error;
  // Compared as compact text, so both the key order and the values of the status object are fixed
  // here.
  EXPECT_EQ(json::compact(verify.value),
            R"({"signedIn":true,"userId":"usr_1","portalUrl":")" + platform().base_url() +
                R"(/account","lastError":null,"email":"merchant@example.com"})");
  // A successful verify emits exactly one account:changed, and its payload is the same status
  // object the command answered with.
  ASSERT_EQ(shell->events.size(), 1u);
  EXPECT_EQ(shell->events[0].name, "account:changed");
  EXPECT_EQ(shell->events[0].payload, verify.value);

  stdfs::path file = test_root() / "data" / "secrets.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the permission bits are kept: the secrets file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto stored = secrets::load().value();
  EXPECT_EQ(stored.at("user_id"), "usr_1");
  // The token is checked by length only.
  EXPECT_EQ(stored.at("refresh_token").size(), 43u);

  Answer status = call("account_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value, verify.value);
  // A wrong code on a challenge that was already used gives the user-facing sentence. A blank
  // email, and a missing email key, fail with different messages: the second one comes from the
  // dispatcher's own argument check.
  EXPECT_EQ(call("account_code_verify", {{"challengeId", start.value}, {"code", "1"}}).error,
            "That code isn't right. Check your email and try again.");
  EXPECT_EQ(call("account_code_start", {{"email", "   "}}).error, "Enter your email address.");
  EXPECT_EQ(call("account_code_start").error, "command account_code_start missing required key email");

  // A copy of the secrets left by a save that an earlier run was killed in.
  const stdfs::path copy = test_root() / "data" / ".secrets-4194305.tmp";
  // Leaves a temp copy holding the refresh token, as a save that was interrupted would. sign_out
  // must remove this file as well as the key in secrets.json.
  std::ofstream(copy) << "{\n  \"refresh_token\": \"" << stored.at("refresh_token") << "\"\n}";

  Answer out = call("sign_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value["signedIn"], false);
  EXPECT_EQ(secrets::load().value().count("refresh_token"), 0u);
  // symlink_status does not follow links, so even a dangling link left at that path would fail
  // this check.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(copy)));
  EXPECT_EQ(call("account_export").error, "not signed in");
}

// HOME points at the test folder and XDG_CONFIG_HOME is unset, so the expected export path below
// depends on HOME alone.
TEST_F(AccountCommands, ExportGoesToTheDownloadsFolderOfHome) {
  stdfs::path home = test_root() / "home";
  stdfs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto start = call("account_code_start", {{"email", "merchant@example.com"}});
  ASSERT_TRUE(call("account_code_verify", {{"challengeId", start.value}, {"code", "123456"}}).ok);
  Answer exported = call("account_export");
  ASSERT_TRUE(exported.ok) << exported.error;
  EXPECT_EQ(exported.value, (home / "Downloads" / "quillmark-account.json").string());
  EXPECT_TRUE(stdfs::exists(exported.value.get<std::string>()));
  // The exported file is shown to the user once, through the shell.
  ASSERT_EQ(shell->revealed.size(), 1u);

  // Deletion needs the confirm value to equal the signed-in email. A different address is refused,
  // and the account is left intact, which is why the next delete still succeeds.
  Answer refused = call("account_delete", {{"confirm", "someone@else.com"}});
  EXPECT_EQ(refused.error, "Type your account's email address to confirm.");
  Answer deleted = call("account_delete", {{"confirm", "merchant@example.com"}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(deleted.value["signedIn"], false);

  // The portal URL is the platform base URL plus /account, opened through the shell.
  ASSERT_TRUE(call("open_portal").ok);
  EXPECT_EQ(shell->opened.back(), platform().base_url() + "/account");
}

TEST_F(AccountCommands, BrowserSignInCompletedByADeepLink) {
  // sign_in answers null and opens exactly one URL. The test then plays the browser: it fetches
  // that page from the fake platform and takes its location header as the deep link.
  Answer started = call("sign_in");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_TRUE(started.value.is_null());
  ASSERT_EQ(shell->opened.size(), 1u);
  // Strips the base URL, leaving the path to fetch.
  std::string page = shell->opened[0].substr(platform().base_url().size());
  std::string link = platform().fetch("GET", page).header("location").value_or("");
  // rfind with position 0 is a starts-with test.
  ASSERT_EQ(link.rfind("quillmark://auth/callback?code=", 0), 0u) << link;
  // The code is everything after the first '=', which is the one in the query string.
  std::string code = link.substr(link.find('=') + 1);

  auto inline_spawn = [](std::function<void()> task) { task(); };
  testing::internal::CaptureStderr();
  // The same link is delivered twice. The first delivery completes the sign-in. The second finds
  // no sign-in in progress, so it is logged and reported, but it does not sign the user out.
  deep_link::on_url(*state, link, inline_spawn);
  deep_link::on_url(*state, link, inline_spawn);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[deep-link] received quillmark://auth/callback\n"
            "[deep-link] received quillmark://auth/callback\n"
            "[deep-link] sign-in not completed: no sign-in in progress (start again from the app)\n");
  // Only the scheme, host and path of a link are logged, never its query, so the one-time code
  // does not appear in the log.
  EXPECT_EQ(log.find(code), std::string::npos) << "the code never reaches the log";
  // One event per link: first a success, then an error. signedIn stays true in both. presented
  // counts 2 because the main window is brought forward for each link.
  ASSERT_EQ(shell->events.size(), 2u);
  EXPECT_EQ(shell->events[0].payload["signedIn"], true);
  EXPECT_TRUE(shell->events[0].payload["lastError"].is_null());
  EXPECT_EQ(shell->events[1].payload["signedIn"], true);
  EXPECT_EQ(shell->events[1].payload["lastError"], "no sign-in in progress (start again from the app)");
  EXPECT_EQ(shell->presented, 2);
  EXPECT_EQ(secrets::load().value().at("user_id"), "usr_1");
}

TEST_F(AccountCommands, DeepLinkEventsAreAllOrNothing) {
  auto inline_spawn = [](std::function<void()> task) { task(); };
  testing::internal::CaptureStderr();
  // Each of these three calls is refused as a whole: an array with a non-URL entry, an object, and
  // an array holding a number. Nothing is logged and no event is emitted, even when another entry
  // in the same array is a valid callback link.
  deep_link::on_new_url(*state, R"(["quillmark://auth/callback?code=x", "not a url"])", inline_spawn);
  deep_link::on_new_url(*state, R"({"url": "quillmark://auth/callback"})", inline_spawn);
  deep_link::on_new_url(*state, R"(["quillmark://auth/callback", 3])", inline_spawn);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(shell->events.empty());

  testing::internal::CaptureStderr();
  // A well-formed array is handled one URL at a time, each logged and reported. The host is
  // compared case-sensitively, so AUTH is refused, and so is any path other than /callback.
  deep_link::on_new_url(*state, R"(["quillmark://AUTH/callback?code=abc", "quillmark://auth/other"])", inline_spawn);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[deep-link] received quillmark://AUTH/callback\n"
            "[deep-link] sign-in not completed: this sign-in link is not for Quillmark\n"
            "[deep-link] received quillmark://auth/other\n"
            "[deep-link] sign-in not completed: this sign-in link is not for Quillmark\n");
  // Two URLs give two events, and the first carries the refusal as lastError.
  ASSERT_EQ(shell->events.size(), 2u);
  EXPECT_EQ(shell->events[0].payload["lastError"], "this sign-in link is not for Quillmark");
}

}  // namespace
