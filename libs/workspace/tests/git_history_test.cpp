// History newest first with file counts and undone marks; undo by revert and
// its refusals; checked against `git`.
#include <set>
#include <thread>

#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using testing::git_out;
using testing::GitTest;
using testing::read_file;
using testing::run_git;
using testing::write_file;
namespace stdfs = std::filesystem;

std::vector<std::string> subjects(const std::vector<LogEntry>& log) {
  std::vector<std::string> out;
  for (const auto& e : log) out.push_back(e.subject);
  return out;
}

TEST_F(GitTest, NewRepositoryHasNoHistoryAndNothingToUndo) {
  auto log = log_job(repo, 200);
  ASSERT_TRUE(log.ok()) << log.error();
  EXPECT_TRUE(log->empty());

  auto none = revert_job(repo, "abcdef1");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error(), "nothing to undo");
  EXPECT_FALSE(none.error().empty());

  // The id names a commit, but HEAD's branch has none yet.
  write_file(repo, "a.txt", "a\n");
  const std::string first = commit("Initial theme");
  git_out(repo, {"symbolic-ref", "HEAD", "refs/heads/unborn"});
  auto nothing = revert_job(repo, first);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "nothing to undo");
  EXPECT_TRUE(log_job(repo, 10)->empty());
}

TEST_F(GitTest, LogIsNewestFirstWithFileCountsAndLimits) {
  write_file(repo, "a.txt", "a\n");
  write_file(repo, "sections/b.liquid", "b\n");
  write_file(repo, "sections/c.liquid", "c\n");
  commit("Initial theme");
  stdfs::rename(repo / "a.txt", repo / "moved.txt");
  commit("Move a file");
  write_file(repo, "sections/b.liquid", "b2\n");
  commit("Agent: longer request\nwith a second line\n\nand a body");

  auto log = log_job(repo, 200);
  ASSERT_TRUE(log.ok()) << log.error();
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ(subjects(*log), (std::vector<std::string>{"Agent: longer request with a second line", "Move a file",
                                                      "Initial theme"}));
  std::string expected_git;
  for (const auto& e : *log) expected_git += e.sha + " " + std::to_string(e.at) + "\n";
  EXPECT_EQ(git_out(repo, {"log", "--format=%h %ct", "--abbrev=7"}), expected_git);
  EXPECT_EQ((*log)[0].files, 1u);
  EXPECT_EQ((*log)[1].files, 2u);  // a move counts twice
  EXPECT_EQ((*log)[2].files, 3u);  // a root commit counts its whole tree
  for (const auto& e : *log) EXPECT_FALSE(e.undone);

  EXPECT_TRUE(log_job(repo, 0)->empty());
  auto one = log_job(repo, 1);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].sha, (*log)[0].sha);
}

