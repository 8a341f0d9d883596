// The set-up hook over a data folder whose secrets.json is corrupt.
#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "client/account.hpp"
#include "client/sign_in.hpp"
#include "ports/account.hpp"
#include "protocol/cells.hpp"
#include "base/json.hpp"
#include "updater/pubkey.hpp"
#include "workspace/git.hpp"
#include "workspace/projects.hpp"

using namespace quillmark;
namespace stdfs = std::filesystem;

namespace {

// An account shell that only records emitted events; the URL, file and window calls succeed and do
// nothing. The mutex guards the event list against emits from other threads.
struct Recorder : client::AccountShell {
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard l(m);
    events.emplace_back(std::string(event), payload);
  }
  Status open_url(const std::string&) override { return {}; }
  Status reveal_file(const stdfs::path&) override { return {}; }
  void present_main_window() override {}
  std::mutex m;
  std::vector<std::pair<std::string, json::OrderedJson>> events;
};

// Each test gets a fresh temporary root holding the data folder and a home/Quillmark projects
// folder; spawned work is queued, not run, so a test can run the tasks one by one in order.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/qm-setup-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / "app.quillmark.desktop";
    context = context::generate_context().value();
    shell.shell = recorder;
    shell.data_dir = [this] { return std::optional<stdfs::path>(data); };
    // Queuing the tasks lets the tests count them and check what each one does.
    shell.spawn = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    shell.login_path_task = [this] { ++login_path_runs; };
    shell.projects_folder = [this] { return std::optional<stdfs::path>(root / "home" / "Quillmark"); };
  }
  // Removes the whole root, data folder and projects folder together.
  void TearDown() override { stdfs::remove_all(root); }

  stdfs::path root, data;
  context::Context context;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  app::SetupShell shell;
  std::vector<std::function<void()>> tasks;
  int login_path_runs = 0;
};

