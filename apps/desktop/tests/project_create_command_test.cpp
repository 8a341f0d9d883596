// project_create through the dispatcher with a temporary home folder and data
// folder, the fake store CLI (its log holds each call's arguments and Theme
// Access token) and the reference theme from the fake platform's downloads.
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "../../../libs/shopify/tests/support/archive.hpp"
#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "../../../tests/fakes/platform_fake.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "client/api.hpp"
#include "commands/project/project_create.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/deploy_records.hpp"
#include "shopify/runtime_install.hpp"
#include "support/command_harness.hpp"
#include "workspace/projects.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using git::testing::git_line;
using git::testing::git_out;
using json::Json;

namespace {

// A function-local static gives one fake platform for the whole test process; SetUp resets it so
// downloads registered by an earlier test are not served to a later one.
fakes::FakePlatform& platform() {
  static fakes::FakePlatform p;
  return p;
}

constexpr const char* kDomain = "aurora-coffee.myshopify.com";
constexpr const char* kPassword = "shptka_c0ffee";

class ProjectCreate : public CommandTest {
 protected:
  // Git config is isolated before the base SetUp. HOME then points at a fresh folder, under whose
  // Quillmark folder every project is created. The fake CLI is written to work()/bin, which is put
  // first in cli_search so it is found before any real shopify in /usr/bin. The settings are
  // handed to state only after every field is filled in.
  void SetUp() override {
    git::testing::isolate_git_config();
    CommandTest::SetUp();
    platform().reset();
    home = work() / "home";
    stdfs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    cli = std::make_unique<fakes::FakeCli>(work() / "fake");
    cli->write_program(work() / "bin" / "shopify");
    // Default answers: an empty Theme Check report and a small pulled theme. Tests replace the
    // pull answer to make it fail or block.
    cli->answer("theme check", {{"report", Json::array()}});
    cli->answer("theme pull", {{"theme", "small"}});
    settings->cli_search = (work() / "bin").string() + ":/usr/bin:/bin";
    settings->pull_limit = std::chrono::seconds(30);
    settings->check.cache = &cache;
    // The reference theme is fetched from the fake platform over TLS, checked against the
    // platform's own CA file.
    settings->dawn.origin = platform().base_url() + "/downloads";
    settings->dawn.ca_file = platform().ca_file();
    state->manage(settings);
  }
  // Builds a tar.gz with one top folder and two theme files, and records its sha256 in the
  // settings so the download passes its checksum. It then serves the archive at the path for
  // onboarding::DAWN_COMMIT. It must run before create.
  void serve_dawn() {
    const std::string top = "dawn-bc39a7d";
    Json entries = Json::array({{{"name", top}, {"type", "dir"}, {"mode", 0755}}});
    entries.push_back({{"name", top + "/layout/theme.liquid"}, {"data", "<html>{{ content_for_layout }}</html>\n"}});
    entries.push_back({{"name", top + "/templates/index.json"}, {"data", "{\"sections\": {}, \"order\": []}\n"}});
    const stdfs::path archive = work() / "dawn.tar.gz";
    make_archive(archive, entries);
    settings->dawn.sha256 = runtime::sha256_hex(read_file(archive));
    platform().call("POST", "/__fake/downloads",
                    {{"path", "Shopify/dawn/tar.gz/" + std::string(onboarding::DAWN_COMMIT)}, {"file", archive.string()}});
  }
  Answer create(Json request) { return call("project_create", {{"request", std::move(request)}}); }
  // A store-sourced request: the domain has a scheme, mixed case and an admin path, and the theme
  // is id 15, named "Main". Only the role changes from case to case. The id and name reappear in
  // the expected deploy records.
  static Json from_store(const std::string& name, const std::string& role) {
    return {{"name", name},
            {"brief", nullptr},
            {"storeDomain", "HTTPS://Aurora-Coffee.myshopify.com/admin"},
            {"sourceTheme",
             {{"id", 15}, {"name", "Main"}, {"role", role}, {"previewUrl", "https://x/?p=15"}, {"editorUrl", "https://x/e"}}}};
  }
  // canonical() resolves symlinks in the temporary home, so the result compares equal to the path
  // the command reports. It requires home to exist.
  stdfs::path folder(const std::string& name) const { return stdfs::canonical(home) / "Quillmark" / name; }
  // Returns the deploy records the ledger holds for the given id, or an empty vector when the id
  // has none.
  std::vector<deploy::DeployRecord> records(const std::string& id) const {
    auto ledger = deploy::load_deploys(data() / "deploys.json");
    auto it = ledger.find(id);
    return it == ledger.end() ? std::vector<deploy::DeployRecord>{} : it->second;
  }