TEST_F(GitTest, RevertUndoesACommitAndARevertCanBeUndone) {
  write_file(repo, "sections/header.liquid", "color: red\nsize: 1\n");
  write_file(repo, "old.txt", "keep me\n");
  const std::string base = commit("Initial theme");
  write_file(repo, "sections/header.liquid", "color: blue\nsize: 1\n");
  stdfs::remove(repo / "old.txt");
  write_file(repo, "new.txt", "added\n");
  const std::string change = commit("Agent: make the header blue");
  const std::string change_full = full_id(change);

  auto undo = revert_job(repo, change);
  ASSERT_TRUE(undo.ok()) << undo.error();
  EXPECT_EQ(undo->size(), 7u);
  EXPECT_EQ(full_id("HEAD").substr(0, 7), *undo);
  EXPECT_EQ(read_file(repo / "sections/header.liquid"), "color: red\nsize: 1\n");
  EXPECT_EQ(read_file(repo / "old.txt"), "keep me\n");
  EXPECT_FALSE(stdfs::exists(repo / "new.txt"));
  // The message as the module writes it, with no line feed at its end.
  const std::string raw = git_out(repo, {"cat-file", "commit", "HEAD"});
  EXPECT_TRUE(raw.ends_with("\n\nRevert \"Agent: make the header blue\"\n\nThis reverts commit " + change_full + "."))
      << raw;
  EXPECT_EQ(git_out(repo, {"rev-parse", "HEAD^"}), change_full + "\n");
  // Working folder and index both match the new commit.
  EXPECT_EQ(status(), "");
  EXPECT_EQ(git_out(repo, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(full_id("HEAD^{tree}"), full_id(base + "^{tree}"));

  auto log = log_job(repo, 200);
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].subject, "Revert \"Agent: make the header blue\"");
  EXPECT_FALSE((*log)[0].undone);
  EXPECT_TRUE((*log)[1].undone);
  EXPECT_FALSE((*log)[2].undone);

  // Undo the undo: the change is back; both the first revert and the change
  // show as undone.
  auto redo = revert_job(repo, full_id("HEAD"));
  ASSERT_TRUE(redo.ok()) << redo.error();
  EXPECT_EQ(read_file(repo / "sections/header.liquid"), "color: blue\nsize: 1\n");
  EXPECT_EQ(read_file(repo / "new.txt"), "added\n");
  EXPECT_FALSE(stdfs::exists(repo / "old.txt"));
  log = log_job(repo, 200);
  ASSERT_EQ(log->size(), 4u);
  EXPECT_EQ((*log)[0].subject, "Revert \"Revert \"Agent: make the header blue\"\"");
  EXPECT_FALSE((*log)[0].undone);
  EXPECT_TRUE((*log)[1].undone);
  EXPECT_TRUE((*log)[2].undone);
  EXPECT_FALSE((*log)[3].undone);
  EXPECT_EQ(status(), "");
  expect_fsck_clean();
}

TEST_F(GitTest, OnlyAFullIdInARevertTextMarksACommit) {
  write_file(repo, "a.txt", "1\n");
  const std::string first = commit("Initial theme");
  write_file(repo, "a.txt", "2\n");
  commit("Revert by another tool\n\nThis reverts commit " + first + ".");
  auto log = log_job(repo, 10);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_FALSE((*log)[1].undone);

  // Only the first "This reverts commit" counts.
  write_file(repo, "a.txt", "3\n");
  commit("Two ids\n\nThis reverts commit " + std::string(40, 'f') + " and\nThis reverts commit " + full_id(first));
  log = log_job(repo, 10);
  EXPECT_FALSE(log->back().undone);
  write_file(repo, "a.txt", "4\n");
  commit("Full id\n\nThis reverts commit " + full_id(first) + ".");
  log = log_job(repo, 10);
  EXPECT_TRUE(log->back().undone);
}

TEST_F(GitTest, RevertRefusesConflictsLocalChangesAndMerges) {
  write_file(repo, "a.txt", "line 1\nline 2\nline 3\n");
  write_file(repo, "b.txt", "b\n");
  commit("Initial theme");
  write_file(repo, "a.txt", "line 1\nline TWO\nline 3\n");
  const std::string edited = commit("Agent: edit line 2");
  write_file(repo, "a.txt", "line 1\nline 2 again\nline 3\n");
  const std::string again = commit("Agent: edit line 2 again");

  // Later changes edited the same lines.
  auto conflict = revert_job(repo, edited);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error(), "This change can't be undone on its own: later changes edited the same lines.");
  EXPECT_EQ(*head_commit_job(repo), again);
  EXPECT_EQ(read_file(repo / "a.txt"), "line 1\nline 2 again\nline 3\n");
  EXPECT_EQ(status(), "");

  // A local change in a file the undo would rewrite.
  write_file(repo, "a.txt", "local edit\n");
  auto blocked = revert_job(repo, again);
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error(), "This change can't be undone on its own: later changes edited the same lines.");
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_EQ(*head_commit_job(repo), again);
  EXPECT_EQ(read_file(repo / "a.txt"), "local edit\n");
  write_file(repo, "a.txt", "line 1\nline 2 again\nline 3\n");

  // A merge commit has no single change to undo.
  const std::vector<std::string> who = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
  auto git_as = [&](std::vector<std::string> args) {
    args.insert(args.begin(), who.begin(), who.end());
    return testing::run_git(repo, args);
  };
  ASSERT_EQ(git_as({"checkout", "-q", "-b", "side", "HEAD~1"}).code, 0);
  write_file(repo, "b.txt", "side\n");
  ASSERT_EQ(git_as({"commit", "-q", "-am", "side"}).code, 0);
  ASSERT_EQ(git_as({"checkout", "-q", "main"}).code, 0);
  ASSERT_EQ(git_as({"merge", "-q", "--no-ff", "-m", "merge", "side"}).code, 0);
  const std::string merge = full_id("HEAD");
  auto merged = revert_job(repo, merge);
  ASSERT_FALSE(merged.ok());
  EXPECT_FALSE(merged.error().empty());
  EXPECT_EQ(full_id("HEAD"), merge);

  // Revision expressions are not commit ids.
  for (const std::string bad : {"HEAD", "HEAD~1", "main", "abc", "@{-1}"}) {
    auto r = revert_job(repo, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid commit id " + bad);
  }
  EXPECT_EQ(full_id("HEAD"), merge);
  expect_fsck_clean();
}

