/*
 * Tests how an agent turn is recorded in git. commit_message turns the merchant's request into a
 * commit subject, and paths_changed_since compares two snapshots of changed files. unsaved_note
 * and log_unsaved explain files that git could not take. The repository tests run
 * save_outside_changes, changed_files and commit_ai_change against a real repository from the
 * GitTest fixture. There, a snapshot taken before the turn and the set of paths the turn wrote
 * decide what lands in the checkpoint commit.
 */
#include "agent/turn/checkpoints.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../../workspace/tests/git_fixture.hpp"

namespace quillmark::checkpoints {
namespace {

using git::testing::git_line;
using git::testing::git_out;
using git::testing::write_file;

// The subject is the first line that is neither blank nor, after trimming, starts with "Context:";
// "Contexts:" does not match. With no such line the subject is "AI change". A trailing carriage
// return is dropped, and each subject is prefixed with "Agent: ".
TEST(CheckpointMessage, SubjectIsTheFirstRequestLineThatIsNoContext) {
  std::string multi;
  // Each é is two bytes in UTF-8, so 100 of them are 200 bytes. The expected 72 é show that the
  // cut counts characters and does not split one.
  for (int i = 0; i < 100; ++i) multi += "é";
  std::string cut;
  for (int i = 0; i < 72; ++i) cut += "é";
  struct Case {
    std::string request;
    std::string message;
  };
  const Case cases[] = {
      {"Make the header sticky", "Agent: Make the header sticky"},
      {"  \n\n   Bigger logo  \nand more", "Agent: Bigger logo"},
      {"Context: the merchant picked the hero\n\nMake it taller", "Agent: Make it taller"},
      {"  Context: indented context\nSecond", "Agent: Second"},
      {"Context: one\n \nContext: two\n", "Agent: AI change"},
      {"", "Agent: AI change"},
      {"Contexts: not a context line", "Agent: Contexts: not a context line"},
      {multi + "\nrest", "Agent: " + cut},
      {"Fix it\r\nmore", "Agent: Fix it"},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_message(c.request), c.message) << c.request;
}

// A path is listed when its entry differs between the snapshots. That covers paths added now
// (new.liquid, Zeta.liquid), paths gone from now (reverted.liquid, back to its committed state),
// changed paths (edited.liquid) and paths now deleted (deleted-now.liquid). Equal entries,
// including a file deleted in both, are left out. Byte order puts the uppercase Z before every
// lowercase name.
TEST(CheckpointPaths, DifferencesEitherWaySortedByBytes) {
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  // Each entry maps a path to a 40-character content id, or to nullopt for a deleted file.
  git::ChangedFiles before{{"kept.liquid", a}, {"edited.liquid", a}, {"gone-both.liquid", std::nullopt},
                           {"reverted.liquid", a}, {"deleted-now.liquid", a}};
  git::ChangedFiles now{{"kept.liquid", a},           {"edited.liquid", b},
                        {"gone-both.liquid", std::nullopt}, {"deleted-now.liquid", std::nullopt},
                        {"Zeta.liquid", b},           {"new.liquid", b}};
  EXPECT_EQ(paths_changed_since(before, now),
            (std::vector<std::string>{"Zeta.liquid", "deleted-now.liquid", "edited.liquid", "new.liquid",
                                      "reverted.liquid"}));
}

// Files are grouped by why. In the last case the name group comes first although it was passed
// last, followed by unreadable and then not a file. Within a group, paths are joined with ", " and
// the wording switches by count between it and them, that name and those names, and the file and
// the files.
TEST(CheckpointNote, NamesEachFileLeftOutWithWhy) {
  using Why = git::UnsavedFile::Why;
  // Built with only a path, a file's why is Name, which the stderr check below relies on.
  const git::UnsavedFile name{"sections/.git./a.txt"}, other_name{"snippets/GIT~1"};
  const git::UnsavedFile price{"snippets/price.liquid", Why::Unreadable, "permission denied"};
  const git::UnsavedFile broken{"assets/photo.jpg", Why::Unreadable, "input/output error"};
  const git::UnsavedFile pipe{"sections/pipe.liquid", Why::NotAFile, "a named pipe"};
  const git::UnsavedFile socket{"assets/live.css", Why::NotAFile, "a socket"};
  struct Case {
    std::vector<git::UnsavedFile> files;
    std::string note;
  };
  const Case cases[] = {
      {{name},
       "Couldn't save sections/.git./a.txt in the project's history: git can't hold that name. Rename or delete it "
       "to keep it with the theme."},
      {{name, other_name},
       "Couldn't save sections/.git./a.txt, snippets/GIT~1 in the project's history: git can't hold those names. "
       "Rename or delete them to keep them with the theme."},
      {{price},
       "Couldn't read snippets/price.liquid (permission denied), so it was left out of the history: make it "
       "readable to keep it with the theme."},
      {{price, broken},
       "Couldn't read snippets/price.liquid (permission denied), assets/photo.jpg (input/output error), so they "
       "were left out of the history: make them readable to keep them with the theme."},
      {{pipe},
       "Couldn't read sections/pipe.liquid (it's a named pipe, not a file), so it was left out of the history: put "
       "the file back in its place to keep it with the theme."},
      {{pipe, socket},
       "Couldn't read sections/pipe.liquid (it's a named pipe, not a file), assets/live.css (it's a socket, not a "
       "file), so they were left out of the history: put the files back in their place to keep them with the "
       "theme."},
      {{pipe, price, name},
       "Couldn't save sections/.git./a.txt in the project's history: git can't hold that name. Rename or delete it "
       "to keep it with the theme. Couldn't read snippets/price.liquid (permission denied), so it was left out of "
       "the history: make it readable to keep it with the theme. Couldn't read sections/pipe.liquid (it's a named "
       "pipe, not a file), so it was left out of the history: put the file back in its place to keep it with the "
       "theme."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unsaved_note(c.files), c.note);
    // Standard error names each one with the same reason.
    ::testing::internal::CaptureStderr();
    log_unsaved(c.files);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    for (const git::UnsavedFile& file : c.files) {
      // The expected fragment for each file. Name entries are matched without the ", so it was
      // left out" tail that the other two reasons carry.
      const std::string why = file.why == Why::Name         ? "in the project's history: git can't hold that name"
                              : file.why == Why::Unreadable ? "(" + file.detail + ")"
                                                            : "(it's " + file.detail + ", not a file)";
      EXPECT_NE(logged.find(file.path + " " + why + (file.why == Why::Name ? "" : ", so it was left out")),
                std::string::npos)
          << logged;
    }
  }
}

// A named fixture over GitTest, which supplies repo, tmp_, commit, full_id, status and
// expect_fsck_clean.
class CheckpointRepo : public git::testing::GitTest {};

// The first call commits the uncommitted file with a fixed subject. The second finds a clean tree,
// succeeds, and leaves HEAD where it was.
TEST_F(CheckpointRepo, OutsideChangesCommittedOnceAndNothingWhenClean) {
  write_file(repo, "sections/a.liquid", "one\n");
  ASSERT_TRUE(save_outside_changes(repo).ok());
  EXPECT_EQ(git_line(repo, {"log", "-1", "--format=%s"}), "Changes made outside Quillmark");
  const std::string head = full_id("HEAD");
  ASSERT_TRUE(save_outside_changes(repo).ok());
  EXPECT_EQ(full_id("HEAD"), head);
  EXPECT_EQ(status(), "");
}

TEST_F(CheckpointRepo, CommitsOnlyWhatTheTurnChanged) {
  write_file(repo, "sections/a.liquid", "one\ntwo\nthree\n");
  write_file(repo, "sections/b.liquid", "b\n");
  write_file(repo, "snippets/old.liquid", "x\ny\n");
  commit("start");
  // Changed by the merchant before the turn, left alone by it.
  write_file(repo, "sections/b.liquid", "b changed before\n");
  // The snapshot taken before the turn holds only b.liquid, the merchant's own edit.
  auto before = changed_files(repo);
  ASSERT_TRUE(before.ok()) << before.error();
  ASSERT_EQ(before->size(), 1u);

  // What the turn wrote (b among them, though it ends as it began).
  const std::set<std::string> written = {"sections/a.liquid", "sections/b.liquid", "snippets/old.liquid",
                                         "templates/new.json"};

  // Nothing done yet: no commit.
  auto none = commit_ai_change(repo, "Anything", *before, written);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());

