// What a killed run leaves in a project (git's lock files, the atomic writer's
// temporary files) never blocks the next write and never enters the history;
// a lock another program holds now is refused and left alone. Checked with `git`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using testing::git_line;
using testing::git_out;
using testing::GitRun;
using testing::GitTest;
using testing::run_git;
using testing::write_file;
namespace stdfs = std::filesystem;

// Sets a file's modification time to `seconds` ago (before this test process
// started when it is large enough).
void set_mtime_ago(const stdfs::path& p, int seconds) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A lock file as a killed `git` (or libgit2) leaves it: partial content.
void make_lock(const stdfs::path& repo, const std::string& rel, int age_seconds) {
  write_file(repo, rel, "0000000000000000000000000000000000000000\n");
  if (age_seconds > 0) set_mtime_ago(repo / rel, age_seconds);
}

constexpr int kLongAgo = 3600;

// The project's writers, each run once on a repository with a commit to undo.
struct Writer {
  const char* name;
  std::function<Status(const stdfs::path&, const std::string& undo_id)> run;
};

std::vector<Writer> writers() {
  return {
      {"commit_all",
       [](const stdfs::path& repo, const std::string&) -> Status {
         auto r = commit_all_job(repo, "Changes made outside Quillmark");
         if (!r) return err(r.error());
         if (!r->has_value()) return err(std::string("nothing committed"));
         return {};
       }},
      {"commit_paths",
       [](const stdfs::path& repo, const std::string&) -> Status {
         auto r = commit_paths_job(repo, {"sections/header.liquid"}, "Agent: bigger header");
         if (!r) return err(r.error());
         return {};
       }},
      {"revert",
       [](const stdfs::path& repo, const std::string& undo_id) -> Status {
         auto r = revert_job(repo, undo_id);
         if (!r) return err(r.error());
         return {};
       }},
  };
}

// A project with two commits (the second one undoable) and an uncommitted edit
// of another file.
std::string prepare(const stdfs::path& repo) {
  EXPECT_TRUE(init_job(repo).ok());
  write_file(repo, "sections/header.liquid", "<h1>Shop</h1>\n");
  write_file(repo, "assets/base.css", "body { color: red; }\n");
  EXPECT_TRUE(commit_all_job(repo, "Initial theme").ok());
  write_file(repo, "assets/base.css", "body { color: blue; }\n");
  auto second = commit_all_job(repo, "Blue text");
  EXPECT_TRUE(second.ok() && second->has_value());
  write_file(repo, "sections/header.liquid", "<h1>Big Shop</h1>\n");
  return second.ok() && second->has_value() ? **second : std::string();
}

TEST_F(GitTest, LocksLeftByAKilledRunAreRemovedBeforeTheNextWrite) {
  for (const char* lock : {".git/index.lock", ".git/refs/heads/main.lock"}) {
    for (const Writer& writer : writers()) {
      SCOPED_TRACE(std::string(lock) + " / " + writer.name);
      const stdfs::path project = tmp_ / (std::string("p-") + writer.name + (lock[5] == 'i' ? "-i" : "-r"));
      const std::string undo_id = prepare(project);
      const std::string before = git_line(project, {"rev-parse", "HEAD"});
      make_lock(project, lock, kLongAgo);

      ::testing::internal::CaptureStderr();
      Status done = writer.run(project, undo_id);
      const std::string said = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(done.ok()) << done.error();

      EXPECT_FALSE(stdfs::exists(project / lock));
      EXPECT_NE(git_line(project, {"rev-parse", "HEAD"}), before);
      EXPECT_EQ(git_line(project, {"rev-parse", "HEAD~1"}), before);
      // One line with a bracketed tag names the lock that went.
      const std::size_t at = said.find((project / lock).string());
      ASSERT_NE(at, std::string::npos) << said;
      const std::size_t line_start = said.rfind('\n', at) == std::string::npos ? 0 : said.rfind('\n', at) + 1;
      EXPECT_EQ(said[line_start], '[') << said;
      GitRun fsck = run_git(project, {"fsck", "--strict", "--no-dangling"});
      EXPECT_EQ(fsck.code, 0) << fsck.out << fsck.err;
      // The merchant's own git works on the project again.
      GitRun by_hand = run_git(project, {"-c", "user.name=Ada", "-c", "user.email=ada@example.com", "commit",
                                         "--allow-empty", "-q", "-m", "by hand"});
      EXPECT_EQ(by_hand.code, 0) << by_hand.err;
    }
  }
}

