// The last agent change with its bounded diff text, the changed files of the
// working folder, and the names of a folder of the first commit.
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using testing::git_line;
using testing::git_out;
using testing::GitTest;
using testing::write_file;
namespace stdfs = std::filesystem;

// Runs the job directly. A failure is recorded as a non-fatal test failure and also yields
// nullopt, so nullopt alone does not tell "no agent change" from an error.
std::optional<AgentChange> last_change(const Path& repo) {
  auto r = last_agent_change_job(repo);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : std::nullopt;
}

// Numbers each line, e.g. lines(2, "x ") gives "x 0\nx 1\n".
std::string lines(std::size_t count, const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += line + std::to_string(i) + "\n";
  return out;
}

TEST_F(GitTest, LastAgentChangeGivesTheRequestAndItsDiff) {
  auto none = last_agent_change_job(repo);
  ASSERT_FALSE(none.ok());  // no commits: libgit2's message
  EXPECT_FALSE(none.error().empty());

  write_file(repo, "sections/header.liquid", "a\nb\nc\nd\ne\n");
  // The NUL bytes make the file binary, so its diff section is a single "Binary files ... differ"
  // line.
  write_file(repo, "assets/logo.png", std::string("\x89PNG\0\0\0\1", 8));
  commit("Initial theme");
  // The only commit lacks the "Agent: " prefix, so there is no agent change.
  EXPECT_EQ(last_change(repo), std::nullopt);

  write_file(repo, "sections/header.liquid", "a\nb\nC\nd\ne\n");
  write_file(repo, "assets/logo.png", std::string("\x89PNG\0\0\0\2", 8));
  // A new file with no final newline gives a "-0,0" hunk followed by git's no-newline marker.
  write_file(repo, "snippets/no-newline.liquid", "x");
  commit("Agent: make the header blue");
  auto change = last_change(repo);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->subject, "make the header blue");
  EXPECT_FALSE(change->undone);
  EXPECT_EQ(change->diff,
            "--- assets/logo.png\n"
            "Binary files a/assets/logo.png and b/assets/logo.png differ\n"
            "--- sections/header.liquid\n"
            "@@ -2,3 +2,3 @@ a\n"
            " b\n"
            "-c\n"
            "+C\n"
            " d\n"
            "--- snippets/no-newline.liquid\n"
            "@@ -0,0 +1 @@\n"
            "+x\n"
            "\\ No newline at end of file\n");
  // `git` sees the same hunk with one line of context.
  EXPECT_NE(git_out(repo, {"diff", "-U1", "HEAD~1", "HEAD", "--", "sections/header.liquid"})
                .find("@@ -2,3 +2,3 @@ a\n b\n-c\n+C\n d\n"),
            std::string::npos);

  // Undone by the module's revert: the request, no diff.
  ASSERT_TRUE(revert_job(repo, full_id("HEAD")).ok());
  // The newest commit is now the revert; it is reported as the original request, marked undone,
  // with an empty diff.
  EXPECT_EQ(last_change(repo), (AgentChange{"make the header blue", "", true}));

  // The undo undone: the change is in effect again, with the same diff.
  const std::string diff_before = change->diff;
  // Reverting the revert puts the change back in effect.
  ASSERT_TRUE(revert_job(repo, full_id("HEAD")).ok());
  EXPECT_EQ(last_change(repo), (AgentChange{"make the header blue", diff_before, false}));
}

// From the newest commit back: five notes commits, the revert, the outside change, then the agent
// commit, which makes it exactly the 8th.
TEST_F(GitTest, LastAgentChangeLooksAtEightCommitsAndSkipsOtherReverts) {
  write_file(repo, "a.txt", "0\n");
  commit("Initial theme");
  write_file(repo, "a.txt", "1\n");
  commit("Agent: Agent: first request");
  write_file(repo, "b.txt", "b\n");
  const std::string other = commit("Changes made outside Quillmark");
  // This revert undoes a commit that carries no "Agent: " prefix, so the walk does not stop at it.
  ASSERT_TRUE(revert_job(repo, other).ok());  // a revert of no agent commit: walk goes on
  for (int i = 0; i < 5; ++i) {
    write_file(repo, "c.txt", std::to_string(i) + "\n");
    commit("Updated store notes");
  }
  // The agent commit is the 8th newest.
  auto eighth = last_change(repo);
  ASSERT_TRUE(eighth.has_value());
  // For a change still in effect, only the first "Agent: " is removed from the subject.
  EXPECT_EQ(eighth->subject, "Agent: first request");  // one prefix cut
  EXPECT_EQ(eighth->diff, "--- a.txt\n@@ -1 +1 @@\n-0\n+1\n");

  write_file(repo, "c.txt", "ninth\n");
  // A ninth commit pushes the agent commit out of the eight looked at, so nothing is found.
  commit("Before push: Dawn");
  EXPECT_EQ(last_change(repo), std::nullopt);
}

