// What an earlier run of the program may have left in a project when it was
// killed: git's lock files taken by a write that never finished, and the
// temporary files of the atomic writer. None of it may block the next write
// or enter the project's history, and nothing that could be the merchant's or
// another program's (their own git in a terminal) is ever removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "workspace/git_internal.hpp"

namespace quillmark::git {

namespace {

// True when `test` holds for a process that /proc lists, given its folder
// there ("/proc/<pid>"). An unreadable /proc shows none.
template <class Test>
bool any_process(Test test) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    const std::string_view pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    found = test("/proc/" + std::string(pid));
  }
  ::closedir(proc);
  return found;
}

// True when a process whose descriptors this user may see has the file open.
// Processes of other users are not visible.
bool open_in_some_process(const struct stat& file) {
  return any_process([&](const std::string& dir) {
    const std::string fd_dir = dir + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) return false;  // another user's, or gone
    bool open = false;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fd_dir + "/" + fd->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
          st.st_ino == file.st_ino) {
        open = true;
        break;
      }
    }
    ::closedir(fds);
    return open;
  });
}

// The repository's own folder: ".git" in the working folder, or wherever a
// ".git" file points.
Path git_folder(const Path& folder, git_repository* repo) {
  std::error_code ec;
  Path git_dir = folder / ".git";
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(git_dir, ec))) {
    git_dir = Path(api().git_repository_path(repo));
  }
  return git_dir;
}

// The lock files a write of ours takes or meets: the index's, HEAD's and the
// one of the branch HEAD names.
std::vector<Path> write_locks(const Path& git_dir, git_repository* repo) {
  std::vector<Path> locks{git_dir / "index.lock", git_dir / "HEAD.lock"};
  git_reference* raw = nullptr;
  if (api().git_reference_lookup(&raw, repo, "HEAD") == 0) {
    Reference head(raw);
    const char* target = api().git_reference_symbolic_target(head.get());
    if (target != nullptr) {
      const std::string_view branch = target;
      if (branch.starts_with("refs/") && is_safe_relative_path(branch)) {
        locks.push_back(git_dir / (std::string(branch) + ".lock"));
      }
    }
  }
  api().git_error_clear();
  return locks;
}