  stdfs::path home;
  std::unique_ptr<fakes::FakeCli> cli;
  // settings->check.cache points at this member, so it has to live as long as the fixture.
  theme_check::Cache cache;
  std::shared_ptr<commands::ProjectSettings> settings = std::make_shared<commands::ProjectSettings>();
};

TEST_F(ProjectCreate, FromDawnWithoutAStore) {
  serve_dawn();
  // Taken before the call, so createdAt must be at or after it.
  const std::uint64_t before = client::unix_now();
  Answer a = create({{"name", "dawn-shop"}, {"brief", " Coffee from Oslo. "}, {"storeDomain", nullptr}, {"sourceTheme", nullptr}});
  ASSERT_TRUE(a.ok) << a.error;
  const auto created = a.value["createdAt"].get<std::uint64_t>();
  EXPECT_GE(created, before);
  // The whole answer is compared as compact JSON, which fixes the key order too. The id is the
  // name, "-", then createdAt, e.g. "dawn-shop-1700000000".
  EXPECT_EQ(json::compact(a.value), R"({"id":"dawn-shop-)" + std::to_string(created) + R"(","name":"dawn-shop","path":")" +
                                        folder("dawn-shop").string() + R"(","storeDomain":null,"createdAt":)" +
                                        std::to_string(created) + "}");
  EXPECT_EQ(git_line(folder("dawn-shop"), {"rev-list", "--count", "HEAD"}), "2");  // the theme, then the brief
  EXPECT_EQ(read_file(folder("dawn-shop") / ".quillmark/brief.md"), "Coffee from Oslo.");
  // Without a store no deploy is recorded, so the ledger file is never created.
  EXPECT_FALSE(stdfs::exists(data() / "deploys.json"));
  auto listed = projects::load(data() / "projects.json");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(projects::to_json(listed[0]), a.value);
  EXPECT_TRUE(cli->calls().size() <= 1u);  // Theme Check only: no pull
}

TEST_F(ProjectCreate, FromTheStoreRecordsWhereTheThemeCameFrom) {
  // The token must be in the secret store before creating, because the pull is expected to carry
  // it.
  ASSERT_TRUE(secrets::set_secret(std::string("theme-access:") + kDomain, kPassword).ok());
  // The theme's role decides the recorded destination: "live" gives Live and "unpublished" gives
  // Existing.
  const struct {
    const char* name;
    const char* role;
    deploy::Destination destination;
  } cases[] = {{"live-copy", "live", deploy::Destination::Live},
               {"draft-copy", "unpublished", deploy::Destination::Existing}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = create(from_store(c.name, c.role));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["storeDomain"], kDomain);
    const std::string id = a.value["id"];
    const auto created = a.value["createdAt"].get<std::uint64_t>();
    EXPECT_EQ(id, std::string(c.name) + "-" + std::to_string(created));
    json::Json pull;
    // Calls accumulate across cases, so the last pull in the log is the one made for the current
    // case.
    for (const auto& call : cli->calls())
      if (call["argv"][1] == "pull") pull = call;
    EXPECT_EQ(pull["token"], kPassword);
    // The root commit, abbreviated to 7 characters, is the revision the deploy record must name.
    const std::string first = git_line(folder(c.name), {"rev-list", "--max-parents=0", "--abbrev-commit", "--abbrev=7", "HEAD"});
    EXPECT_EQ(records(id), (std::vector<deploy::DeployRecord>{{c.destination, 15, "Main", first, created}}));
  }
}

