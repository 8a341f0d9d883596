// store_check, store_themes, store_data_connect and store_data_status through
// the dispatcher against the fake store CLI (its log holds each call's
// arguments, working folder and environment) and the recording shell port.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "client/events.hpp"
#include "commands/deploy/deploy.hpp"
#include "commands/store/store_data.hpp"
#include "ports/account.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/setup_error.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using namespace std::chrono_literals;

namespace {

// Every accepted form of the store address ends up as this domain on the CLI command line.
constexpr const char* kDomain = "aurora-coffee.myshopify.com";
// The comma-joined scopes passed to store auth; they are the same six as kSixScopes.
constexpr const char* kScopes =
    "read_products,read_content,read_online_store_navigation,read_metaobjects,read_files,read_orders";
// Listed one by one so the status cases can build sessions with one scope fewer or one more.
const std::vector<std::string> kSixScopes = {"read_products",    "read_content", "read_online_store_navigation",
                                             "read_metaobjects", "read_files",   "read_orders"};

// A theme the way the fake CLI prints it, with snake_case URL keys; store_themes answers with
// previewUrl and editorUrl instead.
json::Json theme(std::uint64_t id, const std::string& role) {
  return {{"id", id},
          {"name", "Theme " + std::to_string(id)},
          {"role", role},
          {"preview_url", "https://" + std::string(kDomain) + "/?preview_theme_id=" + std::to_string(id)},
          {"editor_url", "https://" + std::string(kDomain) + "/admin/themes/" + std::to_string(id) + "/editor"}};
}

// The expected answer of connect and status: "connected" first, then "by", which is null when no
// user is known.
json::OrderedJson data_status(bool connected, std::optional<std::string> by) {
  json::OrderedJson out = json::OrderedJson::object();
  out["connected"] = connected;
  out["by"] = by ? json::OrderedJson(*by) : json::OrderedJson();
  return out;
}

// Polls every 5 ms until done() holds or the limit passes, and returns false on timeout so the
// caller can still release a waiting CLI before asserting.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The pages' side: the events sent to every page.
class PagesHearing : public client::AccountShell {
 public:
  // Records each event as "name compact-json" under the mutex, because emits come from the connect
  // thread while the test thread reads.
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard l(m);
    heard.push_back(std::string(event) + " " + json::compact(payload));
  }
  Status open_url(const std::string&) override { return {}; }
  Status reveal_file(const std::filesystem::path&) override { return {}; }
  void present_main_window() override {}
  // Returns a copy taken under the lock, so the caller can read it while more events arrive.
  std::vector<std::string> events() {
    std::lock_guard l(m);
    return heard;
  }

 private:
  std::mutex m;
  std::vector<std::string> heard;
};

class StoreCommands : public CommandTest {
 protected:
  // Installs the fake as bin/shopify and puts bin first on the search path, so the commands find
  // the fake. It also creates the temporary root, sets all four limits to 30 s and registers the
  // settings so the commands read them.
  void SetUp() override {
    CommandTest::SetUp();
    cli = std::make_unique<fakes::FakeCli>(work() / "fake");
    cli->write_program(work() / "bin" / "shopify");
    settings->search = (work() / "bin").string() + ":/usr/bin:/bin";
    settings->temp_root = work() / "tmp";
    stdfs::create_directories(*settings->temp_root);
    settings->list_limit = settings->store_check_limit = settings->store_auth_limit =
        settings->store_auth_list_limit = 30s;
    state->manage(settings);
  }

  std::vector<json::Json> calls() const {
    std::vector<json::Json> out;
    for (const auto& c : cli->calls()) out.push_back(c);
    return out;
  }
  // The shell's opened list is filled from the command's thread, so it is read under the shell's
  // mutex.
  std::vector<std::string> opened() {
    std::lock_guard l(shell->m);
    return shell->opened;
  }

  std::shared_ptr<commands::deploy::DeploySettings> settings = std::make_shared<commands::deploy::DeploySettings>();
  std::unique_ptr<fakes::FakeCli> cli;
};

