#include "updater/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "base/process.hpp"

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace quillmark::updater {
namespace stdfs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

bool is_executable_file(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

bool is_plain_file(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<ProgramLocation> running_program() {
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(fmt::format("couldn't find Quillmark's own program: {}", ec.message()));
  return ProgramLocation{exe.parent_path(), exe.filename().string()};
}

Status check_replaceable(const ProgramLocation& location) {
  const stdfs::path& folder = location.folder;
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return err(fmt::format("this copy of Quillmark can't update itself: its folder {} isn't a folder", folder.string()));
  }
  if (!is_plain_file(folder / kFolderMarker) || !is_executable_file(location.program_path())) {
    return err(fmt::format(
        "this copy of Quillmark can't update itself: {} isn't an installed Quillmark folder; install the update "
        "from the download page",
        folder.string()));
  }
  stdfs::path parent = folder.parent_path();
  if (::access(parent.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) {
    return err(fmt::format("this copy of Quillmark can't update itself: {} can't be changed ({})", folder.string(),
                           errno_text()));
  }
  return {};
}

namespace {

// flock(2), retried when interrupted.
bool lock_fd(int fd, int how) {
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The names in the open folder `dir`, "." and ".." left out; nothing (errno
// set) when it can't be listed. The listing reads through a close-on-exec
// copy of the descriptor, so `dir` stays open and usable.
std::optional<std::vector<std::string>> names_in(int dir) {
  int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!d) {
    int saved = errno;
    if (listing >= 0) ::close(listing);
    errno = saved;
    return std::nullopt;
  }
  ::rewinddir(d);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Removes everything inside the open folder `dir`, never following a link:
// each entry is unlinked where it is, and a sub-folder is opened relative to
// its folder with O_NOFOLLOW before its own contents go, so a link met
// anywhere is removed as a link and what it points to stays as it is.
bool remove_contents(int dir, std::string& why) {
  auto names = names_in(dir);
  if (!names) {
    why = errno_text();
    return false;
  }
  bool ok = true;
  for (const std::string& name : *names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      why = errno_text();
      ok = false;
      continue;
    }
    int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      why = errno_text();
      ok = false;
      continue;
    }
    bool emptied = remove_contents(sub, why);
    ::close(sub);
    if (!emptied || (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)) {
      if (emptied) why = errno_text();
      ok = false;
    }
  }
  return ok;
}

// Removes the folder `name` in the open folder `parent`, whose open
// descriptor is `dir`, with all it holds. The entry is removed only while it
// is still the folder `dir` (a folder put in its place stays).
bool remove_folder(int parent, const std::string& name, int dir, std::string& why) {
  if (!remove_contents(dir, why)) return false;
  struct stat held {}, now {};
  if (::fstat(dir, &held) != 0 || ::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    why = errno_text();
    return false;
  }
  if (held.st_dev != now.st_dev || held.st_ino != now.st_ino) return true;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    why = errno_text();
    return false;
  }
  return true;
}

bool is_work_folder_name(std::string_view name) {
  if (name.size() != kWorkFolderPrefix.size() + 6 || name.substr(0, kWorkFolderPrefix.size()) != kWorkFolderPrefix) {
    return false;
  }
  for (char c : name.substr(kWorkFolderPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// An open descriptor of a folder, closed at the end of its scope.
struct OpenFolder {
  int fd;
  explicit OpenFolder(const stdfs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

void WorkFolder::remove() {
  if (lock_fd_ < 0) return;
  OpenFolder parent(path_.parent_path());
  std::string why;
  if (parent.fd < 0 || !remove_folder(parent.fd, path_.filename().string(), lock_fd_, why)) {
    if (parent.fd < 0) why = errno_text();
    std::fprintf(stderr, "[updater] couldn't remove the working folder %s: %s\n", path_.c_str(), why.c_str());
  }
  ::close(lock_fd_);
  lock_fd_ = -1;
  path_.clear();
}

Result<WorkFolder> make_work_folder(const ProgramLocation& location) {
  const stdfs::path parent = location.folder.parent_path();
  auto failed = [&] {
    return err(fmt::format("couldn't make room for the update beside {}: {}", location.folder.string(), errno_text()));
  };
  // The folder's parent is locked while the new folder is made and locked,
  // so that a clean-up running at the same moment never takes it for a leftover.
  OpenFolder guard(parent);
  if (guard.fd < 0 || !lock_fd(guard.fd, LOCK_EX)) return failed();
  std::string tmpl = (parent / (std::string(kWorkFolderPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return failed();
  int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || !lock_fd(fd, LOCK_EX | LOCK_NB)) {
    auto e = failed();
    if (fd >= 0) ::close(fd);
    ::rmdir(tmpl.c_str());
    return e;
  }
  return WorkFolder(stdfs::path(tmpl), fd);
}

std::size_t remove_stale_work_folders(const ProgramLocation& location) {
  const stdfs::path parent = location.folder.parent_path();
  OpenFolder dir(parent);
  if (dir.fd < 0) return 0;
  // Take each leftover's lock under the parent's lock, then remove them
  // without it: a folder being made is locked before the parent's lock is
  // released, and a running install holds its folder's lock throughout.
  std::vector<std::pair<std::string, int>> leftovers;
  if (!lock_fd(dir.fd, LOCK_EX)) return 0;
  for (std::string& name : names_in(dir.fd).value_or(std::vector<std::string>{})) {
    if (!is_work_folder_name(name)) continue;
    // O_NOFOLLOW|O_DIRECTORY: a link or anything but a folder is skipped.
    int fd = ::openat(dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        !lock_fd(fd, LOCK_EX | LOCK_NB)) {
      ::close(fd);
      continue;
    }
    leftovers.emplace_back(std::move(name), fd);
  }
  lock_fd(dir.fd, LOCK_UN);

  std::size_t removed = 0;
  for (auto& [name, fd] : leftovers) {
    std::string why;
    if (remove_folder(dir.fd, name, fd, why)) {
      ++removed;
    } else {
      std::fprintf(stderr, "[updater] couldn't remove the leftover update folder %s: %s\n", (parent / name).c_str(),
                   why.c_str());
    }
    ::close(fd);
  }
  return removed;
}

Status unpack(const stdfs::path& package, const stdfs::path& into, const ProgramLocation& location) {
  if (::mkdir(into.c_str(), 0755) != 0) {
    return err(fmt::format("couldn't unpack the update: {}", errno_text()));
  }
  process::Spec spec;
  spec.argv = {"tar", "--extract", "--gzip", "--no-same-owner", "--file", package.string(), "--directory",
               into.string()};
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  spec.timeout = std::chrono::minutes(5);
  auto outcome = process::run(spec);
  if (!outcome) return err(fmt::format("couldn't unpack the update: tar: {}", outcome.error()));
  if (!outcome->success()) {
    std::string why = outcome->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    if (auto nl = why.rfind('\n'); nl != std::string::npos) why = why.substr(nl + 1);
    return err(fmt::format("couldn't unpack the update: {}", why.empty() ? "tar failed" : why));
  }
  if (!is_plain_file(into / kFolderMarker) || !is_executable_file(into / location.program)) {
    return err(fmt::format("the update package doesn't hold a Quillmark program folder (no {} and {})",
                           kFolderMarker, location.program));
  }
  return {};
}

Status swap_in(const stdfs::path& replacement, const ProgramLocation& location) {
  const stdfs::path& folder = location.folder;
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return err(fmt::format("couldn't install the update: {}", errno_text()));
  }
  // No exchange on this file system.
  return swap_by_renames(replacement, location);
}

Status swap_by_renames(const stdfs::path& replacement, const ProgramLocation& location) {
  const stdfs::path& folder = location.folder;
  // Move the old folder aside, the new one in, and put the old one back if
  // the second step fails.
  stdfs::path aside = replacement;
  aside += ".old";
  if (::rename(folder.c_str(), aside.c_str()) != 0) {
    return err(fmt::format("couldn't install the update: {}", errno_text()));
  }
  if (::rename(replacement.c_str(), folder.c_str()) != 0) {
    std::string why = errno_text();
    if (::rename(aside.c_str(), folder.c_str()) != 0) {
      return err(fmt::format("couldn't install the update ({}), and Quillmark's folder is now at {}", why,
                             aside.string()));
    }
    return err(fmt::format("couldn't install the update: {}", why));
  }
  if (::rename(aside.c_str(), replacement.c_str()) != 0) {
    // The update is in place; the old folder cannot take the replacement's
    // name, so it goes now.
    std::error_code ec;
    stdfs::remove_all(aside, ec);
  }
  return {};
}

std::vector<std::string> own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

Status exec_program(const stdfs::path& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(program.c_str()));
  args.push_back(nullptr);
  // The new program starts as a fresh process would: no blocked signals, no
  // ignored SIGPIPE or SIGCHLD, none of this process's descriptors.
  // (Put back as they were when the program cannot be started.)
  sigset_t none, mask;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &mask);
  struct sigaction dfl {}, pipe_action {}, child_action {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, &pipe_action);
  ::sigaction(SIGCHLD, &dfl, &child_action);
#ifdef CLOSE_RANGE_CLOEXEC
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  ::execve(program.c_str(), args.data(), environ);
  std::string why = errno_text();
  ::sigaction(SIGPIPE, &pipe_action, nullptr);
  ::sigaction(SIGCHLD, &child_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return err(fmt::format("Quillmark was updated but couldn't restart ({}); quit and reopen it", why));
}

}  // namespace quillmark::updater
