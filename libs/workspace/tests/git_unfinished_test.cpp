// Git's own unfinished work in a project (a merge, rebase, cherry-pick,
// revert or `git am` stopped on a conflict, a bisect, conflicts a `git stash
// pop` left, a sparse checkout): every write is refused before anything is
// staged or written, with what git is doing and the way out, and git's state
// stays as git left it; once git is done, writes work again.
#include <cstdlib>
#include <functional>

#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using testing::git_line;
using testing::git_out;
using testing::read_file;
using testing::run_git;
using testing::write_file;
namespace stdfs = std::filesystem;

// Each test starts from two commits, Start and Page, with Page's id kept in page. The loops below
// call TearDown and SetUp again to get a fresh repository for each case.
class GitUnfinishedWork : public testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    ::setenv("GIT_EDITOR", "true", 1);
    // Silences git's advice text when a checkout detaches HEAD.
    git_out(repo, {"config", "advice.detachedHead", "false"});
    write_file(repo, "assets/base.css", "body { color: black; }\n");
    write_file(repo, "sections/header.liquid", "<header>\n");
    write_file(repo, "templates/page.json", "{}\n");
    commit("Start");
    write_file(repo, "templates/page.json", "{\"sections\": {}}\n");
    page = commit("Page");
  }

  // A git command of the merchant's that must work.
  void git(std::vector<std::string> args) {
    // Expects exit code 0 and prints git's output and errors on failure.
    testing::GitRun r = testing::run_git_as_merchant(repo, std::move(args));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }
  // One that stops on a conflict.
  void git_stops(std::vector<std::string> args) {
    testing::GitRun r = testing::run_git_as_merchant(repo, std::move(args));
    // Expects a non-zero exit, as git gives when it stops on a conflict.
    EXPECT_NE(r.code, 0) << r.out << r.err;
  }
  // A branch "dev" that made the stylesheet red while main made it blue.
  void diverge() { testing::diverge(repo, "dev", "assets/base.css", "body { color: red; }\n", "body { color: blue; }\n"); }
  // Reads git's view without letting `git status` refresh the index file.
  std::string quiet_git(std::vector<std::string> args) {
    // --no-optional-locks stops git status from rewriting the index with refreshed file data, so
    // reading git's view never changes the index snapshot the checks compare.
    args.insert(args.begin(), "--no-optional-locks");
    return git_out(repo, std::move(args));
  }

  // revert_job on this commit later puts templates/page.json back to "{}\n".
  std::string page;  // the commit that changed templates/page.json
};

// This is the shared middle of the refusals for git's in-progress operations. Its leading space
// joins it to the "git is in the middle of ..." start.
constexpr const char* kFinish = " in this project, so no change can be saved until it is finished: ";

// Builds the refusal for a stop whose command takes --continue and --abort. For example, ("a
// revert", "git revert") ends with "run `git revert --continue`) or stop it with `git revert
// --abort`, then try again."
std::string stopped(const std::string& what, const std::string& command) {
  return "git is in the middle of " + what + kFinish + "finish it with git (resolve the conflicts, `git add` each file and run `" +
         command + " --continue`) or stop it with `" + command + " --abort`, then try again.";
}

constexpr const char* kSparse =
    "This project is a sparse checkout, which Quillmark can't save changes in: run `git sparse-checkout disable`, "
    "then try again.";

