// What a killed run leaves in a project (git's lock files, the atomic writer's
// temporary files) never blocks the next write and never enters the history;
// a lock another program holds now is refused and left alone. Checked with `git`.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <optional>

#include "base/atomic_file.hpp"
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

// Waits until `file` exists, watching its folder (which must exist) rather
// than looking again and again; false when `bound` passed first.
bool wait_for_file(const stdfs::path& file, std::chrono::milliseconds bound) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  // Watched first, then looked for: a file made in between is seen either way.
  if (::inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    ::close(watch);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool seen = false;
  while (!(seen = stdfs::exists(file))) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  return seen;
}

constexpr std::chrono::seconds kBound{30};

// The note a write of this program keeps while it runs, as a write of a
// process that is gone would have left it: this process's id with another
// start time (so another process of the same id).
std::string dead_writers_note() {
  std::string note = writing_note_text();
  const std::size_t start = note.find("start ");
  const std::size_t end = note.find('\n', start);
  return note.replace(start, end - start, "start 1");
}

TEST_F(GitTest, ALockNoKilledWriteOfThisProgramLeftIsRefusedByNameAndLeftInPlace) {
  enum class Note { None, Running, DeadAfterLock };
  struct Case {
    const char* lock;
    int age_seconds;  // 0: made now, during this run
    bool held_open;   // a process of this user has the file open
    Note note;        // the writing note beside it
  };
  const Case cases[] = {
      // Left by an earlier version, or by the merchant's own git killed earlier.
      {".git/index.lock", kLongAgo, false, Note::None},
      {".git/refs/heads/main.lock", kLongAgo, false, Note::None},
      {".git/index.lock", 0, false, Note::None},
      {".git/refs/heads/main.lock", 0, false, Note::None},
      {".git/index.lock", kLongAgo, true, Note::None},
      // The note's writer still runs.
      {".git/index.lock", 0, false, Note::Running},
      // The writer is gone, but the lock was there before its write began.
      {".git/refs/heads/main.lock", kLongAgo, false, Note::DeadAfterLock},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const Writer& writer : writers()) {
      SCOPED_TRACE(std::string(c.lock) + " / " + writer.name + " / case " + std::to_string(n));
      const stdfs::path project = tmp_ / ("p" + std::to_string(n++));
      const std::string undo_id = prepare(project);
      const std::string before = git_line(project, {"rev-parse", "HEAD"});
      if (c.note == Note::Running) {
        write_file(project, ".git/quillmark-writing", writing_note_text());
        set_mtime_ago(project / ".git/quillmark-writing", kLongAgo);
      }
      make_lock(project, c.lock, c.age_seconds);
      if (c.note == Note::DeadAfterLock) write_file(project, ".git/quillmark-writing", dead_writers_note());
      const std::string lock_bytes = testing::read_file(project / c.lock);
      int fd = -1;
      if (c.held_open) {
        fd = ::open((project / c.lock).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
      }

      Status done = writer.run(project, undo_id);
      if (fd >= 0) ::close(fd);
      ASSERT_FALSE(done.ok());
      const std::string lock = (project / c.lock).string();
      EXPECT_EQ(done.error(), "Another program is using this project's history: its lock file " + lock +
                                  " is in place. Try again once that program has finished; if none is running, "
                                  "delete " + lock + ".");

      EXPECT_TRUE(stdfs::exists(project / c.lock));
      EXPECT_EQ(testing::read_file(project / c.lock), lock_bytes);
      EXPECT_EQ(git_line(project, {"rev-parse", "HEAD"}), before);
      // The working folder is as the merchant left it.
      EXPECT_EQ(testing::read_file(project / "sections/header.liquid"), "<h1>Big Shop</h1>\n");
    }
  }
}