TEST_F(GitTest, LastAgentChangeUndoneSubjectDropsEveryAgentPrefix) {
  write_file(repo, "a.txt", "0\n");
  commit("Initial theme");
  write_file(repo, "a.txt", "1\n");
  const std::string agent = commit("Agent: Agent: twice");
  ASSERT_TRUE(revert_job(repo, agent).ok());
  // For an undone change, every "Agent: " prefix is stripped, unlike the single cut for a change
  // in effect.
  EXPECT_EQ(last_change(repo), (AgentChange{"twice", "", true}));
}

TEST_F(GitTest, LastAgentChangeLeavesOutOwnFilesAndOtherLocales) {
  write_file(repo, "a.txt", "0\n");
  commit("Initial theme");
  write_file(repo, ".quillmark/notes.json", "[]\n");
  write_file(repo, "locales/fr.json", "{}\n");
  write_file(repo, "locales/de.schema.json", "{}\n");
  commit("Agent: notes and French");
  // Every changed path is left out here, so the change is reported with an empty diff rather than
  // not at all.
  EXPECT_EQ(last_change(repo), (AgentChange{"notes and French", "", false}));

  write_file(repo, "locales/en.default.json", "{}\n");
  write_file(repo, "locales/en.default.schema.json", "{}\n");
  write_file(repo, "locales/es.json", "{}\n");
  commit("Agent: English");
  // Of the locale files, only the en.default ones appear; es.json is dropped just like fr.json.
  EXPECT_EQ(last_change(repo)->diff,
            "--- locales/en.default.json\n@@ -0,0 +1 @@\n+{}\n"
            "--- locales/en.default.schema.json\n@@ -0,0 +1 @@\n+{}\n");
}

TEST_F(GitTest, DiffTextIsBoundedInCharactersPerFileAndInAll) {
  // A root agent commit is diffed against nothing. Two-byte characters show
  // that the limits count characters, not bytes.
  write_file(repo, "big.txt", lines(200, "ééééé line "));
  commit("Agent: one big file");
  auto one = last_change(repo);
  ASSERT_TRUE(one.has_value());
  const std::string head = "--- big.txt\n@@ -0,0 +1,200 @@\n+ééééé line 0\n";
  EXPECT_TRUE(one->diff.starts_with(head)) << one->diff.substr(0, 80);
  EXPECT_TRUE(one->diff.ends_with("\n\u2026 (more changes in this file)\n"));
  // The "--- big.txt\n" line falls outside the cut. The body is cut at 2500 characters, and the
  // marker "\n… (more changes in this file)\n" adds 31 characters, counting the ellipsis as one.
  EXPECT_EQ(text::char_count(one->diff), std::string("--- big.txt\n").size() + 2500 + 31);

  // Three files of about 4000 characters each: two cut sections fit, the
  // third would pass 7000.
  write_file(repo, "f1.txt", lines(300, "first file "));
  write_file(repo, "f2.txt", lines(300, "second file "));
  write_file(repo, "f3.txt", lines(300, "third file "));
  commit("Agent: three files");
  auto three = last_change(repo);
  ASSERT_TRUE(three.has_value());
  EXPECT_NE(three->diff.find("--- f1.txt\n"), std::string::npos);
  EXPECT_NE(three->diff.find("--- f2.txt\n"), std::string::npos);
  EXPECT_EQ(three->diff.find("--- f3.txt\n"), std::string::npos);
  EXPECT_TRUE(three->diff.ends_with("(more changes in this file)\n\u2026 (more files changed)\n"));
  // The 23 extra characters are the final "… (more files changed)\n" line.
  EXPECT_LE(text::char_count(three->diff), 7000u + 23u);
}