// Three typed forms of the address give the same single command line; a password is stored, yet
// the check passes none, runs in the test's working folder and sets CI=1.
TEST_F(StoreCommands, CheckRunsOneCommandLineForEveryFormOfTheAddressWithoutAPassword) {
  ASSERT_TRUE(secrets::set_secret(std::string("theme-access:") + kDomain, "shptka_s3cr3t0000").ok());
  // Exit 0 with no output counts as success, and the answer is null.
  cli->answer("theme list", {{"exit", 0}});  // nothing printed
  const json::Json argv = {"theme", "list", "--json", "--no-color", "--store", kDomain};
  for (const char* typed : {"aurora-coffee", "aurora-coffee.myshopify.com", "https://Aurora-Coffee.myshopify.com/admin"}) {
    cli->clear_log();
    Answer a = call("store_check", {{"store", typed}});
    ASSERT_TRUE(a.ok) << typed << ": " << a.error;
    EXPECT_TRUE(a.value.is_null()) << typed;
    auto logged = calls();
    ASSERT_EQ(logged.size(), 1u) << typed;
    EXPECT_EQ(logged[0]["argv"], argv) << typed;
    EXPECT_TRUE(logged[0]["token"].is_null()) << typed;
    EXPECT_EQ(logged[0]["cwd"], stdfs::current_path().string()) << typed;  // no folder of its own
    EXPECT_EQ(logged[0]["CI"], "1");
  }
}

TEST_F(StoreCommands, CheckFailureIsTheCliSentenceWithoutColourCodes) {
  const std::string red = "\x1b[38;5;203m", plain = "\x1b[39m";
  cli->answer("theme list",
              {{"stdout", "\x1b[2mTry another store address.\x1b[0m\n"},
               {"stderr", red + "\u256d\u2500 error \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256e" + plain + "\n" + red +
                              "\u2502" + plain + "  Couldn't find the store " + red + "aurora-coffee" + plain + ".  " +
                              red + "\u2502" + plain + "\n" + red + "\u2570\u2500\u2500\u2500\u2500\u256f" + plain + "\n"},
               {"exit", 1}});
  Answer a = call("store_check", {{"store", "aurora-coffee"}});
  // The answer puts the sentence from stderr before the one from stdout, with the colour escapes
  // and frame characters removed and the spaces collapsed.
  EXPECT_EQ(a.error, "Couldn't find the store aurora-coffee. Try another store address.");
}

TEST_F(StoreCommands, AnAddressThatIsNoStoreRunsNothing) {
  // A foreign host, an empty string and an address with a port are all rejected with the
  // invalid-store sentence before any CLI run or browser open.
  const std::string sentence = shopify::SetupError::invalid_store().text();
  for (const char* command : {"store_check", "store_themes", "store_data_connect", "store_data_status"}) {
    for (const char* typed : {"shop.example.com", "", "https://aurora.myshopify.com:8443/"}) {
      Answer a = call(command, {{"store", typed}});
      EXPECT_EQ(a.error, sentence) << command << " " << typed;
    }
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(opened().empty());
}

// Each command's own words when the CLI cannot start or passes its limit; the
// CLI's whole process group is ended at the limit.
TEST_F(StoreCommands, RunnerFailures) {
  // The text each command gives on a timeout; the wording differs between commands.
  struct Case {
    const char* command;
    const char* words;
    const char* timed_out;
  };
  const Case cases[] = {
      {"store_check", "theme list", "Shopify CLI timed out"},
      {"store_data_status", "store auth list", "Shopify CLI timed out"},
      {"store_data_connect", "store auth", "Shopify didn't hear back in time. Try connecting again."},
      {"store_themes", "theme list", "The Shopify CLI timed out"},
  };
  for (const auto& c : cases) {
    // The settings object is shared with the commands, so lowering the limits here takes effect on
    // the next call.
    settings->list_limit = settings->store_check_limit = settings->store_auth_limit =
        settings->store_auth_list_limit = 300ms;
    // The fake hangs and starts a grandchild; all_ended confirms the grandchild was ended along
    // with it.
    cli->answer(c.words, {{"hang", true}, {"grandchild", true}});
    Answer late = call(c.command, {{"store", "aurora-coffee"}});
    EXPECT_EQ(late.error, c.timed_out) << c.command;
    EXPECT_TRUE(cli->all_ended()) << c.command;

    const std::string search = *settings->search;
    // A search path with no CLI in it makes the start fail; only store_themes prefixes the program
    // name to the error.
    settings->search = (work() / "no-cli").string();
    Answer missing = call(c.command, {{"store", "aurora-coffee"}});
    const std::string expected = std::string(c.command) == "store_themes" ? "shopify: No such file or directory"
                                                                          : "No such file or directory";
    EXPECT_EQ(missing.error, expected) << c.command;
    // The real search path is put back for the next case.
    settings->search = search;
  }
}

TEST_F(StoreCommands, ThemesLiveFirstThenNewestWithThePasswordInTheTemporaryFolder) {
  ASSERT_TRUE(secrets::set_secret(std::string("theme-access:") + kDomain, "shptka_s3cr3t0000").ok());
  cli->answer("theme list", {{"themes", {theme(10, "unpublished"), theme(14, "development"), theme(5, "live"),
                                         theme(12, "unpublished"), theme(15, "Unpublished")}}});
  Answer a = call("store_themes", {{"store", "https://aurora-coffee.myshopify.com/"}});
  ASSERT_TRUE(a.ok) << a.error;
  // The development theme and the one whose role is "Unpublished" with a capital U are dropped,
  // leaving three.
  ASSERT_EQ(a.value.size(), 3u);
  std::vector<std::uint64_t> ids;
  for (const auto& t : a.value) ids.push_back(t["id"].get<std::uint64_t>());
  // The live theme comes first, then the unpublished ones with the higher id first: 12 before 10.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{5, 12, 10}));
  // The answer keeps id, name and role and renames the URL keys to previewUrl and editorUrl.
  EXPECT_EQ(a.value[0].dump(),
            "{\"id\":5,\"name\":\"Theme 5\",\"role\":\"live\",\"previewUrl\":\"https://aurora-coffee.myshopify.com/"
            "?preview_theme_id=5\",\"editorUrl\":\"https://aurora-coffee.myshopify.com/admin/themes/5/editor\"}");
  auto logged = calls();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["argv"], json::Json({"theme", "list", "--json", "--no-color", "--store", kDomain}));
  // The stored password reaches the CLI, which runs in the temporary root.
  EXPECT_EQ(logged[0]["token"], "shptka_s3cr3t0000");
  EXPECT_EQ(logged[0]["cwd"], settings->temp_root->string());
}