// The merchant's own `git commit -a`, waiting in its editor, holds index.lock
// by its mere existence (closed). The program's writes wait for it, whether
// it started before this run or after a killed write of the program left its
// note, and the merchant's commit completes once the editor ends.
TEST_F(GitTest, AMerchantsCommitWaitingInItsEditorKeepsItsLockAndCompletes) {
  const std::optional<std::string> git = process::find_executable("git", std::getenv("PATH") ? std::getenv("PATH") : "");
  ASSERT_TRUE(git.has_value());
  for (const bool note_before : {false, true}) {
    SCOPED_TRACE(note_before ? "a killed write's note from before the commit" : "no note");
    const stdfs::path project = tmp_ / (note_before ? "with-note" : "no-note");
    prepare(project);  // leaves sections/header.liquid edited
    const std::string before = git_line(project, {"rev-parse", "HEAD"});
    if (note_before) {
      write_file(project, ".git/quillmark-writing", dead_writers_note());
      set_mtime_ago(project / ".git/quillmark-writing", kLongAgo);
    }
    const stdfs::path started = tmp_ / (project.filename().string() + "-editor-started");
    const stdfs::path go = tmp_ / (project.filename().string() + "-editor-go");
    const stdfs::path editor = tmp_ / "editor.sh";
    write_file(tmp_, "editor.sh",
               // Bounded, so that a test that failed half-way leaves no git behind for long.
               "#!/bin/sh\n: > \"$QM_STARTED\"\ni=0\n"
               "while [ ! -e \"$QM_GO\" ]; do i=$((i+1)); [ $i -gt 1200 ] && exit 1; sleep 0.05; done\n"
               "echo \"Bigger shop name\" > \"$1\"\n");
    stdfs::permissions(editor, stdfs::perms::owner_all);

    process::Env env = process::current_env();
    env.emplace_back("QM_STARTED", started.string());
    env.emplace_back("QM_GO", go.string());
    env.emplace_back("GIT_EDITOR", editor.string());
    auto image = process::ExecImage::build(*git,
                                           {"git", "-C", project.string(), "-c", "user.name=Ada", "-c",
                                            "user.email=ada@example.com", "commit", "-a", "-q"},
                                           env);
    ASSERT_TRUE(image.ok()) << image.error();
    process::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    process::ChildSetup setup;
    setup.in = setup.out = setup.err = null.fd;
    auto pid = process::spawn(**image, setup);
    ASSERT_TRUE(pid.ok()) << pid.error();
    ASSERT_TRUE(wait_for_file(started, kBound));
    ASSERT_TRUE(stdfs::exists(project / ".git/index.lock"));
    // Without a note: a commit the merchant started before this run.
    if (!note_before) set_mtime_ago(project / ".git/index.lock", kLongAgo);

    auto refused = commit_all_job(project, "Changes made outside Quillmark");
    ASSERT_FALSE(refused.ok());
    const std::string lock = (project / ".git/index.lock").string();
    EXPECT_NE(refused.error().find("Another program is using this project's history"), std::string::npos);
    EXPECT_NE(refused.error().find("if none is running, delete " + lock + "."), std::string::npos) << refused.error();
    EXPECT_TRUE(stdfs::exists(project / ".git/index.lock"));
    EXPECT_EQ(git_line(project, {"rev-parse", "HEAD"}), before);

    write_file(tmp_, go.filename().string(), "");
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(git_line(project, {"log", "-1", "--format=%s"}), "Bigger shop name");
    EXPECT_EQ(git_line(project, {"rev-parse", "HEAD~1"}), before);
    EXPECT_EQ(git_out(project, {"show", "HEAD:sections/header.liquid"}), "<h1>Big Shop</h1>\n");
    // The program's next write goes on as usual.
    write_file(project, "assets/base.css", "body { color: green; }\n");
    auto next = commit_all_job(project, "Changes made outside Quillmark");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next->has_value());
  }
}

// A write of this program killed while it holds git's lock: its note names a
// process that is gone, and the next write removes the lock and the note.
TEST_F(GitTest, ALockAKilledWriteOfThisProgramLeftIsRemovedByTheNextWrite) {
  const stdfs::path project = tmp_ / "killed";
  const std::string undo_id = prepare(project);
  constexpr int kLocksWanted = 3;
  constexpr int kMostKills = 200;
  int locks_left = 0;
  int kills = 0;
  for (; kills < kMostKills && locks_left < kLocksWanted; ++kills) {
    SCOPED_TRACE("kill " + std::to_string(kills));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (project / ".git").c_str(), IN_CREATE), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The program at work: change a file and save it, again and again.
      for (int i = 0;; ++i) {
        write_file(project, "assets/counter.txt", std::to_string(i) + "\n");
        if (!commit_all_job(project, "Changes made outside Quillmark").ok()) ::_exit(2);
      }
    }
    // Killed the moment it takes the index's lock.
    bool lock_made = false;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!lock_made && std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0 && std::string_view(e->name) == "index.lock") lock_made = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(watch);
    ASSERT_TRUE(lock_made) << "the writer never took the index's lock";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed: " << status;
    if (!stdfs::exists(project / ".git/index.lock")) continue;  // it finished before the kill
    ASSERT_TRUE(stdfs::exists(project / ".git/quillmark-writing"));
    EXPECT_NE(testing::read_file(project / ".git/quillmark-writing").find("pid " + std::to_string(child) + "\n"),
              std::string::npos);

    const std::vector<Writer> all = writers();
    const Writer& writer = all[static_cast<std::size_t>(locks_left) % all.size()];
    SCOPED_TRACE(writer.name);
    write_file(project, "sections/header.liquid", "<h1>Shop " + std::to_string(kills) + "</h1>\n");
    const std::string before = git_line(project, {"rev-parse", "HEAD"});
    ::testing::internal::CaptureStderr();
    Status done = writer.run(project, undo_id);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_FALSE(stdfs::exists(project / ".git/index.lock"));
    EXPECT_FALSE(stdfs::exists(project / ".git/quillmark-writing"));
    EXPECT_EQ(git_line(project, {"rev-parse", "HEAD~1"}), before);
    EXPECT_NE(said.find("[git] removed a lock a killed write of Quillmark left behind: " +
                        (project / ".git/index.lock").string()),
              std::string::npos)
        << said;
    GitRun fsck = run_git(project, {"fsck", "--strict", "--no-dangling"});
    EXPECT_EQ(fsck.code, 0) << fsck.out << fsck.err;
    // The merchant's own git works on the project again.
    GitRun by_hand = run_git(project, {"-c", "user.name=Ada", "-c", "user.email=ada@example.com", "commit",
                                       "--allow-empty", "-q", "-m", "by hand"});
    EXPECT_EQ(by_hand.code, 0) << by_hand.err;
    ++locks_left;
  }
  std::cout << "[git] " << kills << " kills, " << locks_left << " left the index's lock\n";
  EXPECT_EQ(locks_left, kLocksWanted);
}

