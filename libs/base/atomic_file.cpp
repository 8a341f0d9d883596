#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "base/ids.hpp"

namespace quillmark::fs {
namespace {

std::string sys_error(int e) { return std::strerror(e); }

constexpr std::size_t kTempIdLength = 12;

std::string temp_prefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

// ".<name>.<12 base64url characters>.tmp"
bool is_temp_name(std::string_view entry, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() != prefix.size() + kTempIdLength + kSuffix.size()) return false;
  if (entry.substr(0, prefix.size()) != prefix) return false;
  if (entry.substr(entry.size() - kSuffix.size()) != kSuffix) return false;
  for (char c : entry.substr(prefix.size(), kTempIdLength)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::size_t remove_stale_temps(const std::filesystem::path& path, std::chrono::seconds older_than) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = temp_prefix(path);
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(older_than.count());
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name, prefix)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime > cutoff) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    const WriteOptions& options) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (options.create_folder) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return err(ec.message());
  }
  // The random part keeps two writers (threads or processes) from ever sharing
  // a temporary file.
  std::string suffix = ids::random_id().substr(0, kTempIdLength);
  std::filesystem::path tmp = dir / (temp_prefix(path) + suffix + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(sys_error(errno));
  auto fail = [&](std::string message) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(std::move(message));
  };
  if (::fchmod(fd, options.mode) != 0) return fail(sys_error(errno));
  if (auto s = write_all(fd, bytes); !s) return fail(s.error());
  if (auto s = fsync_retry(fd); !s) return fail(s.error());
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(sys_error(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err(sys_error(e));
  }
  if (options.fsync_folder) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)fsync_retry(dfd);
      ::close(dfd);
    }
  }
  remove_stale_temps(path, kStaleTempAge);
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(sys_error(errno));
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

Status append_once(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(sys_error(errno));
  Status written = write_all(fd, bytes);
  ::close(fd);
  return written;
}

Status fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return err(sys_error(errno));
  }
  return {};
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return err(sys_error(errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(sys_error(e));
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

std::mutex& lock_for(const std::filesystem::path& path) {
  // Never destroyed: workers may still hold or ask for a file's lock while the
  // process exits and runs its static destructors.
  static std::mutex& table_lock = *new std::mutex;
  static std::map<std::string, std::mutex>& locks = *new std::map<std::string, std::mutex>;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(path, ec);
  if (ec) key = std::filesystem::absolute(path);
  std::lock_guard<std::mutex> g(table_lock);
  return locks[key.string()];
}

Result<std::filesystem::path> keep_aside(const std::filesystem::path& path) {
  std::filesystem::path copy =
      path.parent_path() / (path.filename().string() + ".unreadable-" + std::to_string(std::time(nullptr)));
  std::error_code ec;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return err(ec.message());
  return copy;
}

}  // namespace quillmark::fs
