// The kinds of terminal session through the real dispatcher, on real
// pseudo-terminals, with the fake store CLI; and the watcher of the theme
// development server's output.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "base/env.hpp"
#include "ports/account.hpp"
#include "pty/pty_manager.hpp"
#include "pty/sessions.hpp"
#include "shopify/cli.hpp"
#include "shopify/setup_error.hpp"
#include "shopify/shell_env.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using namespace std::chrono_literals;

namespace {

// Events sent to every page, in order.
class RecordingShell : public client::AccountShell {
 public:
  // Stores "event compact-payload" under the lock and wakes any waiter.
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard l(m);
    events.push_back(std::string(event) + " " + json::compact(payload));
    cv.notify_all();
  }
  // These succeed without doing anything, so account actions reached from these tests have no side
  // effects.
  Status open_url(const std::string&) override { return {}; }
  Status reveal_file(const std::filesystem::path&) override { return {}; }
  void present_main_window() override {}

  // Returns a copy taken under the lock, safe to read while sessions keep emitting.
  std::vector<std::string> taken() {
    std::lock_guard l(m);
    return events;
  }
  // Waits up to 20 s for at least n events and returns false on timeout, so an ASSERT fails
  // instead of the test hanging.
  bool wait_count(std::size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, [&] { return events.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
};

// A page's channel: keeps every message; the text of Data and the Exit.
class PageChannel : public dispatch::Channel {
 public:
  // Keeps every message in compact form. Data text is appended to `text`, and an exit stores its
  // code as compact JSON, e.g. "137". The post never refuses.
  bool post(const json::OrderedJson& message) override {
    std::lock_guard l(m);
    messages.push_back(json::compact(message));
    if (message["type"] == "data") text += message["data"].get<std::string>();
    if (message["type"] == "exit") exit = json::compact(message["code"]);
    cv.notify_all();
    return true;
  }
  // Searches all the text gathered so far, so a needle split across several data messages is still
  // found.
  bool wait_text(const std::string& needle) {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, [&] { return text.find(needle) != std::string::npos; });
  }
  bool wait_exit() {
    std::unique_lock l(m);
    // `exit` stays empty until an exit message arrives.
    return cv.wait_for(l, 20s, [&] { return !exit.empty(); });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> messages;
  std::string text, exit;
};

// Resolves every channel reference, whatever its JSON, to the single channel it was given.
class OneChannel : public dispatch::ChannelResolver {
 public:
  explicit OneChannel(std::shared_ptr<dispatch::Channel> c) : channel(std::move(c)) {}
  Result<std::shared_ptr<dispatch::Channel>> resolve(const json::Json&) override { return channel; }
  std::shared_ptr<dispatch::Channel> channel;
};

// A secret store in memory whose reads of chosen keys fail.
class ScriptedSecrets : public secrets::SecretStore {
 public:
  // Keys in `failing` fail before any lookup. A missing key is a successful empty optional, not an
  // error.
  secrets::SecretResult<std::optional<std::string>> get(std::string_view key) const override {
    std::lock_guard l(m);
    if (failing.count(std::string(key))) return secrets::secret_error("disk on fire");
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // With fail_writes set, every write fails; removes always succeed.
  secrets::SecretResult<void> set(std::string_view key, std::string_view value) override {
    std::lock_guard l(m);
    if (fail_writes) return secrets::secret_error("read-only store");
    values[std::string(key)] = std::string(value);
    return {};
  }
  secrets::SecretResult<void> remove(std::string_view key) override {
    std::lock_guard l(m);
    values.erase(std::string(key));
    return {};
  }
  // Mutable so the const get() can lock it.
  mutable std::mutex m;
  std::map<std::string, std::string> values;
  std::set<std::string> failing;
  bool fail_writes = false;
};

constexpr const char* kStore = "demo.myshopify.com";
// The seeded Theme Access and storefront secrets. One test checks that neither ever shows up in a
// log line or a page message.
constexpr const char* kToken = "shptka_seeded_token_0042";
constexpr const char* kStorefront = "seeded-storefront-pw";

class PtySessions : public CommandTest {
 protected:
  // Installs the fake CLI, an account seam that reports to `events`, and session seams. The seams
  // choose the environment, search path, program lookup, shell, home and secrets. The secret store
  // is seeded for kStore.
  void SetUp() override {
    CommandTest::SetUp();
    std::filesystem::create_directories(work() / "bin");
    std::filesystem::create_directories(work() / "home");
    cli = std::make_unique<fakes::FakeCli>(work());
    cli->write_program(work() / "bin" / "shopify");
    state->manage(std::make_shared<commands::account::AccountSeam>(commands::account::AccountSeam{events}));
    auto seams = std::make_shared<pty::SessionSeams>();
    // Adds an inherited theme token, CI and NO_COLOR, so the tests can show a session drops them.
    // The dev call sees none of the three, and the bare and sign-in calls get no token.
    seams->environment = [] {
      auto env = process::current_env();
      // Inherited passwords never reach a server of another store.
      env.emplace_back("SHOPIFY_CLI_THEME_TOKEN", "inherited");
      // Nor does a non-interactive mode the app itself was started in.
      env.emplace_back("CI", "true");
      env.emplace_back("NO_COLOR", "1");
      return env;
    };
    std::string search = (work() / "bin").string() + ":/usr/bin:/bin";
    seams->search_path = [search] { return search; };
    // Reads no_cli at call time, so a test can make the CLI vanish mid-test while the program file
    // still exists.
    seams->find_program = [this, search](std::string_view name) -> std::optional<std::string> {
      if (no_cli) return std::nullopt;
      auto found = runtime::find_program(name, search);
      if (!found) return std::nullopt;
      return found->string();
    };
    // A fixed /bin/sh, which the shell-command test expects as the program.
    seams->user_shell = [] { return std::string("/bin/sh"); };
    // The sign-in session runs in this folder (checked against its cwd).
    seams->home = [this]() -> Result<std::filesystem::path> { return work() / "home"; };
    seams->secrets = secrets;
    state->manage(seams);
    secrets->values[std::string("theme-access:") + kStore] = kToken;
    secrets->values[std::string("storefront-password:") + kStore] = kStorefront;
  }

  // Kills every session, then waits for each page that received messages but no exit yet. Each
  // wait is bounded by 20 s.
  void TearDown() override {
    state->get<pty::PtyManager>().kill_all();
    for (auto& c : pages)
      if (!c->messages.empty() && c->exit.empty()) c->wait_exit();
  }

  // Calls with a fresh page channel, kept in `pages`.
  Answer call_with_channel(const std::string& name, json::Json args) {
    // The page is appended before the call, so pages[i] matches the i-th session started through
    // this helper.
    auto channel = std::make_shared<PageChannel>();
    pages.push_back(channel);
    // The value only has to mark a channel argument; OneChannel ignores it and returns the same
    // page.
    args["onEvent"] = "__CHANNEL__:1";
    return call_command(*dispatcher, name, std::move(args), std::make_shared<OneChannel>(channel));
  }
  Answer spawn(const std::string& project, const std::string& kind) {
    return call_with_channel("pty_spawn", {{"projectId", project}, {"kind", {{"kind", kind}}}, {"cols", 80}, {"rows", 24}});
  }

  // Returns a null Json when the CLI has not been called yet.
  json::Json last_call() {
    auto calls = cli->calls();
    return calls.empty() ? json::Json() : calls.back();
  }

  std::shared_ptr<RecordingShell> events = std::make_shared<RecordingShell>();
  std::shared_ptr<ScriptedSecrets> secrets = std::make_shared<ScriptedSecrets>();
  std::unique_ptr<fakes::FakeCli> cli;
  std::vector<std::shared_ptr<PageChannel>> pages;
  bool no_cli = false;
};

}  // namespace

TEST(ThemeDevWatcher, AddressAndPasswordPrompt) {
  // `watch` false is a shell session. `origin` is the server origin expected afterwards: scheme,
  // host and port only, even when the announced URL has a path and query.
  struct Case {
    const char* name;
    bool watch;
    std::vector<std::string> outputs;
    std::vector<std::string> events;
    std::optional<std::string> origin;
  };
  // Each ready case appends the announced URL and a closing brace to this prefix.
  const std::string ready = "theme-dev:ready {\"projectId\":\"p\",\"url\":";
  const std::string prompt = "theme-dev:needs-password {\"projectId\":\"p\"}";
  const Case cases[] = {
      {"address ended by an escape", true, {"\x1b[1mhttp://127.0.0.1:9292\x1b[0m\n"},
       {ready + "\"http://127.0.0.1:9292\"}"}, "http://127.0.0.1:9292"},
      {"a letter after the prefix: read for the prompt instead", true,
       {"http://127.0.0.1:abc Enter your store password"}, {prompt}, std::nullopt},
      {"only the first prefix is looked at", true, {"http://127.0.0.1:x then http://127.0.0.1:9292"}, {},
       std::nullopt},
      {"path and query taken whole, a space ends", true, {"at http://127.0.0.1:9393/products/a-b_c.d?x=1&y=2 now"},
       {ready + "\"http://127.0.0.1:9393/products/a-b_c.d?x=1&y=2\"}"}, "http://127.0.0.1:9393"},
      {"a # ends the address", true, {"http://127.0.0.1:9292/a#frag"}, {ready + "\"http://127.0.0.1:9292/a\"}"},
       "http://127.0.0.1:9292"},
      {"prompt under colour codes and mixed case, announced once", true,
       {"\x1b[31mStore \x1b[1mPASSWORD\x1b[0m is InCorrect", "store password incorrect again"}, {prompt},
       std::nullopt},
      {"store password alone is no prompt", true, {"your store password was saved"}, {}, std::nullopt},
      {"a prompt after ready is ignored", true, {"http://127.0.0.1:9292", "Enter your store password"},
       {ready + "\"http://127.0.0.1:9292\"}"}, "http://127.0.0.1:9292"},
      {"ready once", true, {"http://127.0.0.1:9292", "http://127.0.0.1:9393"},
       {ready + "\"http://127.0.0.1:9292\"}"}, "http://127.0.0.1:9292"},
      {"a shell is never watched", false, {"http://127.0.0.1:9292 Enter your store password"}, {}, std::nullopt},
  };
  // Fresh shell and server for each case, so no announcement carries over.
  for (const auto& c : cases) {
    auto shell = std::make_shared<RecordingShell>();
    auto server = std::make_shared<pty::DevServer>("p");
    std::vector<std::string> posted;
    // The handler inspects each event and passes it on to the second function.
    auto handler = pty::watch_theme_dev({"p", c.watch, shell, server},
                                        [&](const pty::PtyEvent& e) { posted.push_back(e.data); });
    for (const auto& text : c.outputs) handler(pty::PtyEvent::output(text));
    // The exit event is fed too, so `posted` must hold one more entry than the outputs.
    handler(pty::PtyEvent::exit(0));
    EXPECT_EQ(shell->taken(), c.events) << c.name;
    EXPECT_EQ(server->origin(), c.origin) << c.name;
    EXPECT_EQ(posted.size(), c.outputs.size() + 1) << c.name << ": every event is posted";
  }
}

// A pseudo-terminal read can end anywhere in the server's banner: the address
// is announced once and whole wherever the output was cut, and a session that
// ends inside the address announces nothing.
TEST(ThemeDevWatcher, AnAddressCutByAReadIsAnnouncedWhole) {
  const std::string url = "http://127.0.0.1:9292/?preview_theme_id=12&_fd=0";
  const std::string banner = "\x1b[32m\xE2\x80\xA2\x1b[39m Preview your theme (t)\r\n  \xE2\x9E\x9C " + url +
                             "\x1b[0m\r\n\r\n\xE2\x80\xA2 Customize in the theme editor (e)\r\n";
  // The index just past the URL's last character in the banner.
  const std::size_t url_end = banner.find(url) + url.size();
  const std::string ready = "theme-dev:ready {\"projectId\":\"p\",\"url\":\"" + url + "\"}";
  struct Run {
    std::vector<std::string> events;
    std::optional<std::string> origin;
    std::string posted;
  };
  // Empty pieces, from a cut at either end, are not fed, so the handler never sees empty output.
  auto feed = [](const std::vector<std::string>& pieces) {
    auto shell = std::make_shared<RecordingShell>();
    auto server = std::make_shared<pty::DevServer>("p");
    Run run;
    auto handler = pty::watch_theme_dev({"p", true, shell, server}, [&](const pty::PtyEvent& e) { run.posted += e.data; });
    for (const auto& piece : pieces)
      if (!piece.empty()) handler(pty::PtyEvent::output(piece));
    handler(pty::PtyEvent::exit(0));
    run.events = shell->taken();
    run.origin = server->origin();
    return run;
  };
  // Every split point, from nothing in the first piece to everything in it.
  for (std::size_t cut = 0; cut <= banner.size(); ++cut) {
    Run whole = feed({banner.substr(0, cut), banner.substr(cut)});
    EXPECT_EQ(whole.events, std::vector<std::string>{ready}) << "cut at " << cut;
    EXPECT_EQ(whole.origin, "http://127.0.0.1:9292") << "cut at " << cut;
    // The concatenated posts equal the banner, so the watcher holds back no byte while it waits
    // for the address to end.
    EXPECT_EQ(whole.posted, banner) << "the terminal shows every byte at once";
    // The session ends after the first piece: only an address that was seen to end is announced.
    Run ended = feed({banner.substr(0, cut)});
    // The address counts as ended only once a byte after it has been read. So cut == url_end,
    // where the first piece stops right after the URL's last character, announces nothing, and cut
    // == url_end + 1 announces it.
    EXPECT_EQ(ended.events, cut > url_end ? std::vector<std::string>{ready} : std::vector<std::string>{})
        << "ended at " << cut;
  }
  // One byte per read.
  std::vector<std::string> bytes;
  // Single bytes split even multi-byte characters and escape sequences, and the address is still
  // announced once.
  for (char c : banner) bytes.emplace_back(1, c);
  EXPECT_EQ(feed(bytes).events, std::vector<std::string>{ready});
  // The port's digits end where a letter follows, in one read or across two.
  const std::string short_ready = "theme-dev:ready {\"projectId\":\"p\",\"url\":\"http://127.0.0.1:9292\"}";
  // The digits "92" continue the port across reads, and the letter after them ends it.
  EXPECT_EQ(feed({"http://127.0.0.1:92", "92Press t to open"}).events, std::vector<std::string>{short_ready});
  EXPECT_EQ(feed({"http://127.0.0.1:9292", "\r\n"}).events, std::vector<std::string>{short_ready});
  // A URL with nothing after it, followed by the session's end, is never seen to end, so nothing
  // is announced.
  EXPECT_TRUE(feed({"http://127.0.0.1:9292"}).events.empty());
}

TEST(StorefrontPassword, Checks) {
  struct Case {
    std::string input;
    std::optional<std::string> stored;
  };
  // Surrounding whitespace is trimmed, and 200 characters are accepted while 201 are not.
  // Whitespace-only input, the inner tab and the next two escaped inputs are refused. The last
  // input is kept byte for byte. Every refusal gives the same message.
  const Case cases[] = {
      {"  open sesame \n", "open sesame"},
      {std::string(200, 'p'), std::string(200, 'p')},
      {std::string(201, 'p'), std::nullopt},
      {"   ", std::nullopt},
      {"with\ttab", std::nullopt},
      {"del\x7f", std::nullopt},
      {"c1\xc2\x85x", std::nullopt},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto r = pty::storefront_password(c.input);
    if (c.stored) {
      ASSERT_TRUE(r.ok()) << c.input;
      EXPECT_EQ(*r, *c.stored);
    } else {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error(), "Enter the storefront password from your Shopify admin.");
    }
  }
}

TEST_F(PtySessions, StorefrontPasswordSave) {
  add_project("shop", std::string(kStore));
  add_project("bare");
  // Stored trimmed under "storefront-password:" plus the store.
  auto saved = call("storefront_password_save", {{"projectId", "shop"}, {"password", "  new pw  "}});
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(secrets->values[std::string("storefront-password:") + kStore], "new pw");
  // The password is checked before the project is looked up.
  EXPECT_EQ(call("storefront_password_save", {{"projectId", "nope"}, {"password", "a\tb"}}).error,
            "Enter the storefront password from your Shopify admin.");
  EXPECT_EQ(call("storefront_password_save", {{"projectId", "nope"}, {"password", "ok"}}).error, "unknown project");
  EXPECT_EQ(call("storefront_password_save", {{"projectId", "bare"}, {"password", "ok"}}).error,
            "This project has no store connected.");
  secrets->fail_writes = true;
  EXPECT_EQ(call("storefront_password_save", {{"projectId", "shop"}, {"password", "ok"}}).error,
            "secret store: read-only store");
}

TEST_F(PtySessions, ThemeDevWithAStoreThenSignInShareTheIds) {
  add_project("shop", std::string(kStore));
  auto spawned = spawn("shop", "theme_dev");
  ASSERT_TRUE(spawned.ok) << spawned.error;
  // Session ids come from one counter shared by every kind of session, starting at 1; the sign-in
  // below gets 2.
  EXPECT_EQ(spawned.value, 1);
  // The fake answers the sign-in's theme list with a device code and then hangs, keeping the
  // session open.
  cli->answer("theme list", {{"signIn", {{"code", "ABCD-EFGH"}}}, {"hang", true}});
  // "Demo" is a bare mixed-case name; the list call expects --store kStore, so it is turned into
  // the full domain.
  auto auth = call_with_channel("store_auth_spawn", {{"store", "Demo"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(auth.ok) << auth.error;
  EXPECT_EQ(auth.value, 2);

  ASSERT_TRUE(events->wait_count(1));
  EXPECT_EQ(events->taken()[0], "theme-dev:ready {\"projectId\":\"shop\",\"url\":\"http://127.0.0.1:9292\"}");
  EXPECT_EQ(state->get<pty::PtyManager>().dev_server_origin("shop"), "http://127.0.0.1:9292");
  // pages[1] is the sign-in page. Answering its prompt with "\r" makes it show a link whose
  // encoded query carries the device code.
  ASSERT_TRUE(pages[1]->wait_text("verification code"));
  ASSERT_TRUE(call("pty_write", {{"id", 2}, {"data", "\r"}}).ok);
  ASSERT_TRUE(pages[1]->wait_text("user_code%5D=ABCD-EFGH"));

  auto calls = cli->calls();
  ASSERT_EQ(calls.size(), 2u);
  // Both sessions run at once, so the log order is not fixed; each call is picked out by its
  // arguments.
  json::Json dev = calls[0]["argv"][0] == "theme" && calls[0]["argv"][1] == "dev" ? calls[0] : calls[1];
  json::Json list = calls[0]["argv"][1] == "list" ? calls[0] : calls[1];
  std::string folder = (work() / "shop").string();
  EXPECT_EQ(dev["argv"], json::Json({"theme", "dev", "--path", folder, "--port", "9292", "--theme-editor-sync",
                                     "--reconciliation-strategy", "keep-local", "--store", kStore}));
  EXPECT_EQ(dev["cwd"], folder);
  // Both seeded secrets reach the dev server. TERM and COLORTERM are set, and CI and NO_COLOR from
  // the seam environment are removed.
  EXPECT_EQ(dev["token"], kToken);
  EXPECT_EQ(dev["storePassword"], kStorefront);
  EXPECT_EQ(dev["TERM"], "xterm-256color");
  EXPECT_EQ(dev["COLORTERM"], "truecolor");
  EXPECT_EQ(dev["CI"], nullptr);
  EXPECT_EQ(dev["NO_COLOR"], nullptr);
  EXPECT_EQ(list["argv"], json::Json({"theme", "list", "--store", kStore}));
  // Sign-in runs from home with no token, not even the inherited one, and no storefront password.
  EXPECT_EQ(list["cwd"], (work() / "home").string());
  EXPECT_EQ(list["token"], nullptr);
  EXPECT_EQ(list["storePassword"], nullptr);

  // Input reaches the server; a kill ends it after its output, and with it the origin.
  ASSERT_TRUE(call("pty_write", {{"id", 1}, {"data", "hello\r"}}).ok);
  ASSERT_TRUE(pages[0]->wait_text("input: hello"));
  ASSERT_TRUE(call("pty_kill", {{"id", 1}}).ok);
  ASSERT_TRUE(pages[0]->wait_exit());
  // 137 is 128 plus SIGKILL's number 9.
  EXPECT_EQ(pages[0]->exit, "137");
  EXPECT_EQ(state->get<pty::PtyManager>().dev_server_origin("shop"), std::nullopt);
  // After the exit, writes and resizes report "terminal closed", while a repeated kill still
  // succeeds.
  EXPECT_EQ(call("pty_write", {{"id", 1}, {"data", "x"}}).error, "terminal closed");
  EXPECT_EQ(call("pty_resize", {{"id", 1}, {"cols", 80}, {"rows", 24}}).error, "terminal closed");
  EXPECT_TRUE(call("pty_kill", {{"id", 1}}).ok);
}

TEST_F(PtySessions, ThemeDevWithoutAStoreAndWithFailingSecrets) {
  add_project("bare");
  add_project("shop", std::string(kStore));
  ASSERT_TRUE(spawn("bare", "theme_dev").ok);
  // Waiting for the ready event makes sure the fake CLI has logged its call before last_call reads
  // it.
  ASSERT_TRUE(events->wait_count(1));
  auto bare = last_call();
  // The 11 arguments of a store session minus "--store" and the domain.
  EXPECT_EQ(bare["argv"].size(), 9u);  // no --store
  EXPECT_EQ(bare["token"], nullptr);    // not even the inherited one
  EXPECT_EQ(bare["storePassword"], nullptr);

  // The storefront key failing: started without it.
  secrets->failing.insert(std::string("storefront-password:") + kStore);
  ASSERT_TRUE(spawn("shop", "theme_dev").ok);
  ASSERT_TRUE(events->wait_count(2));
  EXPECT_EQ(last_call()["token"], kToken);
  // A failing storefront key does not stop the server; it starts without that password.
  EXPECT_EQ(last_call()["storePassword"], nullptr);

  // The Theme Access key failing: nothing starts, and that is said before a missing CLI.
  secrets->failing.insert(std::string("theme-access:") + kStore);
  no_cli = true;
  auto calls_before = cli->calls().size();
  // With both the key failing and the CLI missing, the secret error is reported, so secrets are
  // read before the program is looked up.
  auto refused = spawn("shop", "theme_dev");
  EXPECT_EQ(refused.error, "secret store: disk on fire");
  secrets->failing.clear();
  // The two kinds word a missing CLI differently.
  EXPECT_EQ(spawn("shop", "theme_dev").error, "shopify not found on PATH");
  EXPECT_EQ(call_with_channel("store_auth_spawn", {{"store", kStore}, {"cols", 80}, {"rows", 24}}).error,
            "Shopify CLI not found on PATH");
  // Refused spawns call no CLI and add no session; the two started earlier remain.
  EXPECT_EQ(cli->calls().size(), calls_before);
  EXPECT_EQ(state->get<pty::PtyManager>().size(), 2u);
}

TEST_F(PtySessions, SignInRefusesAnAddressThatIsNoStore) {
  auto refused = call_with_channel("store_auth_spawn", {{"store", "not a store!"}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(refused.error, shopify::SetupError::invalid_store().text());
  // The store is checked before spawning, so no id is taken from the counter.
  EXPECT_EQ(state->get<pty::PtyManager>().counter(), 0u);
}

TEST_F(PtySessions, PasswordPromptAnnouncedAndSeededPasswordsNeverLogged) {
  add_project("shop", std::string(kStore));
  // The fake dev server prints a password prompt instead of its address.
  cli->answer("theme dev", {{"passwordPrompt", "Enter your store password"}});
  ASSERT_TRUE(spawn("shop", "theme_dev").ok);
  ASSERT_TRUE(events->wait_count(1));
  EXPECT_EQ(events->taken()[0], "theme-dev:needs-password {\"projectId\":\"shop\"}");
  ASSERT_TRUE(pages[0]->wait_text("store password"));
  ASSERT_TRUE(call("pty_kill", {{"id", 1}}).ok);
  ASSERT_TRUE(pages[0]->wait_exit());
  std::vector<std::string> seen = log_lines;
  // Every log line and every message on every page, searched for both seeded secrets.
  for (const auto& channel : pages) seen.insert(seen.end(), channel->messages.begin(), channel->messages.end());
  for (const auto& line : seen) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    EXPECT_EQ(line.find(kStorefront), std::string::npos) << line;
  }
}

TEST_F(PtySessions, ShellRunsTheUsersShellInTheProjectAndIsNeverWatched) {
  add_project("shop", std::string(kStore));
  auto spawned = spawn("shop", "shell");
  ASSERT_TRUE(spawned.ok) << spawned.error;
  // The command prints the working folder and $0, then a local URL and the prompt phrase a watched
  // session would react to, and exits with 4.
  ASSERT_TRUE(call("pty_write", {{"id", spawned.value.get<int>()}, {"data", "echo \"at:$(pwd) args:$0\"; echo http://127.0.0.1:9292 store password incorrect; exit 4\r"}}).ok);
  ASSERT_TRUE(pages[0]->wait_exit());
  EXPECT_NE(pages[0]->text.find("at:" + (work() / "shop").string()), std::string::npos) << pages[0]->text;
  EXPECT_EQ(pages[0]->exit, "4");
  // Neither text produced an event, and a shell runs no CLI.
  EXPECT_TRUE(events->taken().empty());
  EXPECT_TRUE(cli->calls().empty());
}

TEST_F(PtySessions, ShellCommandIsTheUsersShellAsALoginShell) {
  auto project = add_project("shop");
  // The program comes from the seam's user_shell and is started with -l in the project folder.
  auto command = pty::shell_command(project, *state->try_get<pty::SessionSeams>());
  EXPECT_EQ(command.program, "/bin/sh");
  EXPECT_EQ(command.args, std::vector<std::string>{"-l"});
  EXPECT_EQ(command.cwd, project.path);
}

TEST(ShellSession, WithoutShellSetTheAccountsShellStartsAsALoginShell) {
  // SHELL is restored before any check, and only if it was set.
  auto saved = env::get("SHELL");
  ::unsetenv("SHELL");
  projects::Project project{"p", "p", "/tmp", std::nullopt, 1};
  auto command = pty::shell_command(project, pty::default_seams());
  std::string expected = shell_env::user_shell();
  if (saved) ::setenv("SHELL", saved->c_str(), 1);
  EXPECT_EQ(command.program, expected);
  // Whatever the fallback picks, the program file exists.
  EXPECT_TRUE(std::filesystem::exists(command.program)) << command.program;  // never a shell that is not there
  EXPECT_EQ(command.args, std::vector<std::string>{"-l"});
  EXPECT_EQ(command.cwd, "/tmp");
}