// Something else at the writing note's name, a link to a pipe nobody writes
// to: no note, never read through the link, so the write is neither held up
// by it nor does it remove what the link leads to.
TEST_F(GitTest, ALinkInPlaceOfTheWritingNoteIsNoNoteAndNeverRead) {
  const stdfs::path project = tmp_ / "linked-note";
  prepare(project);
  const stdfs::path pipe = tmp_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  stdfs::create_symlink(pipe, project / ".git/quillmark-writing");
  make_lock(project, ".git/index.lock", kLongAgo);
  const std::string lock = (project / ".git/index.lock").string();

  // A write, answered in a bounded time or failed; a write waiting on the
  // pipe is let go (it reads an empty note) so that the test ends.
  const auto write = [&] {
    auto running =
        std::async(std::launch::async, [&] { return commit_all_job(project, "Changes made outside Quillmark"); });
    const bool answered = running.wait_for(kBound) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the write waits on the pipe";
    if (!answered) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    return running.get();
  };
  auto done = write();
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("if none is running, delete " + lock + "."), std::string::npos) << done.error();
  EXPECT_TRUE(stdfs::exists(project / ".git/index.lock"));
  EXPECT_TRUE(stdfs::is_symlink(project / ".git/quillmark-writing"));
  EXPECT_TRUE(stdfs::is_fifo(pipe));

  // Without the lock the write goes on, and the link stays where it is.
  stdfs::remove(project / ".git/index.lock");
  auto saved = write();
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->has_value());
  EXPECT_TRUE(stdfs::is_symlink(project / ".git/quillmark-writing"));
}