TEST_F(ProjectCreate, ANameTakenOrBeingCreatedIsRefused) {
  ASSERT_TRUE(create(from_store("shop", "live")).ok);
  // HEAD is kept so the test can show that the refused second creation left the existing
  // repository untouched.
  const std::string head = git_line(folder("shop"), {"rev-parse", "HEAD"});
  EXPECT_EQ(create(from_store("shop", "live")).error, "A folder named shop already exists. Choose another project name.");
  EXPECT_EQ(git_line(folder("shop"), {"rev-parse", "HEAD"}), head);

  // A second creation while the first still copies: refused at once; the first goes on.
  const stdfs::path go = work() / "go";
  // With waitFor, the fake pull blocks until the file at `go` exists.
  cli->answer("theme pull", {{"theme", "small"}, {"waitFor", go.string()}});
  Answer first;
  std::thread running([&] { first = create(from_store("twin", "live")); });
  // Polls every 5 ms, at most 2000 times (about 10 s), until the CLI log holds three calls. The
  // refused attempt below then runs while the first creation is still inside the CLI.
  for (int i = 0; i < 2000 && cli->calls().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(create(from_store("twin", "live")).error, "A folder named twin already exists. Choose another project name.");
  // Creating the file releases the blocked pull.
  write_file(go, "");
  running.join();
  EXPECT_TRUE(first.ok) << first.error;
  EXPECT_EQ(projects::load(data() / "projects.json").size(), 2u);
}

// A creation killed (SIGKILL, in a child process of its own) once its folder
// has taken the project's name and before the project is listed: the next
// start lists the project with its deploy record, once.
TEST_F(ProjectCreate, AProjectKilledBeforeItsListingIsListedAtTheNextStart) {
  // The child starts afresh and runs this body up to the kill; it finds the
  // parent's home folder in the environment and says where its own files are.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe death-test style runs the test body again in a fresh process, whose SetUp makes
  // a new home. This variable passes the parent's home to the child, so the child's project folder
  // lands where the parent looks.
  constexpr const char* kHome = "QM_KILLED_LISTING_HOME";
  if (const char* given = std::getenv(kHome)) {
    home = given;
    ::setenv("HOME", given, 1);
  } else {
    ::setenv(kHome, home.c_str(), 1);
  }
  // It lives beside home, which both processes share. The child writes its own test root there,
  // because SIGKILL skips its TearDown and the parent must remove that root.
  const stdfs::path child_root = home.parent_path() / "child-root";
  EXPECT_EXIT(
      {
        settings->before_listing = [&] {
          // Hook runs after the folder has taken the name and before the project is listed; the
          // kill lands exactly there.
          write_file(child_root, test_root().string());
          ::raise(SIGKILL);
        };
        (void)create(from_store("shop", "live"));
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv(kHome);
  // rfind(..., 0) == 0 is a prefix test, so only a path under the expected temporary prefix is
  // removed. An empty read removes nothing.
  if (const std::string left = read_file(child_root); left.rfind("/tmp/qm-commands-", 0) == 0) stdfs::remove_all(left);

  ASSERT_TRUE(stdfs::exists(folder("shop") / "layout/theme.liquid"));
  EXPECT_TRUE(projects::load(data() / "projects.json").empty());
  const std::string first =
      git_line(folder("shop"), {"rev-list", "--max-parents=0", "--abbrev-commit", "--abbrev=7", "HEAD"});

  // Scans the Quillmark folder for creations that stopped before being listed.
  commands::list_stopped_creations(home / "Quillmark");
  auto listed = projects::load(data() / "projects.json");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "shop");
  EXPECT_EQ(listed[0].path, folder("shop").string());
  EXPECT_EQ(listed[0].store_domain, std::optional<std::string>(kDomain));
  EXPECT_EQ(listed[0].id, "shop-" + std::to_string(listed[0].created_at));
  EXPECT_EQ(records(listed[0].id),
            (std::vector<deploy::DeployRecord>{{deploy::Destination::Live, 15, "Main", first, listed[0].created_at}}));
  // An empty porcelain status that includes ignored files shows the recovery left no stray files
  // in the working tree.
  EXPECT_EQ(git_out(folder("shop"), {"status", "--porcelain", "--ignored"}), "");

  // A later start finds nothing more to do; the name stays the project's.
  commands::list_stopped_creations(home / "Quillmark");
  // The second scan is idempotent: same list, still one record.
  EXPECT_EQ(projects::load(data() / "projects.json"), listed);
  EXPECT_EQ(records(listed[0].id).size(), 1u);
  EXPECT_EQ(create(from_store("shop", "live")).error,
            "A folder named shop already exists. Choose another project name.");
}

TEST_F(ProjectCreate, FailuresLeaveNothingToRetryOrOnlyLogTheDeployRecord) {
  // A failed copy removes its folder, so the same name works again.
  cli->answer("theme pull", {{"stderr", "Theme not found"}, {"exit", 1}});
  Answer failed = create(from_store("shop", "live"));
  EXPECT_FALSE(failed.ok);
  // The failed pull's folder is gone, so the name is free for the retry below.
  EXPECT_FALSE(stdfs::exists(home / "Quillmark" / "shop"));
  cli->answer("theme pull", {{"theme", "small"}});

  // The deploy ledger cannot be written: the project is still answered and listed.
  stdfs::create_directories(data() / "deploys.json" / "x");
  // deploys.json is now a directory with an entry in it, so the ledger cannot be written.
  Answer made = create(from_store("shop", "live"));
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_EQ(projects::load(data() / "projects.json").size(), 1u);
  {
    // log_lines is shared with the logger, hence the lock. Exactly one line is expected, and it
    // carries the "[deploy] " prefix.
    std::lock_guard l(log_mutex);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].rfind("[deploy] ", 0), 0u) << log_lines[0];
  }

  // An unreadable secret store: nothing is made.
  write_file(data() / "secrets.json", "{not json");
  // A corrupt secrets file fails the creation with a "secret store: " prefix, before any folder
  // exists.
  Answer secret = create(from_store("other", "live"));
  EXPECT_EQ(secret.error.rfind("secret store: ", 0), 0u) << secret.error;
  EXPECT_FALSE(stdfs::exists(home / "Quillmark" / "other"));

  // No home folder.
  ::setenv("HOME", "relative/home", 1);
  // A relative HOME counts as no home folder.
  EXPECT_EQ(create({{"name", "x"}}).error, "Quillmark couldn't find your home folder.");
}

}  // namespace