TEST_F(Setup, CorruptSecretsFileFallsBackToMemoryWithAMessage) {
  stdfs::create_directories(data);
  // The JSON stops in the middle of a string, so reading the secrets file must fail.
  const std::string torn = "{\"refresh_token\": \"SECRETTOKENVALUE";
  std::ofstream(data / "secrets.json") << torn;
  // A single start link is handed to setup, and its handling becomes the first queued task.
  shell.start_urls = [] { return Result<std::vector<std::string>>(std::vector<std::string>{"quillmark://auth/x"}); };

  app::AppState state;
  // Capture stderr across setup so its log lines can be checked afterwards.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup(state, context, shell).ok());
  std::string log = testing::internal::GetCapturedStderr();

  // One "[secrets]" line, with the reader's message.
  ASSERT_EQ(log.rfind("[secrets] secret store: ", 0), 0u) << log;
  // Searching from position 1 skips the line at the start, so any second "[secrets]" line fails.
  EXPECT_EQ(log.find("[secrets]", 1), std::string::npos) << log;
  // The test fails if any part of the torn token appears in the log.
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << "no part of a token is logged: " << log;
  // The reader's message is the first line without its "[secrets] " prefix; for "[secrets] secret
  // store: bad\n" this gives "secret store: bad", which the account error must then quote in
  // parentheses.
  std::string why = log.substr(std::string("[secrets] ").size(), log.find('\n') - std::string("[secrets] ").size());

  auto& account = state.get<account::Account>();
  account::AccountStatus first = account.status();
  EXPECT_EQ(first.last_error,
            "Quillmark couldn't save your sign-in (" + why +
                "), so you'll need to sign in again next time. Quit and reopen Quillmark; if it keeps "
                "happening, contact support.");
  // Setup registers the account seam under this name alongside the account.
  EXPECT_TRUE(state.has("commands::account::AccountSeam"));

  // The cells.
  ASSERT_TRUE(secrets::DATA_DIR.get());
  // The once-cells follow the resolved data folder: the runtime root is its runtime subfolder and
  // the user agent carries the version.
  EXPECT_EQ(*secrets::DATA_DIR.get(), data);
  EXPECT_EQ(*runtime::ROOT.get(), data / "runtime");
  EXPECT_EQ(*shopify::USER_AGENT.get(), "Quillmark/0.1.26");

  // The start link's task first, then the PATH capture, then the restore.
  ASSERT_EQ(tasks.size(), 3u);
  // The first task handles the start link, which is refused and logged on its own line.
  testing::internal::CaptureStderr();
  tasks[0]();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[deep-link] sign-in not completed: this sign-in link is not for Quillmark\n");
  // The "received" line for the start link comes right after the single [secrets] line in the
  // setup log.
  EXPECT_EQ(log.find("[deep-link] received quillmark://auth/x"), log.find('\n') + 1) << log;
  tasks[1]();
  EXPECT_EQ(login_path_runs, 1);
  // The restore task emits account:changed as the second of two events, reporting signed out.
  tasks[2]();
  ASSERT_EQ(recorder->events.size(), 2u);
  EXPECT_EQ(recorder->events[1].first, "account:changed");
  EXPECT_EQ(recorder->events[1].second["signedIn"], false);

  // The memory store works and the corrupt file is left as it was.
  auto l = account.lock();
  // The account works over the memory store even though the secrets file is corrupt.
  ASSERT_TRUE(account.save_session(l, {"usr_9", "a", 9'999'999'999ULL, "r", 0}).ok());
  l.release();
  EXPECT_TRUE(account.status().signed_in);
  // Reading the file back proves saving the session left the torn contents untouched.
  std::ifstream in(data / "secrets.json");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, torn);
}

TEST_F(Setup, WhatAKilledRunLeftIsRemovedAtStart) {
  // The data folder is set once per process: the stale copy goes where it is.
  const stdfs::path dir = secrets::DATA_DIR.is_set() ? *secrets::DATA_DIR.get() : data;
  // A leftover temporary copy of the secrets file that setup must delete.
  const stdfs::path copy = dir / ".secrets-4194305.tmp";
  stdfs::create_directories(dir);
  std::ofstream(copy) << "{\n  \"refresh_token\": \"tok-SECRET\"\n}";
  // A project whose creation was stopped (by a process no longer running).
  const stdfs::path projects = root / "home" / "Quillmark";
  // A half-made project folder with the creation prefix; setup must remove it and log its name.
  const stdfs::path half = projects / (".quillmark-new-" + std::to_string(::getpid()) + "-shop");
  stdfs::create_directories(half / "layout");
  // An ordinary listed project folder, which must survive setup.
  stdfs::create_directories(projects / "kept");
  // A made project whose creation was stopped before it was listed; a copy of
  // it under another name, which is not the folder its note names; one whose
  // creation still runs in another process, which lists it itself; and one
  // whose creator's pid now belongs to another process (another start time).
  const auto note = [&](const std::string& folder, const std::string& name, const std::string& process) {
    stdfs::create_directories(projects / folder / ".git");
    std::ofstream(projects / folder / ".git/quillmark-unlisted.json")
        << R"({"process": )" + json::escape_string(process) + R"(, "project": {"id": ")" + name +
               R"(-5", "name": ")" + name + R"(", "path": ")" + (stdfs::canonical(projects) / name).string() +
               R"(", "storeDomain": null, "createdAt": 5}, "sha": "abc1234", "source": null})";
  };
  // The real boot id, so the notes differ from a live process only in pid and start time.
  const std::string boot = [] {
    std::string line;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), line);
    return line;
  }();
  const std::string gone = "pid 4194305\nstart 1\nboot " + boot + "\n";
  note("shop", "shop", gone);
  note("shop-copy", "shop", gone);
  note("running", "running", git::writing_note_text());
  // The parent pid belongs to a running process, but the start time of 1 does not match it, so
  // setup treats the creator as gone and lists the project.
  note("reused", "reused",
       "pid " + std::to_string(::getppid()) + "\nstart 1\nboot " + boot + "\n");
  // One stopped after its listing and before its note went: it keeps its place.
  note("listed", "listed", gone);
  const auto project = [&](const std::string& name) {
    return projects::Project{name + "-5", name, (stdfs::canonical(projects) / name).string(), std::nullopt, 5};
  };
  // "listed" and "kept" are already in projects.json, in that order.
  ASSERT_TRUE(projects::upsert(dir / "projects.json", project("listed")).ok());
  ASSERT_TRUE(projects::upsert(dir / "projects.json", project("kept")).ok());

  app::AppState state;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup(state, context, shell).ok());
  std::string log = testing::internal::GetCapturedStderr();
  // symlink_status also catches a dangling link left at that path.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(copy)));
  EXPECT_FALSE(stdfs::exists(half));
  EXPECT_TRUE(stdfs::exists(projects / "kept"));
  EXPECT_NE(log.find("[projects] removed the unfinished project " + half.filename().string()), std::string::npos)
      << log;
  // The two projects already listed keep their order, and the recovered "reused" and "shop" follow
  // them.
  EXPECT_EQ(projects::load(dir / "projects.json"),
            (std::vector<projects::Project>{project("listed"), project("kept"), project("reused"), project("shop")}))
      << log;
  // Notes are removed for the project listed from its note and for the one already listed; the
  // copy whose path names another folder and the running one keep theirs.
  for (const char* gone : {"shop", "listed"})
    EXPECT_FALSE(stdfs::exists(projects / gone / ".git/quillmark-unlisted.json")) << gone;
  for (const char* left : {"shop-copy", "running"})
    EXPECT_TRUE(stdfs::exists(projects / left / ".git/quillmark-unlisted.json")) << left;
}