TEST_F(GitTest, WriterTemporaryFilesNeverEnterTheHistoryAndEarlierRunsOnesGo) {
  // The project as an earlier run left it: its history made before this run
  // (by git itself here, so that this run's first write is the one below),
  // with the line writers of the earlier naming added to .git/info/exclude.
  const stdfs::path project = tmp_ / "earlier";
  stdfs::create_directories(project);
  const std::vector<std::string> as_ada = {"-c", "user.name=Ada", "-c", "user.email=ada@example.com"};
  git_out(project, {"init", "-q", "-b", "main"});
  const std::string old_line = ".*.[-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z]"
                               "[-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z][-_0-9A-Za-z].tmp";
  const std::string exclude_before = testing::read_file(project / ".git/info/exclude") + old_line + "\n";
  write_file(project, ".git/info/exclude", exclude_before);
  write_file(project, "assets/base.css", "body { color: red; }\n");
  // The merchant's own copy, whose name has the earlier shape: tracked.
  write_file(project, "assets/.base.css.before-sale1.tmp", "body { color: gold; }\n");
  git_out(project, {"add", "-A"});
  git_out(project, {"add", "-f", "assets/.base.css.before-sale1.tmp"});
  std::vector<std::string> first = as_ada;
  first.insert(first.end(), {"commit", "-q", "-m", "Initial theme"});
  git_out(project, first);

  const std::string long_name(227, 'a');  // a temporary name cut short for a long target
  struct Leftover {
    std::string rel;
    int age_seconds;  // 0: made during this run (a writer still at work)
    bool gone;        // removed before the next write
  };
  const std::vector<Leftover> leftovers = {
      {"assets/.quillmark~base.css.AbCd-_0123xy.tmp", kLongAgo, true},
      {".quillmark/.quillmark~notes.json.ZZZZZZZZZZZZ.tmp", kLongAgo, true},
      {".quillmark~brief.md.000000000000.tmp", kLongAgo, true},
      {"snippets/.quillmark~" + long_name + ".q1w2e3r4t5y6.tmp", kLongAgo, true},
      {"sections/.quillmark~header.liquid.NowWriting12.tmp", 0, false},
      // The earlier naming: maybe an earlier writer's, maybe the merchant's.
      // Left where it is; the old line keeps it out of the history.
      {"assets/.header.before-sale1.tmp", kLongAgo, false},
      {".quillmark/.notes.json.YYYYYYYYYYYY.tmp", kLongAgo, false},
  };
  for (const Leftover& l : leftovers) {
    write_file(project, l.rel, "half a copy of the file");
    if (l.age_seconds > 0) set_mtime_ago(project / l.rel, l.age_seconds);
  }
  set_mtime_ago(project / "assets/.base.css.before-sale1.tmp", kLongAgo);
  // Look-alikes that are the merchant's own files: committed and kept.
  write_file(project, "assets/.backup.tmp", "mine");
  write_file(project, "assets/.quillmark~base.css.short.tmp", "mine too");
  set_mtime_ago(project / "assets/.backup.tmp", kLongAgo);
  set_mtime_ago(project / "assets/.quillmark~base.css.short.tmp", kLongAgo);
  // A link to a folder outside the project is not followed.
  const stdfs::path outside = tmp_ / "outside";
  write_file(outside, ".quillmark~x.css.AAAAAAAAAAAA.tmp", "not the project's");
  set_mtime_ago(outside / ".quillmark~x.css.AAAAAAAAAAAA.tmp", kLongAgo);
  stdfs::create_directory_symlink(outside, project / "linked");
  // A write of the program beside the merchant's copy.
  ASSERT_TRUE(fs::write_atomic(project / "assets/base.css", "body { color: blue; }\n").ok());

  auto outside_changes = commit_all_job(project, "Changes made outside Quillmark");
  ASSERT_TRUE(outside_changes.ok()) << outside_changes.error();
  ASSERT_TRUE(outside_changes->has_value());

  const std::string tree = git_out(project, {"ls-tree", "-r", "--name-only", "HEAD"});
  for (const Leftover& l : leftovers) {
    SCOPED_TRACE(l.rel);
    EXPECT_EQ(tree.find(stdfs::path(l.rel).filename().string()), std::string::npos) << tree;
    EXPECT_EQ(stdfs::exists(project / l.rel), !l.gone);
  }
  EXPECT_EQ(testing::read_file(project / "assets/.base.css.before-sale1.tmp"), "body { color: gold; }\n");
  EXPECT_EQ(git_out(project, {"show", "HEAD:assets/.base.css.before-sale1.tmp"}), "body { color: gold; }\n");
  EXPECT_NE(tree.find("assets/.backup.tmp"), std::string::npos) << tree;
  EXPECT_NE(tree.find("assets/.quillmark~base.css.short.tmp"), std::string::npos) << tree;
  EXPECT_TRUE(stdfs::exists(outside / ".quillmark~x.css.AAAAAAAAAAAA.tmp"));
  // The new pattern is kept out through .git/info/exclude, so the merchant's
  // own git leaves the file of the writer at work alone too; the old line
  // stays where it was.
  const std::string exclude = testing::read_file(project / ".git/info/exclude");
  EXPECT_EQ(exclude.substr(0, exclude_before.size()), exclude_before);
  EXPECT_EQ(git_line(project, {"check-ignore", "sections/.quillmark~header.liquid.NowWriting12.tmp"}),
            "sections/.quillmark~header.liquid.NowWriting12.tmp");
  EXPECT_EQ(run_git(project, {"check-ignore", "-q", "assets/.quillmark~base.css.short.tmp"}).code, 1);
  EXPECT_EQ(git_out(project, {"status", "--porcelain", "--untracked-files=all", "--", "sections", "assets"}), "");

  // A temporary file that appears later in the run (a writer at work) is not
  // committed by the next write either, and the merchant's files stay.
  write_file(project, "assets/.quillmark~base.css.LaterWriter0.tmp", "half");
  ASSERT_TRUE(fs::write_atomic(project / "assets/base.css", "body { color: green; }\n").ok());
  auto again = commit_all_job(project, "Changes made outside Quillmark");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(git_out(project, {"show", "--name-only", "--format=", "HEAD"}), "assets/base.css\n");
  EXPECT_TRUE(stdfs::exists(project / "assets/.header.before-sale1.tmp"));
  EXPECT_TRUE(stdfs::exists(project / "assets/.base.css.before-sale1.tmp"));
}

}  // namespace
}  // namespace quillmark::git
