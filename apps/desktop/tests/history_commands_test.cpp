// history_list and checkpoint_undo through the dispatcher, in real repositories
// checked with the `git` command.
#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "commands/agent/state.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using git::testing::git_line;
using git::testing::git_out;

namespace {

// Runs the history commands against real git repositories; the git configuration is isolated
// before the base fixture's own setup runs.
class HistoryCommands : public CommandTest {
 protected:
  void SetUp() override {
    git::testing::isolate_git_config();
    CommandTest::SetUp();
  }
  // A project with a repository and one commit per message, each changing
  // `file`.
  stdfs::path repo(const std::string& id, const std::vector<std::string>& messages = {},
                   const std::string& file = "layout/theme.liquid") {
    // The project is registered through the harness and its folder made a repository; each message
    // then becomes one commit that rewrites the same file, so every commit changes that file.
    stdfs::path folder = add_project(id).path;
    EXPECT_TRUE(git::init_job(folder).ok());
    for (const auto& m : messages) commit(folder, file, m);
    return folder;
  }
  // The message is written as the file's content, so consecutive commits always differ; the test
  // fails if the git job errors or reports nothing to commit (an empty result).
  static void commit(const stdfs::path& folder, const std::string& file, const std::string& message) {
    write_file(folder / file, message + "\n");
    auto made = git::commit_all_job(folder, message);
    ASSERT_TRUE(made.ok() && made->has_value()) << (made.ok() ? "nothing to commit" : made.error());
  }
  Answer undo(const std::string& id, const std::string& sha) {
    return call("checkpoint_undo", {{"projectId", id}, {"sha", sha}});
  }
  json::Json history(const std::string& id) {
    Answer a = call("history_list", {{"projectId", id}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  // Reads the subject line of a single revision straight from git, independently of the commands
  // under test.
  static std::string subject_at(const stdfs::path& folder, const std::string& rev) {
    return git_line(folder, {"log", "-1", "--format=%s", rev});
  }
};

// Accepts only seven lowercase hexadecimal characters, the short id form the commands return.
bool is_short_id(const json::Json& v) {
  if (!v.is_string()) return false;
  const auto s = v.get<std::string>();
  return s.size() == 7 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// With 250 commits the listing keeps the newest 200, newest first: entry 0 is "Change 250" and
// entry 199 is "Change 51" (250 - 199). Each entry carries the 7-character short sha, the commit
// time in seconds (git's %ct) and the number of files changed.
TEST_F(HistoryCommands, ListsTheNewest200AndMarksUndoneCommits) {
  std::vector<std::string> messages;
  for (int i = 1; i <= 250; ++i) messages.push_back("Change " + std::to_string(i));
  const stdfs::path folder = repo("p", messages);
  json::Json list = history("p");
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0]["subject"], "Change 250");
  EXPECT_EQ(list[199]["subject"], "Change 51");
  EXPECT_EQ(list[0]["sha"], git_line(folder, {"rev-parse", "--short=7", "HEAD"}));
  EXPECT_EQ(list[0]["at"].get<std::int64_t>(), std::stoll(git_line(folder, {"log", "-1", "--format=%ct"})));
  EXPECT_EQ(list[0]["files"], 1);

  // Undo a commit that no later one touched the same lines of: a different file.
  commit(folder, "sections/extra.liquid", "Added extra");
  // The commit to undo touches only a file that no later commit edits, so reverting it cannot
  // conflict.
  const std::string extra = git_line(folder, {"rev-parse", "--short=7", "HEAD"});
  // Undo records the revert as a new commit titled "Revert ..." and answers with its short sha and
  // an empty unsaved list; in the history the reverted commit is marked undone and the revert
  // itself is not.
  Answer first = undo("p", extra);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(is_short_id(first.value["sha"])) << json::compact(first.value);
  EXPECT_EQ(json::compact(first.value["unsaved"]), "[]");
  list = history("p");
  EXPECT_EQ(list[0]["sha"], first.value["sha"]);
  EXPECT_EQ(list[0]["subject"], "Revert \"Added extra\"");
  EXPECT_EQ(list[1]["sha"], extra);
  EXPECT_EQ(list[1]["undone"], true);
  EXPECT_EQ(list[0]["undone"], false);
  EXPECT_FALSE(stdfs::exists(folder / "sections/extra.liquid"));

  // Undoing the undo marks the revert; the checkpoint stays marked.
  Answer second = undo("p", first.value["sha"].get<std::string>());
  ASSERT_TRUE(second.ok) << second.error;
  list = history("p");
  EXPECT_EQ(list[0]["subject"], "Revert \"Revert \"Added extra\"\"");
  EXPECT_EQ(list[1]["undone"], true);
  EXPECT_EQ(list[2]["undone"], true);
  EXPECT_TRUE(stdfs::exists(folder / "sections/extra.liquid"));
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "");
}

// An empty repository lists as [] rather than failing; an unknown project makes both commands fail
// with "unknown project"; undo in an empty repository fails.
TEST_F(HistoryCommands, EmptyRepositoryAndUnknownProject) {
  repo("empty");
  Answer a = call("history_list", {{"projectId", "empty"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(json::compact(a.value), "[]");
  for (const char* name : {"history_list", "checkpoint_undo"}) {
    Answer b = call(name, {{"projectId", "nope"}, {"sha", "abcdef1"}});
    EXPECT_FALSE(b.ok) << name;
    EXPECT_EQ(b.error, "unknown project") << name;
  }
  Answer none = undo("empty", "abcdef1");
  EXPECT_FALSE(none.ok);
}

// A HEAD that names an object the repository lacks is git's error, not an
// empty history: through its branch, and detached.
TEST_F(HistoryCommands, AHeadNamingAMissingObjectIsGitsError) {
  // A 40-character id the repository does not hold, written either into the branch ref or straight
  // into HEAD (detached); listing must fail with git's error quoting that id, not answer an empty
  // history.
  const std::string missing = "1234567890abcdef1234567890abcdef12345678";
  const struct {
    const char* file;
    std::string text;
  } cases[] = {{"refs/heads/main", missing + "\n"}, {"HEAD", missing + "\n"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "broken" + std::to_string(n++);
    const stdfs::path folder = repo(id, {"First"});
    write_file(folder / ".git" / c.file, c.text);
    Answer a = call("history_list", {{"projectId", id}});
    EXPECT_FALSE(a.ok) << c.file << ": " << json::compact(a.value);
    EXPECT_NE(a.error.find(missing), std::string::npos) << c.file << ": " << a.error;
  }
}

// Outside edits are committed as "Changes made outside ..." before the sha is checked, and they
// stay committed even when the sha is refused: both a malformed id and a revision expression count
// as invalid. Two setup commits plus one outside commit per attempt make 4.
TEST_F(HistoryCommands, InvalidCheckpointKeepsTheOutsideChangesCommitted) {
  const stdfs::path folder = repo("p", {"One", "Two"});
  for (const char* sha : {"abc", "HEAD~1"}) {
    write_file(folder / "layout/theme.liquid", std::string("edited for ") + sha + "\n");
    Answer a = undo("p", sha);
    EXPECT_FALSE(a.ok) << sha;
    EXPECT_EQ(a.error, "invalid checkpoint") << sha;
    EXPECT_EQ(subject_at(folder, "HEAD"), "Changes made outside Quillmark") << sha;
    EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "") << sha;
  }
  EXPECT_EQ(git_line(folder, {"rev-list", "--count", "HEAD"}), "4");
}

// Undoing "Two" conflicts because "Three" rewrote the same line of the same file; HEAD and the
// working-tree status are left exactly as they were.
TEST_F(HistoryCommands, ConflictingUndoChangesNothing) {
  const stdfs::path folder = repo("p", {"One", "Two", "Three"});
  const std::string two = git_line(folder, {"rev-parse", "HEAD~1"});
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  const std::string status = git_out(folder, {"status", "--porcelain"});
  Answer a = undo("p", two);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "This change can't be undone on its own: later changes edited the same lines.");
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), status);
}

// While the project's id is in the running-turns set, undo is refused before anything is
// committed: the count stays at 2 and the edit stays uncommitted.
TEST_F(HistoryCommands, RefusedWhileTheProjectsTurnRuns) {
  const stdfs::path folder = repo("p", {"One", "Two"});
  write_file(folder / "layout/theme.liquid", "edited\n");
  state->get<commands::agent::RunningTurns>().projects.with([](auto& s) { s.insert("p"); });
  Answer a = undo("p", git_line(folder, {"rev-parse", "HEAD"}));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Wait for the agent to finish this turn.");
  EXPECT_EQ(git_line(folder, {"rev-list", "--count", "HEAD"}), "2");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), " M layout/theme.liquid\n");
}

}  // namespace
