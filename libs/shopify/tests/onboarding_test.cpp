// Project onboarding through the fake CLI (store copy, Theme Check) and the
// fake platform's download module (the reference theme), checked with git.
#include "shopify/onboarding.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "../../../tests/fakes/platform_fake.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "shopify/runtime_install.hpp"
#include "support/archive.hpp"
#include "support/temp_dir.hpp"
#include "workspace/git.hpp"

namespace quillmark::onboarding {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::make_archive;
using testing_support::TempDir;

fakes::FakePlatform& platform() {
  static fakes::FakePlatform p;
  return p;
}

// Reads the whole file in binary, so bytes such as line endings compare exactly; a file that can't
// be opened reads as an empty string rather than failing.
std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs git through /bin/sh so that args can carry shell syntax such as "2>&1". The repo path goes
// in as $0, so it is quoted once rather than spliced into the command text. When the run itself
// fails, the error text is returned in place of the output, so the assertion that compares the
// output shows why.
std::string run_git(const stdfs::path& repo, const std::string& args) {
  process::Spec spec;
  spec.argv = {"/bin/sh", "-c", "git -C \"$0\" " + args, repo.string()};
  spec.env = process::current_env();
  auto r = process::run(spec);
  return r ? r->out : r.error();
}

// Event sink that stores each event as "name compact-json" under a lock. A test can set on_emit to
// act part way through a setup, or set fail to make every emit throw after it has been recorded.
class Recorder : public client::EventEmitter {
 public:
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard l(mutex);
    events.push_back(std::string(event) + " " + json::compact(payload));
    // on_emit runs while the mutex is held, so it must not emit again; std::mutex is not
    // recursive.
    if (on_emit) on_emit();
    if (fail) throw std::runtime_error("no page");
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::function<void()> on_emit;
  bool fail = false;
};

// One Theme Check offense on row 0 whose message is the check name plus " found". In these tests
// severity 0 offenses become counted problems and severity 1 offenses do not: five offenses with
// three at 0 give "3 older problems".
nlohmann::json offense(int severity, const std::string& check) {
  return {{"check", check}, {"severity", severity}, {"start_row", 0}, {"end_row", 0}, {"message", check + " found"}};
}

// Each test gets its own temporary folder with a fake shopify program on the search path, plus an
// event recorder, a Theme Check cache and a SetupContext pointing at all of them.
class Onboarding : public ::testing::Test {
 protected:
  // cli is built from t.path(), which is only valid because t is declared before cli and members
  // are initialised in declaration order.
  Onboarding() : cli(t.path() / "fake") {
    cli.write_program(t.path() / "bin" / "shopify");
    // The platform is shared by the whole process, so downloads registered by an earlier test are
    // cleared here.
    platform().reset();
    context.events = &events;
    context.projects_folder = t.path() / "Quillmark";
    context.password = "shptka_p";
    // The fake bin folder comes first, so the fake shopify is found before any other one.
    context.cli_search = (t.path() / "bin").string() + ":/usr/bin:/bin";
    context.dawn.origin = platform().base_url() + "/downloads";
    context.dawn.ca_file = platform().ca_file();
    context.check.cache = &cache;
    // By default Theme Check reports nothing, so a test that doesn't set offenses gets a clean
    // check.
    clean_check();
  }
  void clean_check() { cli.answer("theme check", {{"report", nlohmann::json::array()}}); }
  void check_with(const nlohmann::json& offenses) {
    // Every offense is placed on layout/theme.liquid, and the fake check exits with status 1 as it
    // would with findings.
    cli.answer("theme check", {{"report", {{{"path", "layout/theme.liquid"}, {"offenses", offenses}}}}, {"exit", 1}});
  }
  // Serves a Dawn-shaped archive of `files` (relative path -> text) under its top folder.
  void serve_dawn(const std::map<std::string, std::string>& files, const std::string& top = "dawn-bc39a7d") {
    // The archive's first entry is the top folder, and every file sits under it;
    // DownloadDawnOnItsOwn shows the top folder is stripped, so files land directly in the target.
    nlohmann::json entries = nlohmann::json::array({{{"name", top}, {"type", "dir"}, {"mode", 0755}}});
    for (const auto& [path, text] : files) entries.push_back({{"name", top + "/" + path}, {"data", text}});
    const stdfs::path archive = t.path() / "dawn.tar.gz";
    make_archive(archive, entries);
    // The expected checksum is taken from this exact archive, so a download of it passes
    // verification.
    context.dawn.sha256 = runtime::sha256_hex(read(archive));
    // Served at the path that dawn_url builds; a later call serves a new archive at the same path,
    // which TheReferenceTheme relies on.
    platform().call("POST", "/__fake/downloads",
                    {{"path", "Shopify/dawn/tar.gz/" + std::string(DAWN_COMMIT)}, {"file", archive.string()}});
  }
  CreateRequest copy_request(const std::string& name = "aurora-coffee", const std::string& role = "live") {
    CreateRequest r;
    r.name = name;
    // Padded with spaces, in capitals and ending in "/admin"; StoreCopyWithOlderProblems shows it
    // comes out as "aurora-coffee.myshopify.com".
    r.store_domain = " Aurora-Coffee.myshopify.com/admin ";
    // The quotes in the theme name show up unescaped inside curly quotes in labels and commit
    // messages.
    r.source_theme = SourceTheme{15, "Main \"theme\"", role};
    return r;
  }
  // Canonical because setup returns a canonical project path, and the tests compare that path with
  // this one as plain strings.
  stdfs::path folder(const std::string& name) const { return stdfs::canonical(t.path()) / "Quillmark" / name; }