TEST_F(StoreCommands, ThemesNoneFailuresAndTheSecretStore) {
  // No password stored: none is passed, and no theme that can start a project is no error.
  cli->answer("theme list", {{"themes", {theme(14, "development"), theme(3, "demo")}}});
  // Without a stored password no token is passed, and a list with only development and demo themes
  // gives an empty array, not an error.
  Answer none = call("store_themes", {{"store", "aurora-coffee"}});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, json::OrderedJson::array());
  EXPECT_TRUE(calls().at(0)["token"].is_null());

  // With exit 1, the error message is taken from the JSON on stderr.
  cli->answer("theme list", {{"stderr", "{\"error\":{\"message\":\"Store not found\"}}\n"}, {"exit", 1}});
  EXPECT_EQ(call("store_themes", {{"store", "aurora-coffee"}}).error, "Store not found");

  cli->clear_log();
  // A corrupt secrets file makes store_themes fail before it runs the CLI; the size check needs
  // some reason after the 14 characters of "secret store: ".
  write_file(data() / "secrets.json", "{not json");
  Answer broken = call("store_themes", {{"store", "aurora-coffee"}});
  EXPECT_EQ(broken.error.rfind("secret store: ", 0), 0u) << broken.error;
  EXPECT_GT(broken.error.size(), 14u);
  EXPECT_TRUE(calls().empty());
  // The check never reads the secret store, so a broken one is no obstacle.
  cli->answer("theme list", {{"exit", 0}});
  EXPECT_TRUE(call("store_check", {{"store", "aurora-coffee"}}).ok);
}

