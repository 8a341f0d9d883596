// Repository jobs: init, commit of all changes, checkpoint commits with line
// counts, HEAD, file at a commit, the line-ending setting; checked with `git`.
#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using testing::git_line;
using testing::git_out;
using testing::GitTest;
using testing::read_file;
using testing::run_git;
using testing::write_file;
namespace stdfs = std::filesystem;

// The fixture has already initialised repo, so this checks the branch HEAD names and the local
// line-ending setting, then shows HEAD fails until a first commit exists.
TEST_F(GitTest, InitStartsOnMainAndFirstCommitIsAnEmptyRoot) {
  EXPECT_EQ(git_line(repo, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_line(repo, {"config", "--local", "core.autocrlf"}), "false");

  // With no commit yet, HEAD resolves to nothing, and the job reports a fixed error instead of an
  // empty id.
  auto head = head_commit_job(repo);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "no commits yet");

  // No file is written before this commit, so it records an empty tree, as the ls-tree check below
  // shows.
  const std::string first = commit("Initial theme");
  // The helper returns a seven-character short id, which must match the start of HEAD's full id.
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(full_id("HEAD").substr(0, 7), first);
  EXPECT_EQ(git_out(repo, {"ls-tree", "HEAD"}), "");
  // With no identity configured, author name and email fall back to fixed defaults.
  EXPECT_EQ(git_out(repo, {"log", "--format=%s|%an|%ae"}), "Initial theme|Quillmark|quillmark@localhost\n");
  // A commit-all with nothing changed still succeeds, but its value is an empty optional and HEAD
  // does not move.
  auto again = commit_all_job(repo, "again");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(*head_commit_job(repo), first);

  // Init again on the same folder opens it: the history stays.
  ASSERT_TRUE(init_job(repo).ok());
  EXPECT_EQ(*head_commit_job(repo), first);
  expect_fsck_clean();
}

// Init creates every missing parent of a nested path. A plain folder is refused with libgit2's own
// "could not find repository" text passed through, not a fixed message.
TEST_F(GitTest, InitCreatesMissingFoldersAndNonRepositoryFailsWithLibgit2Text) {
  const stdfs::path deep = tmp_ / "a/b/c";
  ASSERT_TRUE(init_job(deep).ok());
  EXPECT_TRUE(stdfs::is_directory(deep / ".git"));

  stdfs::create_directories(tmp_ / "plain");
  auto r = commit_all_job(tmp_ / "plain", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("could not find repository"), std::string::npos) << r.error();
  // Opening never searches parent folders: a sub-folder of a repository is not one.
  stdfs::create_directories(repo / "sections");
  // The sub-folder sits inside a repository, yet the job still fails, so every job must be given
  // the repository's root folder itself.
  EXPECT_FALSE(head_commit_job(repo / "sections").ok());
}

// A local identity is used for both author and committer. The message is stored byte for byte,
// with no trailing newline added and no encoding header.
TEST_F(GitTest, UsesConfiguredIdentityAndKeepsTheMessageAsGiven) {
  git_out(repo, {"config", "user.name", "Ada Merchant"});
  git_out(repo, {"config", "user.email", "ada@example.com"});
  write_file(repo, "a.txt", "a\n");
  commit("Subject line\n\nBody without final newline");
  EXPECT_EQ(git_out(repo, {"log", "-1", "--format=%an <%ae>|%cn"}), "Ada Merchant <ada@example.com>|Ada Merchant\n");
  // cat-file prints the raw commit object, whose message follows the first blank line, so the
  // ending check sees exactly what was stored.
  const std::string raw = git_out(repo, {"cat-file", "commit", "HEAD"});
  EXPECT_TRUE(raw.ends_with("\n\nSubject line\n\nBody without final newline")) << raw;
  EXPECT_EQ(raw.find("encoding"), std::string::npos);
}