// The program's records never block undoing a change to the theme: the notes
// are merged note by note, the plan and the image list keep their current
// text (or their absence); a conflict in a theme file still refuses the undo.
// A notes file as the program writes it, one note "Note <id>" per id.
std::string notes_file(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i)
    out += std::string(i ? "," : "") + "\n  {\n    \"id\": \"" + ids[i] + "\",\n    \"text\": \"Note " + ids[i] +
           "\",\n    \"kind\": \"built\",\n    \"by\": \"ai\",\n    \"at\": 1\n  }";
  return out + (ids.empty() ? "]" : "\n]");
}

TEST_F(GitTest, RevertResolvesConflictsOnlyInTheProgramsRecords) {
  write_file(repo, "sections/a.liquid", "a\n");
  write_file(repo, "sections/b.liquid", "b\n");
  write_file(repo, ".quillmark/notes.json", notes_file({"n1"}));
  write_file(repo, ".quillmark/images.json", "{\"hero.jpg\": 1}\n");
  commit("Initial theme");
  write_file(repo, "sections/a.liquid", "a changed\n");
  write_file(repo, ".quillmark/notes.json", notes_file({"n1", "n2"}));
  write_file(repo, ".quillmark/plan.json", "[\"first plan\"]\n");
  write_file(repo, ".quillmark/images.json", "{\"hero.jpg\": 2}\n");
  const std::string change = commit("Agent: change a");
  write_file(repo, "sections/b.liquid", "b changed\n");
  write_file(repo, ".quillmark/notes.json", notes_file({"n1", "n2", "n3"}));
  write_file(repo, ".quillmark/plan.json", "[\"second plan\"]\n");
  stdfs::remove(repo / ".quillmark/images.json");
  const std::string later = commit("Agent: change b");

  auto undone = revert_job(repo, change);
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(git_out(repo, {"show", "HEAD:sections/a.liquid"}), "a\n");
  EXPECT_EQ(git_out(repo, {"show", "HEAD:sections/b.liquid"}), "b changed\n");
  EXPECT_EQ(git_out(repo, {"show", "HEAD:.quillmark/notes.json"}), notes_file({"n1", "n3"}));
  EXPECT_EQ(git_out(repo, {"show", "HEAD:.quillmark/plan.json"}), "[\"second plan\"]\n");
  EXPECT_EQ(git_out(repo, {"ls-tree", "--name-only", "HEAD", ".quillmark/"}),
            ".quillmark/notes.json\n.quillmark/plan.json\n");
  EXPECT_EQ(read_file(repo / ".quillmark/notes.json"), notes_file({"n1", "n3"}));
  EXPECT_EQ(status(), "");

  // A notes file that is no list of notes keeps its current text.
  write_file(repo, ".quillmark/notes.json", "[{\"id\": \"n1\"}]\n");
  commit("Changes made outside Quillmark");
  auto kept = revert_job(repo, later);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(git_out(repo, {"show", "HEAD:.quillmark/notes.json"}), "[{\"id\": \"n1\"}]\n");
  EXPECT_EQ(git_out(repo, {"show", "HEAD:sections/b.liquid"}), "b\n");
  EXPECT_EQ(status(), "");

  // A theme file edited again on the same line: refused, whatever the records.
  write_file(repo, "sections/a.liquid", "a again\n");
  write_file(repo, ".quillmark/notes.json", notes_file({"n4"}));
  const std::string again = commit("Agent: a again");
  write_file(repo, "sections/a.liquid", "a once more\n");
  write_file(repo, ".quillmark/notes.json", notes_file({"n4", "n5"}));
  commit("Agent: a once more");
  const std::string head = full_id("HEAD");
  auto refused = revert_job(repo, again);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "This change can't be undone on its own: later changes edited the same lines.");
  EXPECT_EQ(full_id("HEAD"), head);
  EXPECT_EQ(status(), "");
  expect_fsck_clean();
}