// A small file's text with its closing line end taken off; none when it cannot
// be read.
std::optional<std::string> read_line_file(const std::string& path) {
  auto read = fs::read_file(std::filesystem::path(path));
  if (!read || !read->has_value()) return std::nullopt;
  std::string text = std::move(**read);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A process's state letter and start time (in clock ticks since boot), from
// /proc/<pid>/stat; none when there is no such process.
struct ProcStat {
  char state = '?';
  std::string start;
};
std::optional<ProcStat> proc_stat(const std::string& pid) {
  auto line = read_line_file("/proc/" + pid + "/stat");
  if (!line) return std::nullopt;
  // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and
  // brackets, so the fields are counted from its last ")".
  const std::size_t close = line->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t at = close + 1;
  while (at < line->size()) {
    while (at < line->size() && (*line)[at] == ' ') ++at;
    const std::size_t end = std::min(line->find(' ', at), line->size());
    if (end > at) fields.push_back(line->substr(at, end - at));
    at = end;
  }
  // Field 3 is the state, field 22 the start time; the list starts at field 3.
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  return ProcStat{fields[0][0], fields[19]};
}

// The writing note's text and its status, when a regular file of a note's
// size is at `path`: a link is never followed, nor is anything else (a pipe)
// opened in a way that could wait.
std::optional<std::string> read_note(const Path& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  char buf[4096];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < static_cast<off_t>(sizeof buf)) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got >= 0 && got < static_cast<ssize_t>(sizeof buf)) text.emplace(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<std::string> boot_id() { return read_line_file("/proc/sys/kernel/random/boot_id"); }

// The value of the line "<key> <value>" of a note.
std::optional<std::string> note_field(std::string_view note, std::string_view key) {
  std::size_t start = 0;
  while (start < note.size()) {
    std::size_t end = note.find('\n', start);
    if (end == std::string_view::npos) end = note.size();
    const std::string_view line = note.substr(start, end - start);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      return std::string(line.substr(key.size() + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// True when a process of this user named "git" works inside `project` (its
// working folder is the project or below it). git always changes into the
// working folder, also while its editor or a hook runs, holding a lock by its
// mere existence. As far as /proc shows: another user's processes are not seen.
bool git_works_in(const Path& project) {
  std::error_code ec;
  const std::string root = std::filesystem::canonical(project, ec).string();
  if (ec) return false;
  const uid_t me = ::getuid();
  return any_process([&](const std::string& dir) {
    struct stat owner {};
    if (::stat(dir.c_str(), &owner) != 0 || owner.st_uid != me) return false;
    if (read_line_file(dir + "/comm") != std::optional<std::string>("git")) return false;
    std::error_code cwd_ec;
    const std::string cwd = std::filesystem::read_symlink(dir + "/cwd", cwd_ec).string();
    if (cwd_ec) return false;
    return cwd == root || (cwd.size() > root.size() && cwd.starts_with(root) && cwd[root.size()] == '/');
  });
}

// Once per project and run: the temporary name pattern is kept out of git and
// the temporary files of earlier runs are removed.
void sweep_once(const Path& folder) {
  static std::mutex& lock = *new std::mutex;
  static std::set<std::string>& swept = *new std::set<std::string>;
  std::error_code ec;
  Path key = std::filesystem::weakly_canonical(folder, ec);
  if (ec) key = std::filesystem::absolute(folder, ec);
  {
    std::lock_guard<std::mutex> g(lock);
    if (!swept.insert(key.string()).second) return;
  }
  exclude_path(folder, fs::temp_name_pattern());
  const std::size_t removed = fs::remove_temps_under(folder, run_started_at());
  if (removed > 0) {
    std::fprintf(stderr, "[git] removed %zu temporary file(s) an earlier run left in %s\n", removed,
                 folder.c_str());
  }
}

}  // namespace

std::string writing_note_text() {
  const auto self = proc_stat("self");
  return "pid " + std::to_string(::getpid()) + "\nstart " + (self ? self->start : std::string("?")) + "\nboot " +
         boot_id().value_or("?") + "\n";
}

bool writer_still_runs(std::string_view note) {
  const auto pid = note_field(note, "pid");
  const auto start = note_field(note, "start");
  const auto boot = note_field(note, "boot");
  if (!pid || !start || !boot || pid->empty() || pid->find_first_not_of("0123456789") != std::string::npos)
    return true;
  const auto now_boot = boot_id();
  if (!now_boot || *now_boot == "?") return true;  // nothing to tell a reboot by
  if (*boot != *now_boot) return false;           // the machine started again since
  const auto stat = proc_stat(*pid);
  if (!stat) return false;
  // A zombie holds nothing; a process of the same id but another start time
  // is another process.
  return stat->state != 'Z' && stat->state != 'X' && stat->start == *start;
}

std::string locked_by_another_program(const Path& lock) {
  return "Another program is using this project's history: its lock file " + lock.string() +
         " is in place. Try again once that program has finished; if none is running, delete " + lock.string() +
         ".";
}

Status clear_leftovers(const Path& folder, git_repository* repo, WriterLock& writing) {
  sweep_once(folder);
  const Path git_dir = git_folder(folder, repo);
  const Path note_path = git_dir / kWritingNote;
  // The note a killed write of ours left, when there is one: read once.
  struct stat note_st {};
  std::optional<bool> note_is_leftover;
  const auto leftover_note = [&]() -> bool {
    if (!note_is_leftover) {
      const std::optional<std::string> text = read_note(note_path, note_st);
      note_is_leftover = text && !writer_still_runs(*text);
    }
    return *note_is_leftover;
  };
  for (const Path& lock : write_locks(git_dir, repo)) {
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0) continue;  // no lock
    // Ours only when our killed write left it: its note names a process that
    // is gone, the lock was made after the note, and neither an open
    // descriptor nor a git at work in the project says another program holds
    // it (git holds index.lock closed while its editor runs).
    if (S_ISREG(st.st_mode) && leftover_note() && fs::modified_at(st) >= fs::modified_at(note_st) &&
        !open_in_some_process(st) && !git_works_in(folder)) {
      if (::unlink(lock.c_str()) == 0 || errno == ENOENT) {
        std::fprintf(stderr, "[git] removed a lock a killed write of Quillmark left behind: %s\n", lock.c_str());
        continue;
      }
    }
    return err(locked_by_another_program(lock));
  }
  // A note whose writer is gone vouches for nothing any more; this write's
  // own note takes its place.
  if (leftover_note()) ::unlink(note_path.c_str());
  writing.note(git_dir);
  return {};
}

}  // namespace quillmark::git