// A single commit-all picks up additions in new folders, edits, deletions and renames, while files
// matched by .gitignore stay out.
TEST_F(GitTest, CommitAllRecordsAddsEditsDeletesAndRenames) {
  write_file(repo, "layout/theme.liquid", "<html>\n</html>\n");
  write_file(repo, "sections/header.liquid", "header\n");
  write_file(repo, "sections/footer.liquid", "footer\nline 2\n");
  write_file(repo, ".quillmark/notes.json", "[]\n");
  write_file(repo, ".gitignore", "*.log\n");
  write_file(repo, "debug.log", "ignored\n");
  commit("Initial theme");
  // debug.log is missing because *.log is ignored, while .gitignore itself and the files in the
  // dot-folder are tracked.
  EXPECT_EQ(git_out(repo, {"ls-files"}),
            ".gitignore\n.quillmark/notes.json\nlayout/theme.liquid\nsections/footer.liquid\nsections/header.liquid\n");

  write_file(repo, "layout/theme.liquid", "<html lang=\"en\">\n</html>\n");  // modified
  stdfs::remove(repo / "sections/header.liquid");                          // deleted
  stdfs::rename(repo / "sections/footer.liquid", repo / "sections/site-footer.liquid");  // renamed
  write_file(repo, "snippets/new/card.liquid", "card\n");                 // added in new folders
  const std::string second = commit("Changes made outside Quillmark");
  // --no-renames makes git report the rename as a delete of footer.liquid plus an add of
  // site-footer.liquid, so the expected list does not depend on rename detection.
  EXPECT_EQ(git_out(repo, {"show", "--name-status", "--format=%s", "--no-renames", "HEAD"}),
            "Changes made outside Quillmark\n\n"
            "M\tlayout/theme.liquid\n"
            "D\tsections/footer.liquid\n"
            "D\tsections/header.liquid\n"
            "A\tsections/site-footer.liquid\n"
            "A\tsnippets/new/card.liquid\n");
  // An empty status shows the commit took every change and left nothing unstaged.
  EXPECT_EQ(status(), "");
  // log lists the newest commit first, so its leading seven characters equal the short id
  // returned.
  EXPECT_EQ(git_out(repo, {"log", "--format=%h %s"}).substr(0, 7), second);

  // Only an ignored file changed: nothing to commit.
  write_file(repo, "debug.log", "more\n");
  // A change to an ignored file alone counts as nothing: the job succeeds with an empty optional
  // and the commit count stays at 2.
  auto none = commit_all_job(repo, "nothing");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(git_out(repo, {"rev-list", "--count", "HEAD"}), "2\n");
  expect_fsck_clean();
}

// A folder with its own .git is left out of commit-all, so its files are not recorded and git
// status shows it as untracked.
TEST_F(GitTest, CommitAllLeavesOutAFolderThatIsARepositoryOfItsOwn) {
  write_file(repo, "a.txt", "a\n");
  commit("Initial theme");
  ASSERT_TRUE(init_job(repo / "vendor/tool").ok());
  write_file(repo, "vendor/tool/readme.md", "nested\n");
  write_file(repo, "a.txt", "b\n");
  commit("Changes made outside Quillmark");
  EXPECT_EQ(git_out(repo, {"ls-files"}), "a.txt\n");
  EXPECT_EQ(status(), "?? vendor/tool/\n");
  expect_fsck_clean();
}

// Only the listed paths are staged. The result gives each file's added and deleted line counts,
// sorted by path.
TEST_F(GitTest, CommitPathsCommitsOnlyTheGivenPathsWithLineCounts) {
  write_file(repo, "sections/a.liquid", "1\n2\n3\n");
  write_file(repo, "sections/b.liquid", "x\n");
  write_file(repo, "gone.txt", "g1\ng2\ng3\ng4\n");
  write_file(repo, ".gitignore", "ignored/\n");
  commit("Initial theme");

  write_file(repo, "sections/a.liquid", "1\nTWO\n3\n4\n");
  // Changed but not listed; a new size, so `git status` sees the change even
  // within the second the index was written in.
  write_file(repo, "sections/b.liquid", "yy\n");
  stdfs::remove(repo / "gone.txt");
  // The path is ignored, but it is listed by name below, so it is still committed.
  write_file(repo, "ignored/forced.txt", "f\n");
  // These bytes include NULs, so the file counts as binary: zero lines either way, and git's
  // numstat shows "-".
  write_file(repo, "assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // "assets" names a folder already covered by its listed file, and the result holds no entry for
  // the folder itself.
  auto r = commit_paths_job(repo, {"sections/a.liquid", "gone.txt", "ignored/forced.txt", "assets/logo.png",
                                   "assets"},
                            "Agent: make the header blue");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->sha.size(), 7u);
  EXPECT_EQ(full_id("HEAD").substr(0, 7), r->sha);
  // Worked counts: a.liquid went from 1,2,3 to 1,TWO,3,4, so 2 lines are added (TWO and 4) and 1
  // is deleted (2). gone.txt loses all 4 of its lines, and the forced ignored file adds 1.
  const std::vector<FileStat> expected = {
      {"assets/logo.png", 0, 0},
      {"gone.txt", 0, 4},
      {"ignored/forced.txt", 1, 0},
      {"sections/a.liquid", 2, 1},
  };
  EXPECT_EQ(r->files, expected);
  // `git` agrees on the counts and leaves the unlisted edit uncommitted.
  EXPECT_EQ(git_out(repo, {"diff", "--numstat", "HEAD~1", "HEAD"}),
            "-\t-\tassets/logo.png\n0\t4\tgone.txt\n1\t0\tignored/forced.txt\n2\t1\tsections/a.liquid\n");
  // b.liquid was edited but not listed, so it is left modified and unstaged.
  EXPECT_EQ(git_out(repo, {"status", "--porcelain"}), " M sections/b.liquid\n");
  EXPECT_EQ(git_out(repo, {"log", "-1", "--format=%s"}), "Agent: make the header blue\n");

  // An empty list still makes a commit, with HEAD's tree and no file counts.
  auto empty = commit_paths_job(repo, {}, "Agent: AI change");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(full_id("HEAD^{tree}"), full_id("HEAD~1^{tree}"));
  expect_fsck_clean();
}