// Deleted paths and the directory symlink have no blob id. Ignored debug.log is absent, and c.txt,
// though staged, hashes to its later working copy.
TEST_F(GitTest, ChangedFilesListsEveryDifferenceWithBlobIds) {
  write_file(repo, "a.txt", "a\n");
  write_file(repo, "b.txt", "b\n");
  write_file(repo, "c.txt", "c\n");
  write_file(repo, ".gitignore", "*.log\n");
  commit("Initial theme");
  EXPECT_TRUE(changed_files_job(repo)->empty());

  write_file(repo, "a.txt", "edited\n");
  stdfs::remove(repo / "b.txt");
  write_file(repo, "new/deeper/file.liquid", "new\n");
  write_file(repo, "debug.log", "ignored\n");
  write_file(repo, "c.txt", "staged\n");
  git_out(repo, {"add", "c.txt"});
  write_file(repo, "c.txt", "staged then edited\n");
  stdfs::create_directories(repo / "target-dir");
  // target-dir stays empty, and git does not list empty folders, so only the link shows as
  // changed.
  stdfs::create_directory_symlink("target-dir", repo / "dir-link");

  auto changed = changed_files_job(repo);
  ASSERT_TRUE(changed.ok()) << changed.error();
  auto hash = [&](const std::string& p) {
    // --no-filters hashes the working file exactly as it is on disk.
    return std::optional<std::string>(git_line(repo, {"hash-object", "--no-filters", p}));
  };
  const ChangedFiles expected = {
      {"a.txt", hash("a.txt")},
      {"b.txt", std::nullopt},
      {"c.txt", hash("c.txt")},
      {"new/deeper/file.liquid", hash("new/deeper/file.liquid")},
      {"dir-link", std::nullopt},
  };
  EXPECT_EQ(*changed, expected);
  // `git status` names the same paths.
  std::set<std::string> from_git;
  std::istringstream st(status());
  // substr(3) drops the two status letters and the space before the path.
  for (std::string line; std::getline(st, line);) from_git.insert(line.substr(3));
  std::set<std::string> from_module;
  for (const auto& [path, blob] : *changed) from_module.insert(path);
  EXPECT_EQ(from_module, from_git);
}

// With no commits there is no first commit, so asking for names is an error.
TEST_F(GitTest, RootTreeNamesReadsTheFirstCommit) {
  auto none = root_tree_names_job(repo, "sections");
  ASSERT_FALSE(none.ok());
  EXPECT_FALSE(none.error().empty());

  write_file(repo, "sections/header.liquid", "h\n");
  write_file(repo, "sections/footer.liquid", "f\n");
  write_file(repo, "sections/main/product.liquid", "p\n");
  write_file(repo, "layout/theme.liquid", "t\n");
  commit("Initial theme");
  write_file(repo, "sections/added-later.liquid", "x\n");
  commit("Agent: add a section");

  auto names = root_tree_names_job(repo, "sections");
  ASSERT_TRUE(names.ok()) << names.error();
  // Names come sorted and include the subfolder "main". added-later.liquid is missing because it
  // is not in the first commit.
  EXPECT_EQ(*names, (std::vector<std::string>{"footer.liquid", "header.liquid", "main"}));
  // A folder absent from the first commit gives an empty list, not an error.
  EXPECT_EQ(*root_tree_names_job(repo, "templates"), std::vector<std::string>{});
  // A path that names a file rather than a folder is an error.
  auto file = root_tree_names_job(repo, "layout/theme.liquid");
  ASSERT_FALSE(file.ok());
  EXPECT_FALSE(file.error().empty());

  // A history that merged in another root: the root met last in the walk.
  const std::vector<std::string> who = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
  auto git_as = [&](std::vector<std::string> args) {
    args.insert(args.begin(), who.begin(), who.end());
    return testing::run_git(repo, args);
  };
  // An orphan branch with an emptied index starts a second, unrelated root commit.
  ASSERT_EQ(git_as({"checkout", "-q", "--orphan", "other"}).code, 0);
  ASSERT_EQ(git_as({"rm", "-rq", "--cached", "."}).code, 0);
  std::filesystem::remove_all(repo / "sections");
  write_file(repo, "sections/other.liquid", "o\n");
  ASSERT_EQ(git_as({"add", "sections/other.liquid"}).code, 0);
  // Older than the rest, so that every walk meets it last.
  ::setenv("GIT_COMMITTER_DATE", "2001-01-01T00:00:00Z", 1);
  ::setenv("GIT_AUTHOR_DATE", "2001-01-01T00:00:00Z", 1);
  const int committed = git_as({"commit", "-q", "-m", "other root"}).code;
  ::unsetenv("GIT_COMMITTER_DATE");
  ::unsetenv("GIT_AUTHOR_DATE");
  // The exit code is checked only after the environment has been restored, so a failed commit does
  // not leave the dates set for later tests.
  ASSERT_EQ(committed, 0);
  ASSERT_EQ(git_as({"checkout", "-q", "-f", "main"}).code, 0);
  // Merging unrelated histories leaves the repository with two root commits.
  ASSERT_EQ(git_as({"merge", "-q", "--allow-unrelated-histories", "-m", "merge", "other"}).code, 0);
  auto merged = root_tree_names_job(repo, "sections");
  ASSERT_TRUE(merged.ok()) << merged.error();
  // The root met last in the walk wins, so only the other root's folder is listed.
  EXPECT_EQ(*merged, std::vector<std::string>{"other.liquid"});
}

}  // namespace
}  // namespace quillmark::git