TEST_F(GitTest, ALockAnotherProgramHoldsIsRefusedByNameAndLeftInPlace) {
  struct Case {
    const char* lock;
    int age_seconds;  // 0: made now, during this run
    bool held_open;   // a process of this user has the file open
  };
  const Case cases[] = {
      {".git/index.lock", 0, false},
      {".git/refs/heads/main.lock", 0, false},
      {".git/index.lock", kLongAgo, true},
      {".git/refs/heads/main.lock", kLongAgo, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const Writer& writer : writers()) {
      SCOPED_TRACE(std::string(c.lock) + " / " + writer.name + (c.held_open ? " / held open" : " / new"));
      const stdfs::path project = tmp_ / ("p" + std::to_string(n++));
      const std::string undo_id = prepare(project);
      const std::string before = git_line(project, {"rev-parse", "HEAD"});
      make_lock(project, c.lock, c.age_seconds);
      const std::string lock_bytes = testing::read_file(project / c.lock);
      int fd = -1;
      if (c.held_open) {
        fd = ::open((project / c.lock).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
      }

      Status done = writer.run(project, undo_id);
      if (fd >= 0) ::close(fd);
      ASSERT_FALSE(done.ok());
      EXPECT_NE(done.error().find((project / c.lock).string()), std::string::npos) << done.error();
      EXPECT_NE(done.error().find("Another program is using this project's history"), std::string::npos)
          << done.error();

      EXPECT_TRUE(stdfs::exists(project / c.lock));
      EXPECT_EQ(testing::read_file(project / c.lock), lock_bytes);
      EXPECT_EQ(git_line(project, {"rev-parse", "HEAD"}), before);
      // The working folder is as the merchant left it.
      EXPECT_EQ(testing::read_file(project / "sections/header.liquid"), "<h1>Big Shop</h1>\n");
    }
  }
}

TEST_F(GitTest, WriterTemporaryFilesNeverEnterTheHistoryAndEarlierRunsOnesGo) {
  // The project as an earlier run left it: its history made before this run
  // (by git itself here, so that this run's first write is the one below).
  const stdfs::path project = tmp_ / "earlier";
  stdfs::create_directories(project);
  const std::vector<std::string> as_ada = {"-c", "user.name=Ada", "-c", "user.email=ada@example.com"};
  git_out(project, {"init", "-q", "-b", "main"});
  write_file(project, "assets/base.css", "body { color: red; }\n");
  git_out(project, {"add", "-A"});
  std::vector<std::string> first = as_ada;
  first.insert(first.end(), {"commit", "-q", "-m", "Initial theme"});
  git_out(project, first);

  const std::string long_name(237, 'a');  // a temporary name cut short for a long target
  struct Leftover {
    std::string rel;
    int age_seconds;  // 0: made during this run (a writer still at work)
    bool gone;        // removed before the next write
  };
  const std::vector<Leftover> leftovers = {
      {"assets/.base.css.AbCd-_0123xy.tmp", kLongAgo, true},
      {".quillmark/.notes.json.ZZZZZZZZZZZZ.tmp", kLongAgo, true},
      {".brief.md.000000000000.tmp", kLongAgo, true},
      {"snippets/." + long_name + ".q1w2e3r4t5y6.tmp", kLongAgo, true},
      {"sections/.header.liquid.NowWriting12.tmp", 0, false},
  };
  for (const Leftover& l : leftovers) {
    write_file(project, l.rel, "half a copy of the file");
    if (l.age_seconds > 0) set_mtime_ago(project / l.rel, l.age_seconds);
  }
  // Look-alikes that are the merchant's own files: committed and kept.
  write_file(project, "assets/.backup.tmp", "mine");
  write_file(project, "assets/.base.css.short.tmp", "mine too");
  set_mtime_ago(project / "assets/.backup.tmp", kLongAgo);
  set_mtime_ago(project / "assets/.base.css.short.tmp", kLongAgo);
  // A link to a folder outside the project is not followed.
  const stdfs::path outside = tmp_ / "outside";
  write_file(outside, ".x.css.AAAAAAAAAAAA.tmp", "not the project's");
  set_mtime_ago(outside / ".x.css.AAAAAAAAAAAA.tmp", kLongAgo);
  stdfs::create_directory_symlink(outside, project / "linked");
  write_file(project, "assets/base.css", "body { color: blue; }\n");

  auto outside_changes = commit_all_job(project, "Changes made outside Quillmark");
  ASSERT_TRUE(outside_changes.ok()) << outside_changes.error();
  ASSERT_TRUE(outside_changes->has_value());

  const std::string tree = git_out(project, {"ls-tree", "-r", "--name-only", "HEAD"});
  for (const Leftover& l : leftovers) {
    SCOPED_TRACE(l.rel);
    EXPECT_EQ(tree.find(stdfs::path(l.rel).filename().string()), std::string::npos) << tree;
    EXPECT_EQ(stdfs::exists(project / l.rel), !l.gone);
  }
  EXPECT_NE(tree.find("assets/.backup.tmp"), std::string::npos) << tree;
  EXPECT_NE(tree.find("assets/.base.css.short.tmp"), std::string::npos) << tree;
  EXPECT_TRUE(stdfs::exists(outside / ".x.css.AAAAAAAAAAAA.tmp"));
  // The pattern is kept out through .git/info/exclude, so the merchant's own
  // git leaves the file of the writer at work alone too.
  EXPECT_EQ(git_line(project, {"check-ignore", "sections/.header.liquid.NowWriting12.tmp"}),
            "sections/.header.liquid.NowWriting12.tmp");
  EXPECT_EQ(run_git(project, {"check-ignore", "-q", "assets/.base.css.short.tmp"}).code, 1);
  EXPECT_EQ(git_out(project, {"status", "--porcelain", "--untracked-files=all", "--", "sections", "assets"}), "");

  // A temporary file that appears later in the run (a writer at work) is not
  // committed by the next write either.
  write_file(project, "assets/.base.css.LaterWriter0.tmp", "half");
  write_file(project, "assets/base.css", "body { color: green; }\n");
  auto again = commit_all_job(project, "Changes made outside Quillmark");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(git_out(project, {"show", "--name-only", "--format=", "HEAD"}), "assets/base.css\n");
}

}  // namespace
}  // namespace quillmark::git