// One bad path fails the whole job with "invalid path " plus that path, even beside the valid
// a.txt. HEAD and the index file stay unchanged.
TEST_F(GitTest, CommitPathsRefusesUnsafePathsBeforeWritingAnything) {
  write_file(repo, "a.txt", "a\n");
  const std::string first = commit("Initial theme");
  write_file(repo, "a.txt", "changed\n");
  // The index's raw bytes are kept, so any rewrite of it shows up, even one with the same entries.
  const std::string index_before = read_file(repo / ".git/index");
  // The refused forms are a parent step, a leading dash, a doubled slash, a dot step, an absolute
  // path, a colon, an embedded NUL (length 3 keeps it) and a 512-character name.
  for (const std::string& bad : {std::string("../x"), std::string("-rf"), std::string("a//b"), std::string("a/./b"),
                                 std::string("/etc/passwd"), std::string("a:b"), std::string("a\0b", 3),
                                 std::string(512, 'a')}) {
    auto r = commit_paths_job(repo, {"a.txt", bad}, "Agent: x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid path " + bad);
  }
  EXPECT_EQ(*head_commit_job(repo), first);
  EXPECT_EQ(read_file(repo / ".git/index"), index_before);
  // The worktree edit to a.txt survives every refusal, still unstaged.
  EXPECT_EQ(git_out(repo, {"status", "--porcelain"}), " M a.txt\n");
}