  TempDir t;
  fakes::FakeCli cli;
  Recorder events;
  theme_check::Cache cache;
  SetupContext context;
};

TEST_F(Onboarding, RefusalsBeforeAnythingHappens) {
  struct Case {
    CreateRequest request;
    std::string sentence;
  };
  // Names "a", 63 b's and "my--shop-" pass this rule and reach the store check, while a leading
  // dash, capitals, an underscore, an empty name and 64 characters are refused.
  const std::string bad_name = "Project names use lowercase letters, numbers and dashes (max 63).";
  const std::string no_store = "Copy your theme failed: Connect the store first";
  auto named = [&](std::string name) {
    CreateRequest r;
    r.name = std::move(name);
    r.source_theme = SourceTheme{1, "x", "live"};  // no store: refused right after the name passes
    return r;
  };
  const Case cases[] = {
      {named("a"), no_store},
      {named(std::string(63, 'b')), no_store},
      {named("my--shop-"), no_store},
      {named("-shop"), bad_name},
      {named("Shop"), bad_name},
      {named("my_shop"), bad_name},
      {named(""), bad_name},
      {named(std::string(64, 'b')), bad_name},
      {copy_request("shop", "main"),
       "Copy your theme failed: Only the live theme or an unpublished theme can be copied"},
      {[&] {
         auto r = copy_request();
         r.store_domain = "shop.example.com";
         return r;
       }(),
       "Enter the store's .myshopify.com domain, e.g. aurora-coffee.myshopify.com"},
  };
  // Every case is refused before any work starts: no event is emitted and the projects folder is
  // never created.
  for (const auto& c : cases) {
    auto r = set_up_project(context, c.request, 1);
    ASSERT_FALSE(r.ok()) << c.request.name;
    EXPECT_EQ(r.error().text(), c.sentence) << c.request.name;
  }
  EXPECT_TRUE(events.events.empty());
  EXPECT_FALSE(stdfs::exists(t.path() / "Quillmark"));

  // An existing folder: refused by name, before any event, and never removed.
  stdfs::create_directories(t.path() / "Quillmark" / "aurora-coffee" / "keep");
  auto exists = set_up_project(context, copy_request(), 1);
  EXPECT_EQ(exists.error().text(), "A folder named aurora-coffee already exists. Choose another project name.");
  // The keep subfolder proves the existing folder's contents are left untouched.
  EXPECT_TRUE(stdfs::exists(t.path() / "Quillmark" / "aurora-coffee" / "keep"));
  EXPECT_TRUE(events.events.empty());
}

TEST_F(Onboarding, StoreCopyWithOlderProblems) {
  cli.answer("theme pull", {{"theme", "small"}});
  // Of these five offenses, the three at severity 0 become known problems; W1 and W2 leave no
  // trace.
  check_with({offense(0, "A"), offense(0, "B"), offense(0, "C"), offense(1, "W1"), offense(1, "W2")});
  CreateRequest request = copy_request();
  // The brief is trimmed at both ends before it is written, as brief.md shows.
  request.brief = "  Coffee from Oslo. \n";
  events.fail = true;  // no page listens: nothing changes
  auto r = set_up_project(context, request, 1700000000);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const stdfs::path p = folder("aurora-coffee");
  // The id is the project name, a dash, and the number passed as the third argument.
  EXPECT_EQ(r->project.id, "aurora-coffee-1700000000");
  EXPECT_EQ(r->project.path, p.string());
  EXPECT_EQ(r->project.store_domain, "aurora-coffee.myshopify.com");
  EXPECT_EQ(r->source->id, 15u);

  // The copy is made in the hidden staging folder beside the project, which
  // became the project.
  auto pull = cli.calls().at(0);
  // The staging folder sits beside the final one and is named ".quillmark-new-<pid>-<name>" after
  // this process; StaleStaging relies on the same pattern.
  const std::string staging = (p.parent_path() / (".quillmark-new-" + std::to_string(::getpid()) + "-aurora-coffee")).string();
  EXPECT_EQ(pull["argv"], nlohmann::json({"theme", "pull", "--no-color", "--theme", "15", "--store",
                                          "aurora-coffee.myshopify.com", "--path", staging}));
  EXPECT_EQ(pull["token"], "shptka_p");
  // symlink_status also catches a link left at the path; the staging folder must be gone entirely
  // once it has become the project.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(staging)));

  // Parsing into nlohmann::json sorts the keys, so the dump reads check, message, path. Only these
  // three fields are kept; severity and rows are dropped.
  auto known = nlohmann::json::parse(read(p / ".quillmark" / "known-problems.json"));
  ASSERT_EQ(known.size(), 3u);
  EXPECT_EQ(known[0].dump(), R"({"check":"A","message":"A found","path":"layout/theme.liquid"})");
  // rfind(..., 0) == 0 is a prefix test: the raw file is indented by two spaces and writes "path"
  // first in each entry.
  EXPECT_EQ(read(p / ".quillmark" / "known-problems.json").rfind("[\n  {\n    \"path\": ", 0), 0u);
  EXPECT_EQ(read(p / ".quillmark" / "brief.md"), "Coffee from Oslo.");
  EXPECT_EQ(read(p / "shopify.theme.toml"), "[environments.default]\nstore = \"aurora-coffee.myshopify.com\"\n");

  // There are two commits, the copied theme first and the settings second, and the theme name
  // keeps its inner quotes.
  EXPECT_EQ(run_git(p, "log --format=%s"), "Add Quillmark project settings\nCopied \u201cMain \"theme\"\u201d from your store\n");
  // r->sha is the 7-character short hash of the first commit (HEAD~1), not of the settings commit.
  EXPECT_EQ(run_git(p, "rev-parse --short=7 HEAD~1"), r->sha + "\n");
  // An empty porcelain status means every file that setup wrote is committed.
  EXPECT_EQ(run_git(p, "status --porcelain"), "");

  // Every event, field by field (ms only on done).
  ASSERT_EQ(events.events.size(), 8u);
  // substr(15) skips the 15-character prefix "setup:progress " before the JSON payload.
  auto event = [&](std::size_t i) { return nlohmann::json::parse(events.events[i].substr(15)); };
  const std::string labels[] = {"Copy \u201cMain \"theme\"\u201d from your store", "Set up undo history",
                                "Check the theme", "Save project settings"};
  const std::string steps[] = {"clone", "git", "check", "context"};
  for (int i = 0; i < 4; ++i) {
    // Even indexes are running events and odd ones are done events, in the order clone, git,
    // check, context; "step" is the first key of each payload.
    EXPECT_EQ(events.events[2 * i].rfind("setup:progress {\"step\":\"" + steps[i] + "\",", 0), 0u);
    auto running = event(2 * i), done = event(2 * i + 1);
    EXPECT_EQ(running["label"], labels[i]);
    EXPECT_EQ(running["status"], "running");
    EXPECT_TRUE(running["detail"].is_null() && running["ms"].is_null());
    EXPECT_EQ(done["status"], "done");
    EXPECT_TRUE(done["ms"].is_number_unsigned());
    // Only the check step's done event carries a detail.
    if (i != 2) EXPECT_TRUE(done["detail"].is_null());
  }
  // Event 5 is the check step's done event.
  EXPECT_EQ(event(5)["detail"], "3 older problems came with the theme. They won't block publishing");
}

TEST_F(Onboarding, OneOlderProblemAndABlankBrief) {
  cli.answer("theme pull", {{"theme", "small"}});
  // A single problem uses the singular form, and the "unpublished" role is accepted for a copy.
  check_with(nlohmann::json::array({offense(0, "A")}));
  CreateRequest request = copy_request("one", "unpublished");
  request.brief = " \n\t ";
  ASSERT_TRUE(set_up_project(context, request, 5).ok());
  // A brief made only of whitespace writes no brief.md at all.
  EXPECT_FALSE(stdfs::exists(folder("one") / ".quillmark" / "brief.md"));
  ASSERT_EQ(events.events.size(), 8u);
  EXPECT_NE(events.events[5].find("\"1 older problem came with the theme. They won't block publishing\""),
            std::string::npos)
      << events.events[5];
}

TEST_F(Onboarding, ACopyWithoutLayoutLeavesNoFolder) {
  cli.answer("theme pull", {{"theme", "small-without-layout"}});
  auto r = set_up_project(context, copy_request(), 1);
  // The "small-without-layout" theme has no layout/theme.liquid, so the clone step fails.
  EXPECT_EQ(r.error().text(), "Copy your theme failed: The copy is missing layout/theme.liquid");
  // Only the clone step's running and failed events are emitted, and no later step starts.
  ASSERT_EQ(events.events.size(), 2u);
  // Both sides are nlohmann::json, so their keys sort the same way. This checks the content, with
  // ms null and the error text as the detail, but not the key order.
  EXPECT_EQ(nlohmann::json::parse(events.events[1].substr(15)).dump(),
            nlohmann::json({{"step", "clone"},
                            {"label", "Copy \u201cMain \"theme\"\u201d from your store"},
                            {"status", "failed"},
                            {"detail", "Copy your theme failed: The copy is missing layout/theme.liquid"},
                            {"ms", nullptr}})
                .dump());
  EXPECT_FALSE(stdfs::exists(folder("aurora-coffee")));
  cli.answer("theme pull", {{"stderr", "Theme not found"}, {"exit", 1}});
  // When the CLI exits non-zero, its stderr becomes the reason after the step prefix.
  EXPECT_EQ(set_up_project(context, copy_request(), 1).error().text(), "Copy your theme failed: Theme not found");
  EXPECT_FALSE(stdfs::exists(folder("aurora-coffee")));
}

TEST_F(Onboarding, AFailureAfterTheFolderWasMadeRemovesItAndARetrySucceeds) {
  cli.answer("theme pull", {{"theme", "small"}});
  int commits = 0;
  // Stands in for the git commit step: the first call fails and every later call delegates to
  // git::commit_all.
  context.commit = [&](const stdfs::path& p, const std::string& message) -> Result<std::optional<std::string>> {
    if (commits++ == 0) return err("disk full");
    return git::commit_all(p, message).get();
  };
  auto r = set_up_project(context, copy_request(), 1);
  // The error is prefixed with the failing step's label.
  EXPECT_EQ(r.error().text(), "Set up undo history failed: disk full");
  EXPECT_FALSE(stdfs::exists(folder("aurora-coffee")));
  // The counter is now 1, so the retry commits normally, and nothing left by the first run blocks
  // the name.
  auto retry = set_up_project(context, copy_request(), 2);
  ASSERT_TRUE(retry.ok()) << retry.error().text();
  EXPECT_TRUE(stdfs::exists(folder("aurora-coffee") / "layout" / "theme.liquid"));
}

TEST_F(Onboarding, AFolderAnotherProgramMakesMeanwhileIsNeverTakenOrRemoved) {
  // The folder appears right after the existence test (as the clone step
  // starts), in the store copy and in the reference theme alike.
  serve_dawn({{"layout/theme.liquid", "<html></html>\n"}});
  cli.answer("theme pull", {{"theme", "small"}});
  CreateRequest plain;
  plain.name = "aurora-coffee";
  // The request without source_theme takes the reference theme path.
  for (const CreateRequest& request : {copy_request(), plain}) {
    SCOPED_TRACE(request.source_theme ? "store copy" : "reference theme");
    const stdfs::path theirs = t.path() / "Quillmark" / "aurora-coffee";
    events.events.clear();
    bool made = false;
    events.on_emit = [&] {
      // made limits the interference to the first emitted event, since on_emit fires for every
      // event.
      if (made) return;
      made = true;
      stdfs::create_directories(theirs);
      std::ofstream(theirs / "theirs.txt") << "mine";
    };
    auto r = set_up_project(context, request, 1);
    // Cleared before the iteration ends, because the hook captures made and theirs by reference
    // and both are locals of this iteration.
    events.on_emit = nullptr;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "A folder named aurora-coffee already exists. Choose another project name.");
    // The listing shows that no staging folder or other leftover remains beside their folder.
    std::vector<std::string> left;
    for (const auto& e : stdfs::recursive_directory_iterator(t.path() / "Quillmark"))
      left.push_back(e.path().lexically_relative(t.path() / "Quillmark").string());
    EXPECT_EQ(left, (std::vector<std::string>{"aurora-coffee", "aurora-coffee/theirs.txt"}));
    EXPECT_EQ(read(theirs / "theirs.txt"), "mine");
    EXPECT_NE(events.events.back().find("\"failed\""), std::string::npos) << events.events.back();
    // Removed so that the next request starts without the folder.
    stdfs::remove_all(theirs);
  }
}