// An older side of the notes file that is no list of notes (the merchant's hand
// edit, before or after the undone change) counts as no notes; the notes the
// undone change added still go and those it removed still come back.
TEST_F(GitTest, RevertReadsAnUnreadableOlderNotesFileAsNoNotes) {
  const std::string broken = "[{\"id\": \"n1\"}]\n";
  const struct {
    const char* what;
    std::string before, after, later, undone;
  } cases[] = {
      {"unreadable before the change", broken, notes_file({"n2"}), notes_file({"n2", "n3"}), notes_file({"n3"})},
      {"unreadable after the change", notes_file({"n1"}), broken, notes_file({"n2"}), notes_file({"n1", "n2"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(repo, "sections/a.liquid", std::string("a ") + c.what + "\n");
    write_file(repo, ".quillmark/notes.json", c.before);
    commit("Before");
    write_file(repo, ".quillmark/notes.json", c.after);
    const std::string change = commit("Agent: the change");
    write_file(repo, ".quillmark/notes.json", c.later);
    commit("Agent: later");
    auto undone = revert_job(repo, change);
    ASSERT_TRUE(undone.ok()) << undone.error();
    EXPECT_EQ(git_out(repo, {"show", "HEAD:.quillmark/notes.json"}), c.undone);
    EXPECT_EQ(read_file(repo / ".quillmark/notes.json"), c.undone);
    EXPECT_EQ(status(), "");
  }
  expect_fsck_clean();
}

// Writers in one repository take turns: eight threads committing their own
// file and undoing some of those commits at once all succeed, and the history
// holds every commit with nothing broken.
TEST_F(GitTest, ConcurrentCommitsAndRevertsInOneRepositoryAllSucceed) {
  write_file(repo, "README", "start\n");
  commit("Initial theme");
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string file = "sections/t" + std::to_string(t) + ".liquid";
      // Another spelling of the same folder shares the lock.
      const stdfs::path folder = t % 2 == 0 ? repo : stdfs::path(repo.string() + "/");
      for (int k = 0; k < kRounds; ++k) {
        write_file(repo, file, "round " + std::to_string(k) + "\n");
        auto made = commit_paths_job(folder, {file}, "t" + std::to_string(t) + " round " + std::to_string(k));
        if (!made) {
          failures[t].push_back("commit: " + made.error());
          continue;
        }
        if (k % 2 == 1) {
          auto undone = revert_job(folder, made->sha);
          if (!undone) failures[t].push_back("revert: " + undone.error());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t][0];

  expect_fsck_clean();
  EXPECT_EQ(status(), "");
  const std::string log = git_out(repo, {"log", "--format=%s"});
  std::multiset<std::string> seen;
  std::size_t from = 0;
  for (std::size_t nl; (nl = log.find('\n', from)) != std::string::npos; from = nl + 1) {
    seen.insert(log.substr(from, nl - from));
  }
  EXPECT_EQ(seen.size(), 1u + kThreads * kRounds + kThreads * (kRounds / 2));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kRounds; ++k) {
      const std::string subject = "t" + std::to_string(t) + " round " + std::to_string(k);
      EXPECT_EQ(seen.count(subject), 1u) << subject;
      if (k % 2 == 1) {
        EXPECT_EQ(seen.count("Revert \"" + subject + "\""), 1u) << subject;
      }
    }
    // The last round was undone: the file holds the round before it.
    EXPECT_EQ(read_file(repo / ("sections/t" + std::to_string(t) + ".liquid")),
              "round " + std::to_string(kRounds - 2) + "\n");
  }
}

}  // namespace
}  // namespace quillmark::git
