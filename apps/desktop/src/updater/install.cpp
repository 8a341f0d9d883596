#include "updater/install.hpp"

#include <fcntl.h>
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

Result<stdfs::path> make_work_folder(const ProgramLocation& location) {
  std::string tmpl = (location.folder.parent_path() / ".quillmark-update-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    return err(fmt::format("couldn't make room for the update beside {}: {}", location.folder.string(), errno_text()));
  }
  return stdfs::path(tmpl);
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