// A creation killed part way (SIGKILL, in a child process of its own) and the
// next start: nothing it left takes the project's name.
struct KillPoint {
  const char* name;
  const char* commit;  // the commit during which the creation is killed
  // Lets gtest print the kill point's name in messages instead of raw bytes.
  friend void PrintTo(const KillPoint& k, std::ostream* os) { *os << k.name; }
};

class KilledCreation : public ::testing::TestWithParam<KillPoint> {};

TEST_P(KilledCreation, LeavesNothingThatBlocksTheName) {
  // The child starts afresh (with threads of its own) and runs this body up to
  // the kill: it finds the parent's folder in the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kRoot = "QM_KILLED_CREATION_ROOT";
  std::optional<TempDir> own;
  stdfs::path root;
  // The child finds the root in the environment and reuses it. Only the parent creates the TempDir
  // and exports its path, so only the parent deletes the folder.
  if (const char* given = std::getenv(kRoot)) {
    root = given;
  } else {
    own.emplace();
    root = own->path();
    ::setenv(kRoot, root.c_str(), 1);
  }
  fakes::FakeCli cli(root / "fake");
  cli.write_program(root / "bin" / "shopify");
  cli.answer("theme pull", {{"theme", "small"}});
  cli.answer("theme check", {{"report", nlohmann::json::array()}});
  theme_check::Cache cache;
  SetupContext context;
  context.projects_folder = root / "Quillmark";
  context.cli_search = (root / "bin").string() + ":/usr/bin:/bin";
  context.check.cache = &cache;
  CreateRequest request;
  request.name = "aurora-coffee";
  request.store_domain = "aurora-coffee.myshopify.com";
  request.source_theme = SourceTheme{15, "Main", "live"};

  // killed differs from context only in its commit hook; the second run below uses context, so it
  // commits normally.
  SetupContext killed = context;
  killed.commit = [at = std::string(GetParam().commit)](const stdfs::path& p, const std::string& message) {
    // The kill lands as the commit with this message is about to run, so the staging folder
    // already holds the copied theme.
    if (message == at) ::raise(SIGKILL);
    return git::commit_all(p, message).get();
  };
  // Only the child runs the killed creation; it must die by SIGKILL, and the empty pattern accepts
  // any stderr.
  EXPECT_EXIT((void)set_up_project(killed, request, 1), ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv(kRoot);

  const stdfs::path project = root / "Quillmark" / "aurora-coffee";
  // The kill comes before the staging folder takes the project's name, so nothing exists under
  // that name.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(project)));
  // The next start removes what the killed run left, and the name is free.
  remove_stale_staging(root / "Quillmark");
  // The child's process is gone, so its staging folder counts as stale and is removed, leaving the
  // projects folder empty.
  EXPECT_TRUE(stdfs::is_empty(root / "Quillmark"));
  auto again = set_up_project(context, request, 2);
  ASSERT_TRUE(again.ok()) << again.error().text();
  // Only the second run's two commits appear.
  EXPECT_EQ(run_git(project, "log --format=%s"), "Add Quillmark project settings\nCopied \u201cMain\u201d from your store\n");
  // git fsck --strict prints nothing when the repository is consistent.
  EXPECT_EQ(run_git(project, "fsck --strict 2>&1"), "");
}

// Each kill point is named after the commit during which it stops, and that name becomes the test
// name.
INSTANTIATE_TEST_SUITE_P(Onboarding, KilledCreation,
                         ::testing::Values(KillPoint{"InTheFirstCommit", "Copied \u201cMain\u201d from your store"},
                                           KillPoint{"InTheSettingsCommit", "Add Quillmark project settings"}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

TEST(StaleStaging, OnlyStoppedCreationsAreRemoved) {
  TempDir t;
  const stdfs::path folder = t.path();
  // pid_max is read so that pid_max + 1 gives an id that no process can hold.
  std::ifstream max_in("/proc/sys/kernel/pid_max");
  long pid_max = 0;
  max_in >> pid_max;
  ASSERT_GT(pid_max, 0);
  const std::string gone = std::to_string(pid_max + 1);  // no process has it
  // This process's own staging folder is removed, because no creation is under way here. The
  // parent's folder stays, since that process is running.
  const std::string self = std::to_string(::getpid()), parent = std::to_string(::getppid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".quillmark-new-" + gone + "-shop", true},
      {".quillmark-new-" + self + "-shop-2", true},
      {".quillmark-new-" + parent + "-shop", false},  // a creation under way in another process
      {".quillmark-new-" + gone + "-Shop", false},    // not a project name
      {".quillmark-new-" + gone + "-", false},
      {".quillmark-new--shop", false},
      {".quillmark-new-12345678901-shop", false},
      {"shop", false},
      {".shop", false},
  };
  for (const auto& c : cases) {
    // Every case gets a real folder holding layout/theme.liquid, so the decision rests on the name
    // alone.
    stdfs::create_directories(folder / c.name / "layout");
    std::ofstream(folder / c.name / "layout" / "theme.liquid") << "x";
  }
  // Only folders: a file or a link under such a name is not the program's.
  std::ofstream(folder / (".quillmark-new-" + gone + "-file")) << "x";
  // The link points at shop; removal must not follow it, and shop's contents survive.
  stdfs::create_directory_symlink(folder / "shop", folder / (".quillmark-new-" + gone + "-link"));

  remove_stale_staging(folder);
  for (const auto& c : cases) EXPECT_EQ(stdfs::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_TRUE(stdfs::exists(folder / (".quillmark-new-" + gone + "-file")));
  EXPECT_TRUE(stdfs::exists(folder / "shop" / "layout" / "theme.liquid"));
  EXPECT_TRUE(stdfs::is_symlink(folder / (".quillmark-new-" + gone + "-link")));
  remove_stale_staging(folder / "missing");  // no projects folder yet: nothing to do
}

TEST_F(Onboarding, TheReferenceTheme) {
  serve_dawn({{"layout/theme.liquid", "<html></html>\n"}, {"templates/index.json", "{}"}});
  CreateRequest plain;
  plain.name = "dawn";
  // A request without source_theme downloads the reference theme; with no store there is no
  // shopify.theme.toml or .quillmark folder.
  auto r = set_up_project(context, plain, 9);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const stdfs::path p = folder("dawn");
  EXPECT_EQ(read(p / "layout" / "theme.liquid"), "<html></html>\n");
  EXPECT_FALSE(stdfs::exists(p / "shopify.theme.toml"));
  EXPECT_FALSE(stdfs::exists(p / ".quillmark"));
  EXPECT_EQ(run_git(p, "log --format=%s"), "Dawn 16.0.0\n");  // nothing else to commit
  EXPECT_NE(events.events[0].find("\"Download Shopify's Dawn theme\""), std::string::npos);
  // Event 5 is the check step's done event; a clean check reports "No problems found".
  EXPECT_NE(events.events[5].find("\"No problems found\""), std::string::npos);
  // The check made during the creation still serves the project in its place.
  const auto checks = cli.calls().size();
  // The call count stays the same, so the cache answered the check without running the CLI again.
  ASSERT_TRUE(theme_check::run(p, nullptr, context.check).ok());
  EXPECT_EQ(cli.calls().size(), checks);

  check_with({offense(0, "A"), offense(0, "B"), offense(1, "W")});
  plain.name = "dawn-two";
  ASSERT_TRUE(set_up_project(context, plain, 9).ok());
  // Index 13 is event 5 of the second run (8 + 5). For the reference theme, severity 0 offenses
  // are problems to fix, not older problems, and no known-problems.json is written.
  EXPECT_NE(events.events[13].find("\"2 problems to fix before publishing\""), std::string::npos);
  EXPECT_FALSE(stdfs::exists(folder("dawn-two") / ".quillmark" / "known-problems.json"));

  // No layout: the download keeps its files, onboarding removes the folder it made.
  serve_dawn({{"templates/index.json", "{}"}});
  plain.name = "bare";
  // The error prefix "Download Dawn failed" differs from the step label "Download Shopify's Dawn
  // theme".
  EXPECT_EQ(set_up_project(context, plain, 9).error().text(),
            "Download Dawn failed: layout/theme.liquid missing after download");
  EXPECT_FALSE(stdfs::exists(folder("bare")));
}

TEST_F(Onboarding, DownloadDawnOnItsOwn) {
  const stdfs::path p = t.path() / "project";
  // Nothing is served yet, so the platform answers 404 and no folder is created.
  EXPECT_EQ(download_dawn(p, context.dawn).error(), "Couldn't download (404)");
  EXPECT_FALSE(stdfs::exists(p));

  // The top folder "top" is stripped, so files land directly under p.
  serve_dawn({{"layout/theme.liquid", "x"}, {"templates/index.json", "{}"}}, "top");
  ASSERT_TRUE(download_dawn(p, context.dawn).ok());
  EXPECT_EQ(read(p / "layout" / "theme.liquid"), "x");
  EXPECT_TRUE(stdfs::exists(p / "templates" / "index.json"));
  // Removed because the next calls expect p not to exist.
  stdfs::remove_all(p);

  DawnSource changed = context.dawn;
  // Changes the first hex digit to a different one whatever it was, so the checksum can never
  // match.
  changed.sha256[0] = changed.sha256[0] == '0' ? '1' : '0';
  EXPECT_EQ(download_dawn(p, changed).error(),
            "The download didn't match the expected file, so it wasn't used. Try again.");
  EXPECT_FALSE(stdfs::exists(p));

  serve_dawn({{"layout/theme.liquid", "x"}, {"../escape", "x"}}, "top");
  // An entry that climbs out with ".." is refused, and nothing is left at p.
  EXPECT_EQ(download_dawn(p, context.dawn).error(), "unsafe path in archive: top/../escape");
  EXPECT_FALSE(stdfs::exists(p));

  serve_dawn({{"templates/index.json", "{}"}}, "top");
  // download_dawn on its own keeps the files when layout is missing; only onboarding removes the
  // folder it made.
  EXPECT_EQ(download_dawn(p, context.dawn).error(), "layout/theme.liquid missing after download");
  EXPECT_TRUE(stdfs::exists(p / "templates" / "index.json"));
  EXPECT_EQ(dawn_url("https://x"), "https://x/Shopify/dawn/tar.gz/bc39a7d2024f1e5c14c42f855bd3552b4913e204");
}

}  // namespace
}  // namespace quillmark::onboarding