// Each row brings git into one unfinished state. Every write job must then return the row's exact
// sentence and leave HEAD, the index, the stylesheet and git's marker untouched. After the row's
// way out, writes must work again.
TEST_F(GitUnfinishedWork, EveryWriteIsRefusedWithTheWayOutAndGitsStateStaysAsGitLeftIt) {
  struct Row {
    const char* name;
    std::function<void()> stop;  // brings git to the state
    std::string sentence;
    const char* left;  // what git keeps in .git for it; none when nullptr
    std::function<void()> way_out;  // the way out the sentence gives
    // Put in front of the next commit's expected name-status; it stays empty when the way out
    // leaves nothing staged.
    std::string resolved = "";  // what the way out left for the next commit ("git diff --name-status")
  };
  const std::vector<Row> rows = {
      {"a merge stopped on a conflict",
       [&] {
         diverge();
         // Both branches changed the stylesheet, so merging dev stops on a conflict with
         // MERGE_HEAD left behind.
         git_stops({"merge", "dev"});
       },
       "git is in the middle of a merge" + std::string(kFinish) +
           "finish it with git (resolve the conflicts and commit) or stop it with `git merge --abort`, then try again.",
       "MERGE_HEAD",
       [&] {
         write_file(repo, "assets/base.css", "body { color: purple; }\n");
         git({"add", "assets/base.css"});
         git({"commit", "-q", "--no-edit"});
       }},
      {"a merge with no conflict, stopped before its commit",
       [&] {
         git({"checkout", "-q", "-b", "dev"});
         write_file(repo, "snippets/dev.liquid", "dev\n");
         git({"add", "snippets/dev.liquid"});
         git({"commit", "-q", "-m", "Dev"});
         git({"checkout", "-q", "main"});
         // --no-commit with --no-ff leaves MERGE_HEAD without a conflict, so the sentence asks
         // only for a commit.
         git({"merge", "-q", "--no-commit", "--no-ff", "dev"});
       },
       "git is in the middle of a merge" + std::string(kFinish) +
           "finish it with git (`git commit`) or stop it with `git merge --abort`, then try again.",
       "MERGE_HEAD", [&] { git({"commit", "-q", "--no-edit"}); }},
      {"a rebase stopped at a commit to edit, with no conflict",
       [&] { git({"-c", "sequence.editor=sed -i 1s/^pick/edit/", "rebase", "-q", "-i", "HEAD~1"}); },
       "git is in the middle of a rebase" + std::string(kFinish) +
           "finish it with git (`git rebase --continue`) or stop it with `git rebase --abort`, then try again.",
       "rebase-merge", [&] { git({"rebase", "--continue"}); }},
      {"a stopped rebase",
       [&] {
         diverge();
         git({"checkout", "-q", "dev"});
         // Rebasing dev onto main conflicts in the stylesheet.
         git_stops({"rebase", "main"});
       },
       stopped("a rebase", "git rebase"), "rebase-merge", [&] { git({"rebase", "--abort"}); }},
      {"a stopped cherry-pick",
       [&] {
         diverge();
         git_stops({"cherry-pick", "dev"});
       },
       stopped("a cherry-pick", "git cherry-pick"), "CHERRY_PICK_HEAD", [&] { git({"cherry-pick", "--abort"}); }},
      {"a stopped revert",
       [&] {
         write_file(repo, "assets/base.css", "body { color: red; }\n");
         git({"commit", "-q", "-am", "Red"});
         write_file(repo, "assets/base.css", "body { color: blue; }\n");
         git({"commit", "-q", "-am", "Blue"});
         // Reverting Red conflicts because Blue changed the same line afterwards.
         git_stops({"revert", "HEAD~1"});
       },
       stopped("a revert", "git revert"), "REVERT_HEAD", [&] { git({"revert", "--abort"}); }},
      {"git am stopped on a conflict",
       [&] {
         diverge();
         const stdfs::path patches = tmp_ / "patches";
         // The patch for dev's tip is written outside the repository and then applied onto main,
         // where it conflicts and leaves rebase-apply.
         git({"format-patch", "-q", "-1", "dev", "-o", patches.string()});
         git_stops({"am", (patches / "0001-On-dev.patch").string()});
       },
       "git is in the middle of applying patches (`git am`)" + std::string(kFinish) +
           "finish it with git (apply the patch it stopped at, `git add` each file and run `git am --continue`) or "
           "stop it with `git am --abort`, then try again.",
       "rebase-apply", [&] { git({"am", "--abort"}); }},
      {"a rebase or git am git cannot tell apart",
       [&] { stdfs::create_directory(repo / ".git/rebase-apply"); },
       "git is in the middle of a rebase or `git am`" + std::string(kFinish) +
           "finish it with git (`git rebase --continue` or `git am --continue`) or stop it with `git rebase --abort` "
           "or `git am --abort`, then try again.",
       "rebase-apply", [&] { stdfs::remove(repo / ".git/rebase-apply"); }},
      {"a bisect",
       [&] { git({"bisect", "start"}); },
       "git is in the middle of a bisect" + std::string(kFinish) + "end it with `git bisect reset`, then try again.",
       "BISECT_LOG", [&] { git({"bisect", "reset"}); }},
      {"git stash pop stopped on a conflict",
       [&] {
         write_file(repo, "assets/base.css", "body { color: green; }\n");
         // The green edit is stashed and main then commits blue, so the pop conflicts. It leaves
         // unmerged index entries but no marker in .git, hence the nullptr.
         git({"stash", "-q"});
         write_file(repo, "assets/base.css", "body { color: blue; }\n");
         git({"commit", "-q", "-am", "Blue"});
         git_stops({"stash", "pop"});
       },
       "assets/base.css still has conflicts git left unresolved, so no change can be saved: resolve them and `git "
       "add` the file, then try again.",
       nullptr,
       [&] {
         write_file(repo, "assets/base.css", "body { color: teal; }\n");
         git({"add", "assets/base.css"});
       },
       "M\tassets/base.css\n"},
      {"git merge --squash stopped on conflicts in many files",
       [&] {
         git({"checkout", "-q", "-b", "dev"});
         // Both branches give seven files different content, so the squash merge conflicts in all
         // seven.
         for (char c = '1'; c <= '7'; ++c) write_file(repo, std::string("assets/a") + c + ".css", "dev\n");
         git({"add", "assets"});
         git({"commit", "-q", "-m", "Dev"});
         git({"checkout", "-q", "main"});
         for (char c = '1'; c <= '7'; ++c) write_file(repo, std::string("assets/a") + c + ".css", "main\n");
         git({"add", "assets"});
         git({"commit", "-q", "-m", "Main"});
         // A squash merge leaves SQUASH_MSG. The sentence names the first five conflicted files
         // and counts the other two as "2 more files".
         git_stops({"merge", "--squash", "dev"});
       },
       "assets/a1.css, assets/a2.css, assets/a3.css, assets/a4.css, assets/a5.css and 2 more files still have "
       "conflicts git left unresolved, so no change can be saved: resolve them and `git add` each file, then try "
       "again.",
       "SQUASH_MSG",
       [&] {
         for (char c = '1'; c <= '7'; ++c) write_file(repo, std::string("assets/a") + c + ".css", "both\n");
         git({"add", "assets"});
       },
       "M\tassets/a1.css\nM\tassets/a2.css\nM\tassets/a3.css\nM\tassets/a4.css\nM\tassets/a5.css\nM\tassets/a6.css\n"
       "M\tassets/a7.css\n"},
      {"a sparse checkout",
       [&] {
         // Sparse-checking out only assets removes the header from the worktree, and the assert
         // confirms the setup took effect.
         git({"sparse-checkout", "set", "assets"});
         ASSERT_FALSE(stdfs::exists(repo / "sections/header.liquid"));
       },
       kSparse, "info/sparse-checkout", [&] { git({"sparse-checkout", "disable"}); }},
      {"a sparse checkout set in the repository's own configuration, as older git does",
       [&] {
         // The older form sets core.sparseCheckout and writes the pattern file by hand, and
         // read-tree -mu then applies it to the worktree.
         git({"config", "core.sparseCheckout", "true"});
         write_file(repo, ".git/info/sparse-checkout", "/assets/\n");
         git({"read-tree", "-mu", "HEAD"});
         ASSERT_FALSE(stdfs::exists(repo / "sections/header.liquid"));
       },
       kSparse, "info/sparse-checkout", [&] { git({"sparse-checkout", "disable"}); }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Resetting here gives each row a fresh repository, including the first, which replaces the
    // one the fixture built.
    TearDown();
    SetUp();
    row.stop();
    // An ASSERT inside a row's lambda only leaves the lambda, so the fatal failure is checked here
    // to stop the test.
    if (::testing::Test::HasFatalFailure()) return;
    // These snapshots are taken before any write: HEAD, the raw index bytes, unmerged entries,
    // full status and the stylesheet.
    const std::string head = full_id("HEAD");
    const std::string index = read_file(repo / ".git/index");
    const std::string conflicts = quiet_git({"ls-files", "-u"});
    const std::string state = quiet_git({"status", "--porcelain", "--untracked-files=all"});
    const std::string stylesheet = read_file(repo / "assets/base.css");

    // Every write job, aimed at these two paths and the page commit, must return exactly the row's
    // sentence.
    for (const testing::Write& w : testing::every_write(repo, {"assets/base.css", "sections/header.liquid"}, page)) {
      SCOPED_TRACE(w.name);
      EXPECT_EQ(w.run(), row.sentence);
      EXPECT_EQ(full_id("HEAD"), head);
      // The index is compared as bytes without printing its contents on failure.
      EXPECT_TRUE(read_file(repo / ".git/index") == index) << "the index file changed";
      EXPECT_EQ(read_file(repo / "assets/base.css"), stylesheet);
      // A refused write may leave behind neither git's index lock nor the write marker.
      EXPECT_FALSE(stdfs::exists(repo / ".git/index.lock"));
      EXPECT_FALSE(stdfs::exists(repo / ".git/quillmark-writing"));
      if (row.left != nullptr) {
        EXPECT_TRUE(stdfs::exists(repo / ".git" / row.left));
      }
    }
    // The conflict list and status still match the snapshots, so the refusals neither staged nor
    // resolved anything.
    EXPECT_EQ(quiet_git({"ls-files", "-u"}), conflicts);
    EXPECT_EQ(quiet_git({"status", "--porcelain", "--untracked-files=all"}), state);
    // Reading history still works in every one of these states.
    auto log = log_job(repo, 10);
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_FALSE(log->empty());

    // Done with git: the next change is saved, and only it.
    row.way_out();
    // HEAD after the way out must be the parent of the next saved commit.
    const std::string finished = full_id("HEAD");
    write_file(repo, "snippets/new.liquid", "new\n");
    auto saved = commit_all_job(repo, "Changes made outside Quillmark");
    ASSERT_TRUE(saved.ok()) << saved.error();
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ(git_out(repo, {"rev-parse", "HEAD~1"}), finished + "\n");
    // The new commit holds exactly what the way out left staged plus the new snippet.
    EXPECT_EQ(git_out(repo, {"diff", "--name-status", "HEAD~1", "HEAD"}), row.resolved + "A\tsnippets/new.liquid\n");
    EXPECT_EQ(git_out(repo, {"ls-files", "-u"}), "");
    // The header is in HEAD even in the sparse rows, where it had been missing from the worktree.
    EXPECT_TRUE(git_out(repo, {"ls-tree", "-r", "--name-only", "HEAD"}).find("sections/header.liquid\n") !=
                std::string::npos);
    write_file(repo, "sections/header.liquid", "<header class=\"big\">\n");
    auto paths = commit_paths_job(repo, {"sections/header.liquid"}, "Agent: bigger");
    ASSERT_TRUE(paths.ok()) << paths.error();
    EXPECT_FALSE(paths->sha.empty());
    // Reverting the page commit puts page.json back to its Start content.
    auto undone = revert_job(repo, page);
    ASSERT_TRUE(undone.ok()) << undone.error();
    EXPECT_EQ(read_file(repo / "templates/page.json"), "{}\n");
    expect_fsck_clean();
  }
}

// A merge finished with git keeps both its parents under the commits that
// follow it, and MERGE_HEAD goes with git's own commit.
TEST_F(GitUnfinishedWork, AMergeFinishedWithGitKeepsBothParents) {
  diverge();
  const std::string blue = full_id("HEAD");
  git_stops({"merge", "dev"});
  // This edit is made while the merge is stopped. commit-all refuses it, and it stays in the
  // worktree until the merge is finished.
  write_file(repo, "sections/header.liquid", "<header class=\"big\">\n");
  ASSERT_FALSE(commit_all_job(repo, "Changes made outside Quillmark").ok());
  write_file(repo, "assets/base.css", "body { color: purple; }\n");
  git({"add", "assets/base.css"});
  git({"commit", "-q", "--no-edit"});
  const std::string merge = full_id("HEAD");
  auto saved = commit_all_job(repo, "Changes made outside Quillmark");
  ASSERT_TRUE(saved.ok()) << saved.error();
  // HEAD~1 is git's merge commit, with main's blue commit and dev's tip as parents; the saved
  // commit on top of it has only the merge as parent.
  EXPECT_EQ(git_line(repo, {"rev-list", "--parents", "-n1", "HEAD~1"}), merge + " " + blue + " " + full_id("dev"));
  EXPECT_EQ(git_line(repo, {"rev-list", "--parents", "-n1", "HEAD"}), full_id("HEAD") + " " + merge);
  // The header edit made during the stopped merge lands in the saved commit.
  EXPECT_EQ(git_out(repo, {"show", "HEAD:sections/header.liquid"}), "<header class=\"big\">\n");
  EXPECT_FALSE(stdfs::exists(repo / ".git/MERGE_HEAD"));
}

// A plain detached HEAD, a `git stash` and a clean index are no unfinished
// work: every write goes on.
TEST_F(GitUnfinishedWork, ADetachedHeadAndAStashAreNotRefused) {
  // Each case starts from a fresh repository.
  for (const char* how : {"detached", "stash"}) {
    SCOPED_TRACE(how);
    TearDown();
    SetUp();
    if (std::string(how) == "detached") {
      // Detaches HEAD at main's tip, so the commits that follow go to the detached HEAD and not to
      // main.
      git({"checkout", "-q", "--detach"});
    } else {
      write_file(repo, "assets/base.css", "body { color: green; }\n");
      // Stashing the green edit leaves a stash entry but no unfinished operation.
      git({"stash", "-q"});
    }
    write_file(repo, "sections/header.liquid", "<header class=\"big\">\n");
    auto all = commit_all_job(repo, "Changes made outside Quillmark");
    ASSERT_TRUE(all.ok()) << all.error();
    // Only the header is committed; in the stash case the stylesheet edit is in the stash, not the
    // worktree.
    EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "sections/header.liquid\n");
    write_file(repo, "sections/header.liquid", "<header class=\"bigger\">\n");
    auto paths = commit_paths_job(repo, {"sections/header.liquid"}, "Agent: bigger");
    ASSERT_TRUE(paths.ok()) << paths.error();
    auto undone = revert_job(repo, page);
    ASSERT_TRUE(undone.ok()) << undone.error();
    // Five commits: Start, Page, the commit-all, the path commit and the revert.
    EXPECT_EQ(git_line(repo, {"rev-list", "--count", "HEAD"}), "5");
    if (std::string(how) == "detached") {
      // A failing symbolic-ref shows HEAD is still detached, and main keeps its two commits.
      EXPECT_NE(run_git(repo, {"symbolic-ref", "-q", "HEAD"}).code, 0);
      EXPECT_EQ(git_line(repo, {"rev-list", "--count", "main"}), "2");
    } else {
      // The stash outlives the three writes and pops back to the green stylesheet.
      EXPECT_EQ(git_line(repo, {"stash", "list"}).empty(), false);
      git({"stash", "pop", "-q"});
      EXPECT_EQ(read_file(repo / "assets/base.css"), "body { color: green; }\n");
    }
  }
}

}  // namespace
}  // namespace quillmark::git
