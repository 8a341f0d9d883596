// What an earlier run of the program may have left in a project when it was
// killed: git's lock files taken by a write that never finished, and the
// temporary files of the atomic writer. None of it may block the next write
// or enter the project's history.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "workspace/git_internal.hpp"

namespace quillmark::git {

namespace {

// True when a process whose descriptors this user may see has the file open.
// Processes of other users are not visible; an unreadable /proc shows none.
bool open_in_some_process(const struct stat& file) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    const std::string_view pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const std::string fd_dir = "/proc/" + std::string(pid) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another user's, or gone
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fd_dir + "/" + fd->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
          st.st_ino == file.st_ino) {
        found = true;
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

// The lock files a write of ours takes or meets: the index's, HEAD's and the
// one of the branch HEAD names.
std::vector<Path> write_locks(const Path& folder, git_repository* repo) {
  std::error_code ec;
  Path git_dir = folder / ".git";
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(git_dir, ec))) {
    git_dir = Path(api().git_repository_path(repo));
  }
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

std::string locked_by_another_program(const Path& lock) {
  return "Another program is using this project's history: its lock file " + lock.string() +
         " is in place. Try again once that program has finished.";
}

Status clear_leftovers(const Path& folder, git_repository* repo) {
  sweep_once(folder);
  for (const Path& lock : write_locks(folder, repo)) {
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0) continue;  // no lock
    // Our own writers of this repository wait on the writer lock the caller
    // holds, and the program runs once per user: a lock from before this run
    // that nobody has open was left by a killed run.
    if (S_ISREG(st.st_mode) && fs::modified_at(st) < run_started_at() && !open_in_some_process(st)) {
      if (::unlink(lock.c_str()) == 0 || errno == ENOENT) {
        std::fprintf(stderr, "[git] removed a lock an earlier run left behind: %s\n", lock.c_str());
        continue;
      }
    }
    return err(locked_by_another_program(lock));
  }
  return {};
}

}  // namespace quillmark::git