// A listed path that runs through a symlinked folder is dropped without error, so only a.txt is
// committed, with one line added and one deleted.
TEST_F(GitTest, CommitPathsNeverReadsThroughALinkedFolder) {
  write_file(repo, "a.txt", "a\n");
  commit("Initial theme");
  write_file(tmp_, "outside/secret.txt", "secret\n");
  std::filesystem::create_directory_symlink(tmp_ / "outside", repo / "linked");
  write_file(repo, "a.txt", "b\n");
  auto r = commit_paths_job(repo, {"a.txt", "linked/secret.txt"}, "Agent: x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->files, (std::vector<FileStat>{{"a.txt", 1, 1}}));
  EXPECT_EQ(git_out(repo, {"ls-files"}), "a.txt\n");
  expect_fsck_clean();
}

// With no parent commit, every line of each listed file counts as added, and a backslash in a file
// name is reported as a forward slash.
TEST_F(GitTest, CommitPathsRootCommitCountsEveryFileAndReportsBackslashAsSlash) {
  write_file(repo, "one.txt", "1\n2\n");
  write_file(repo, "dir\\two.txt", "x\n");
  auto r = commit_paths_job(repo, {"one.txt", "dir\\two.txt"}, "Agent: first");
  ASSERT_TRUE(r.ok()) << r.error();
  // one.txt has two lines, so it counts 2,0, and the one-line backslash file counts 1,0. Sorting
  // puts dir/two.txt first.
  const std::vector<FileStat> expected = {{"dir/two.txt", 1, 0}, {"one.txt", 2, 0}};
  EXPECT_EQ(r->files, expected);
  // Exactly one commit exists, so the job made a root commit.
  EXPECT_EQ(git_out(repo, {"rev-list", "--count", "HEAD"}), "1\n");
}

// Reads a file's content at a given commit id. It returns nullopt when the path is absent at that
// commit and an error when the id or path is refused.
TEST_F(GitTest, FileAtCommit) {
  write_file(repo, "sections/a.liquid", "old\n");
  const std::string first = commit("Initial theme");
  write_file(repo, "sections/a.liquid", "new\n");
  // The two bytes here are not valid UTF-8, and reading them back gives one U+FFFD for each.
  write_file(repo, "bad.txt", std::string("ok \xff\xfe end"));
  const std::string second = commit("second");

  EXPECT_EQ(*file_at_commit_job(repo, first, "sections/a.liquid"), std::optional<std::string>("old\n"));
  // A full 40-character id works as well as the short one.
  EXPECT_EQ(*file_at_commit_job(repo, full_id("HEAD"), "sections/a.liquid"), std::optional<std::string>("new\n"));
  EXPECT_EQ(*file_at_commit_job(repo, second, "bad.txt"), std::optional<std::string>("ok \uFFFD\uFFFD end"));
  // Not there at that commit.
  EXPECT_EQ(*file_at_commit_job(repo, first, "bad.txt"), std::nullopt);
  EXPECT_EQ(*file_at_commit_job(repo, first, "missing/x.liquid"), std::nullopt);
  // A folder is no file: libgit2's message.
  auto folder = file_at_commit_job(repo, first, "sections");
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error(), "invalid file");
  EXPECT_FALSE(folder.error().empty());
  // An id that names nothing: libgit2's message.
  auto unknown = file_at_commit_job(repo, std::string(40, 'e'), "sections/a.liquid");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error(), "invalid file");

  // Refused before the repository is opened (the folder is not even one).
  for (const auto& [rev, path] : std::vector<std::pair<std::string, std::string>>{
           {"abc", "sections/a.liquid"},
           {"HEAD", "sections/a.liquid"},
           {"main", "sections/a.liquid"},
           {first, "/etc/passwd"},
           {first, "../x"},
           {first, "-rf"},
           {first, "a:b"},
           {first, std::string("a\0b", 3)},
           {first, std::string(512, 'a')}}) {
    auto r = file_at_commit_job(tmp_ / "nowhere", rev, path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid file");
  }
}

// After each job opens the repository, the local core.autocrlf is checked. true is left alone,
// while "input" is not a boolean and is rewritten to false.
TEST_F(GitTest, AutocrlfIsSetOnlyInTheLocalFileWhenNotABoolean) {
  write_file(repo, "a.txt", "a\n");
  commit("first");
  git_out(repo, {"config", "--local", "core.autocrlf", "true"});
  ASSERT_TRUE(head_commit_job(repo).ok());
  EXPECT_EQ(git_line(repo, {"config", "--local", "core.autocrlf"}), "true");

  git_out(repo, {"config", "--local", "core.autocrlf", "input"});
  ASSERT_TRUE(head_commit_job(repo).ok());
  EXPECT_EQ(git_line(repo, {"config", "--local", "core.autocrlf"}), "false");

  // Set only in the user's configuration: false is written locally, and the
  // user's file is left alone.
  const stdfs::path home = testing::make_temp_dir("home");
  write_file(home, ".gitconfig", "[core]\n\tautocrlf = true\n");
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
  git_out(repo, {"config", "--local", "--unset", "core.autocrlf"});
  const auto job = head_commit_job(repo);
  // The search path goes back to HOME before any assertion, so a failing check cannot leave later
  // tests reading the temporary config.
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, std::getenv("HOME"));
  ASSERT_TRUE(job.ok());
  // With only the global value set to true, the job writes false locally and leaves the global
  // file untouched.
  EXPECT_EQ(git_line(repo, {"config", "--local", "core.autocrlf"}), "false");
  EXPECT_EQ(read_file(home / ".gitconfig"), "[core]\n\tautocrlf = true\n");
  stdfs::remove_all(home);
}

// A bare repository has no working folder, so both the path commit and the changed-files listing
// fail with the same fixed message.
TEST_F(GitTest, BareRepositoryIsNotAWorkingFolder) {
  const stdfs::path bare = tmp_ / "bare.git";
  ASSERT_EQ(run_git(tmp_, {"init", "--bare", "-q", bare.string()}).code, 0);
  auto r = commit_paths_job(bare, {"a.txt"}, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a working folder");
  auto c = changed_files_job(bare);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "not a working folder");
}

}  // namespace
}  // namespace quillmark::git