  write_file(repo, "sections/a.liquid", "one\n2\nthree\nfour\n");
  write_file(repo, "templates/new.json", "{}\n");
  std::filesystem::remove(repo / "snippets/old.liquid");
  // Written meanwhile by something else (a sync from the theme editor).
  write_file(repo, "config/settings_data.json", "{\"current\": {}}\n");
  // Only paths that are both in written and changed since the snapshot are committed. The Context
  // line is skipped when forming the subject.
  auto made = commit_ai_change(repo, "Context: picked\nTidy the page", *before, written);
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made->has_value());
  const Checkpoint& cp = **made;
  // The checkpoint's sha is the 7-character abbreviation of the new HEAD.
  EXPECT_EQ(cp.sha, git_line(repo, {"rev-parse", "--short=7", "HEAD"}));
  // Each file carries added and removed line counts, matching git's numstat. a.liquid changed two
  // to 2 and gained four (2 added, 1 removed), old.liquid lost both of its lines, and new.json
  // gained one.
  EXPECT_EQ(cp.files, (std::vector<turn::ChangedFile>{
                          {"sections/a.liquid", 2, 1}, {"snippets/old.liquid", 0, 2}, {"templates/new.json", 1, 0}}));
  EXPECT_EQ(git_out(repo, {"log", "-1", "--format=%B"}), "Agent: Tidy the page\n");
  EXPECT_EQ(git_out(repo, {"log", "-1", "--format=", "--numstat"}),
            "2\t1\tsections/a.liquid\n0\t2\tsnippets/old.liquid\n1\t0\ttemplates/new.json\n");
  // The merchant's own edit and the file the turn did not write stay uncommitted.
  EXPECT_EQ(status(), " M sections/b.liquid\n?? config/settings_data.json\n");
  // The commit leaves the repository's objects consistent.
  expect_fsck_clean();
}

// A plain folder without a repository makes commit_ai_change, changed_files and
// save_outside_changes each return an error.
TEST_F(CheckpointRepo, NotAWorkingFolderIsAnError) {
  const auto plain = tmp_ / "plain";
  std::filesystem::create_directories(plain);
  auto made = commit_ai_change(plain, "x", {}, {"x"});
  ASSERT_FALSE(made.ok());
  EXPECT_FALSE(changed_files(plain).ok());
  EXPECT_FALSE(save_outside_changes(plain).ok());
}

}  // namespace
}  // namespace quillmark::checkpoints