// The sign-in's standard error, line by line: which words are opened.
TEST_F(StoreCommands, ConnectOpensOnlyTheStoresSignInLinks) {
  const std::string authorize =
      "https://aurora-coffee.myshopify.com/admin/oauth/authorize?client_id=4f2a&scope=read_products,read_orders"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A3456%2Fauth%2Fcallback&state=x9";
  const std::string callback = "http://127.0.0.1:3456/auth/callback?code=7";
  struct Case {
    std::string line;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"To connect, open this page: \"" + authorize + "\"", {authorize}},
      {"Open " + authorize + "\tor " + callback, {authorize, callback}},
      {"\u3000" + authorize + "\u00a0then wait", {authorize}},  // Unicode white space
      {"Open \"https://other-shop.myshopify.com/admin/oauth/authorize?client_id=4f2a\"", {}},
      {"Open https://aurora-coffee.myshopify.com/admin/oauth/authorize/more", {}},
      {"Open https://aurora-coffee.myshopify.com.evil.test/admin/oauth/authorize", {}},
      {"Open https://AURORA-COFFEE.myshopify.com/admin/oauth/authorize", {}},  // not as it would be opened
      {"Open https://user@aurora-coffee.myshopify.com/admin/oauth/authorize?x=1", {}},
      {"Open http://aurora-coffee.myshopify.com/admin/oauth/authorize", {}},
      {"Listening on " + callback, {callback}},
      {"Listening on http://127.0.0.1/auth/done", {"http://127.0.0.1/auth/done"}},
      {"Listening on http://localhost:3456/auth/callback", {}},
      {"Listening on http://127.0.0.1:3456/oauth/callback", {}},
      {"Listening on http://me@127.0.0.1:3456/auth/callback", {}},
      {"Listening on https://127.0.0.1:3456/auth/callback", {}},
  };
  for (const auto& c : cases) {
    {
      // Cleared for each case so the opened list belongs to that line alone.
      std::lock_guard l(shell->m);
      shell->opened.clear();
    }
    // Both lines end in a carriage return, which must not end up in an opened link.
    cli->answer("store auth", {{"links", {"Connecting store data\r", c.line + "\r"}}, {"user", "owner@aurora.test"}});
    Answer a = call("store_data_connect", {{"store", "aurora-coffee"}});
    ASSERT_TRUE(a.ok) << c.line << ": " << a.error;
    EXPECT_EQ(a.value, data_status(true, "owner@aurora.test")) << c.line;
    EXPECT_EQ(opened(), c.opened) << c.line;
  }
}

TEST_F(StoreCommands, ConnectOpensTheLinkWhileTheCliWaitsWithoutCi) {
  const std::string authorize = "https://aurora-coffee.myshopify.com/admin/oauth/authorize?client_id=1";
  const stdfs::path approved = work() / "approved";
  // The connect still succeeds when the browser fails to open.
  shell->opener_error = "no browser";  // ignored: the merchant still has the printed link
  cli->answer("store auth", {{"links", {"Open " + authorize}}, {"waitFor", approved.string()}, {"user", "a@b.test"}});
  Answer a;
  // The call blocks until the fake sees the approval file, so it runs on its own thread.
  std::thread connect([&] { a = call("store_data_connect", {{"store", "Aurora-Coffee"}}); });
  const bool seen = spin_until([&] { return !opened().empty(); });
  // The file is written before any assertion, so the connect thread always finishes and join
  // returns.
  write_file(approved, "");
  connect.join();
  ASSERT_TRUE(seen) << "the link was not opened while the CLI waited";
  EXPECT_EQ(opened(), std::vector<std::string>{authorize});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, data_status(true, "a@b.test"));
  auto logged = calls();
  ASSERT_EQ(logged.size(), 1u);
  // The connect gives the store and the six scopes, runs without CI, sets NO_COLOR=1 and uses the
  // temporary root, with "Aurora-Coffee" lowered to the domain.
  EXPECT_EQ(logged[0]["argv"], json::Json({"store", "auth", "--store", kDomain, "--scopes", kScopes, "--json"}));
  EXPECT_TRUE(logged[0]["CI"].is_null());
  EXPECT_EQ(logged[0]["NO_COLOR"], "1");
  EXPECT_EQ(logged[0]["cwd"], settings->temp_root->string());
}