// An empty or whitespace-only updater key fails setup with an error naming plugins.updater.pubkey,
// and no task is spawned.
TEST_F(Setup, UpdaterKeyIsRequired) {
  for (const char* key : {"", "  \t\n"}) {
    context::Context c = context;
    c.updater.pubkey = key;
    app::AppState state;
    // Cleared on each pass so every key is checked on its own.
    tasks.clear();
    auto r = app::setup(state, c, shell);
    ASSERT_FALSE(r.ok()) << "key '" << key << "'";
    EXPECT_NE(r.error().find("plugins.updater.pubkey"), std::string::npos);
    EXPECT_TRUE(tasks.empty()) << "nothing starts";
  }
  // With the fixture's own context, configured_pubkey gives back the context's key unchanged.
  EXPECT_EQ(updater::configured_pubkey(context), context.updater.pubkey);
}

TEST_F(Setup, StartLinksThatCannotBeReadStopTheStart) {
  // When the start links cannot be read, setup fails with that error text unchanged and nothing is
  // queued.
  shell.start_urls = [] { return Result<std::vector<std::string>>(err("deep links unavailable")); };
  app::AppState state;
  auto r = app::setup(state, context, shell);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "deep links unavailable");
  EXPECT_TRUE(tasks.empty());
}

// An absolute XDG data folder wins, a relative one is ignored in favour of home/.local/share, and
// a missing or empty home gives no folder.
TEST(DataDir, FromXdgOrHome) {
  EXPECT_EQ(app::resolve_data_dir("app.quillmark.desktop", std::string("/home/m"), std::nullopt),
            stdfs::path("/home/m/.local/share/app.quillmark.desktop"));
  EXPECT_EQ(app::resolve_data_dir("app.quillmark.desktop", std::string("/home/m"), std::string("/x/data")),
            stdfs::path("/x/data/app.quillmark.desktop"));
  EXPECT_EQ(app::resolve_data_dir("id", std::string("/home/m"), std::string("relative")),
            stdfs::path("/home/m/.local/share/id"));
  EXPECT_FALSE(app::resolve_data_dir("id", std::nullopt, std::nullopt));
  EXPECT_FALSE(app::resolve_data_dir("id", std::string(""), std::nullopt));
}

}  // namespace