// The pages hear of each sign-in link while the CLI still waits: what the CLI
// prints reaches no screen, and a browser that did not open leaves the
// merchant only the card's link.
TEST_F(StoreCommands, ConnectTellsThePagesOfEachSignInLinkAtOnce) {
  auto pages = std::make_shared<PagesHearing>();
  // Registering the seam with PagesHearing as its shell sends the link events to the recorder.
  state->manage(std::make_shared<commands::account::AccountSeam>(commands::account::AccountSeam{pages}));
  const std::string authorize = "https://aurora-coffee.myshopify.com/admin/oauth/authorize?client_id=1&scope=read_files";
  const std::string callback = "http://127.0.0.1:3456/auth/callback?code=x";
  const stdfs::path approved = work() / "approved";
  shell->opener_error = "no browser";
  cli->answer("store auth", {{"links",
                              {"Open \"" + authorize + "\" in your browser",
                               "Also https://other-store.myshopify.com/admin/oauth/authorize?client_id=1",
                               "Waiting on " + callback}},
                             {"waitFor", approved.string()},
                             {"user", "a@b.test"}});
  Answer a;
  std::thread connect([&] { a = call("store_data_connect", {{"store", "aurora-coffee"}}); });
  // Two events are expected: the other store's link is never announced.
  const bool heard = spin_until([&] { return pages->events().size() == 2; });
  const auto before_approval = pages->events();
  write_file(approved, "");
  connect.join();
  ASSERT_TRUE(heard) << "the pages heard of no link while the CLI waited";
  const std::string domain = json::compact(json::OrderedJson(kDomain));
  EXPECT_EQ(before_approval, (std::vector<std::string>{
                                 "store-data:link {\"store\":" + domain + ",\"url\":\"" + authorize + "\"}",
                                 "store-data:link {\"store\":" + domain + ",\"url\":\"" + callback + "\"}",
                             }));
  // Approval adds no further events.
  EXPECT_EQ(pages->events(), before_approval);
  // Both announced links are also opened, in the order they were printed.
  EXPECT_EQ(opened(), (std::vector<std::string>{authorize, callback}));
  ASSERT_TRUE(a.ok) << a.error;
}

// What the sign-in printed decides the answer.
TEST_F(StoreCommands, ConnectReadsTheJsonLinesOfBothStreams) {
  const json::Json progress_with_user = {{"type", "progress"}, {"associatedUser", {{"email", "progress@x.test"}}}};
  const json::Json user = {{"associatedUser", {{"email", "first@x.test"}}}};
  struct Case {
    std::string name;
    json::Json answer;
    std::string error;  // empty: connected
    std::optional<std::string> by;
  };
  const std::vector<Case> cases = {
      {"progress and noise",
       {{"lines", {progress_with_user, {{"raw", "Waiting for the browser..."}}, {{"type", "diagnostic"}}, 42}}},
       "",
       std::nullopt},
      {"the first user",
       {{"lines", {{{"associatedUser", "nobody"}}, user, {{"associatedUser", {{"email", "second@x.test"}}}}}}},
       "",
       "first@x.test"},
      {"a string error", {{"lines", {{{"error", "denied"}}}}, {"user", "a@x.test"}}, "Shopify returned an error", {}},
      {"an error object",
       {{"lines", {user, {{"error", {{"message", "The merchant declined access."}}}}}}, {"exit", 1}},
       "The merchant declined access.",
       {}},
      {"an error on standard error",
       {{"stderr", "Something failed\n  {\"error\":{\"message\":\"Scopes were refused.\"}}\r\n"}},
       "Scopes were refused.",
       {}},
      {"standard output's error first",
       {{"lines", {{{"error", {{"message", "from stdout"}}}}}}, {"stderr", "{\"error\":{\"message\":\"from stderr\"}}"}},
       "from stdout",
       {}},
      {"a failed exit without an error", {{"lines", {user}}, {"exit", 3}}, "Connecting store data didn't finish. Try again.", {}},
      {"a signal", {{"signal", 15}}, "Connecting store data didn't finish. Try again.", {}},
  };
  for (const auto& c : cases) {
    cli->answer("store auth", c.answer);
    Answer a = call("store_data_connect", {{"store", "aurora-coffee"}});
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
      EXPECT_EQ(a.value, data_status(true, c.by)) << c.name;
      // Checked apart from the equality so the key order of the answer is pinned too.
      EXPECT_EQ(a.value.begin().key(), "connected") << c.name;
    } else {
      EXPECT_EQ(a.error, c.error) << c.name;
    }
  }
}

TEST_F(StoreCommands, ASecondConnectForTheStoreJoinsTheRunningOne) {
  const stdfs::path approved = work() / "approved";
  // The fake answers the first run by waiting and any second run with an error, so a second run
  // would show up in the answers.
  cli->answer("store auth", {{"sequence",
                              {{{"waitFor", approved.string()}, {"user", "owner@aurora.test"}},
                               {{"lines", {{{"error", {{"message", "a second sign-in ran"}}}}}}}}}});
  Answer first, second;
  std::thread a([&] { first = call("store_data_connect", {{"store", "aurora-coffee"}}); });
  // The second call starts only once the first CLI is running, so there is a connect for it to
  // join.
  ASSERT_TRUE(spin_until([&] { return cli->calls().size() == 1; }));
  const auto joined_before = commands::store_data::connects_joined();
  std::thread b([&] { second = call("store_data_connect", {{"store", "https://aurora-coffee.myshopify.com"}}); });
  // Approval waits until the join is counted; otherwise the first connect could end before the
  // second arrived.
  ASSERT_TRUE(spin_until([&] { return commands::store_data::connects_joined() == joined_before + 1; }));
  write_file(approved, "");
  a.join();
  b.join();
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, data_status(true, "owner@aurora.test"));
  EXPECT_EQ(second.ok, true) << second.error;
  EXPECT_EQ(second.value, first.value);
  EXPECT_EQ(cli->calls().size(), 1u);

  // Once it has ended, a connect runs the CLI again.
  Answer later = call("store_data_connect", {{"store", "aurora-coffee"}});
  // After the first connect ended, a new call runs the CLI again and gets the fake's second
  // answer.
  EXPECT_EQ(later.error, "a second sign-in ran");
  EXPECT_EQ(cli->calls().size(), 2u);
}

TEST_F(StoreCommands, StatusReadsTheStoresFirstSignIn) {
  auto session = [](const std::string& store, std::vector<std::string> scopes, json::Json email) {
    json::Json s = {{"store", store}, {"scopes", scopes}};
    if (!email.is_null()) s["associatedUser"] = {{"email", email}};
    return s;
  };
  // five drops read_orders; seven puts write_products third, so the six are still all present.
  std::vector<std::string> five(kSixScopes.begin(), kSixScopes.end() - 1);
  std::vector<std::string> seven = kSixScopes;
  seven.insert(seven.begin() + 2, "write_products");
  struct Case {
    std::string name;
    json::Json answer;
    json::OrderedJson expected;
  };
  // Only the first session whose store matches the domain byte for byte is read, and it connects
  // only with all six scopes. "by" is set only when the email is a string. A failed exit is still
  // read, and output that cannot be read gives disconnected.
  const std::vector<Case> cases = {
      {"five of six", {{"sessions", {session(kDomain, five, "owner@aurora.test")}}}, data_status(false, "owner@aurora.test")},
      {"six and another", {{"sessions", {session("other.myshopify.com", kSixScopes, "x@y.test"), session(kDomain, seven, "owner@aurora.test")}}},
       data_status(true, "owner@aurora.test")},
      {"no e-mail", {{"sessions", {session(kDomain, kSixScopes, 7)}}}, data_status(true, std::nullopt)},
      {"a second match is not read",
       {{"sessions", {session(kDomain, five, "a@x.test"), session(kDomain, kSixScopes, "b@x.test")}}},
       data_status(false, "a@x.test")},
      {"the store byte for byte", {{"sessions", {session("Aurora-Coffee.myshopify.com", kSixScopes, "a@x.test")}}},
       data_status(false, std::nullopt)},
      {"scopes not all texts",
       {{"sessions", {{{"store", kDomain}, {"scopes", {"read_products", 5, "read_content"}}}}}},
       data_status(false, std::nullopt)},
      {"a failed exit is still read", {{"sessions", {session(kDomain, kSixScopes, "a@x.test")}}, {"exit", 1}},
       data_status(true, "a@x.test")},
      {"no output", {{"exit", 0}}, data_status(false, std::nullopt)},
      {"not JSON", {{"stdout", "No sign-ins yet\n"}}, data_status(false, std::nullopt)},
      {"sessions not a list", {{"stdout", "{\"sessions\": {\"store\": \"aurora-coffee.myshopify.com\"}}"}},
       data_status(false, std::nullopt)},
  };
  for (const auto& c : cases) {
    cli->clear_log();
    cli->answer("store auth list", c.answer);
    Answer a = call("store_data_status", {{"store", "aurora-coffee"}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.error;
    EXPECT_EQ(a.value, c.expected) << c.name;
    auto logged = calls();
    ASSERT_EQ(logged.size(), 1u) << c.name;
    // The status listing passes no store, sets CI=1 and runs in the temporary root.
    EXPECT_EQ(logged[0]["argv"], json::Json({"store", "auth", "list", "--json"}));
    EXPECT_EQ(logged[0]["CI"], "1");
    EXPECT_EQ(logged[0]["cwd"], settings->temp_root->string());
  }
}

}  // namespace
