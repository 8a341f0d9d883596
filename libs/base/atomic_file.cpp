#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
constexpr std::string_view kTempSuffix = ".tmp";
// What a temporary name adds to the target's: two dots, the id and ".tmp".
constexpr std::size_t kTempExtra = 2 + kTempIdLength + kTempSuffix.size();

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The longest file name the folder's file system takes (NAME_MAX when it
// cannot tell).
std::size_t name_max(const std::filesystem::path& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(NAME_MAX);
}

// ".<name>." where <name> is the target's name, cut short (never inside a
// UTF-8 character) when the whole temporary name would pass `limit` bytes.
std::string temp_prefix(const std::filesystem::path& path, std::size_t limit) {
  std::string name = path.filename().string();
  const std::size_t room = limit > kTempExtra + 1 ? limit - kTempExtra : 1;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + ".";
}

// "<prefix><12 base64url characters>.tmp"
bool is_temp_name(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kTempIdLength + kTempSuffix.size()) return false;
  if (entry.substr(0, prefix.size()) != prefix) return false;
  if (entry.substr(entry.size() - kTempSuffix.size()) != kTempSuffix) return false;
  for (char c : entry.substr(prefix.size(), kTempIdLength)) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

}  // namespace

std::size_t remove_stale_temps(const std::filesystem::path& path, std::chrono::seconds older_than) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = temp_prefix(path, name_max(dir));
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

std::chrono::system_clock::time_point modified_at(const struct ::stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool is_temp_file_name(std::string_view name) {
  // ".", at least one byte of the target's name, ".", the id, ".tmp".
  if (name.size() < kTempExtra + 1 || name.front() != '.') return false;
  const std::string_view prefix = name.substr(0, name.size() - kTempIdLength - kTempSuffix.size());
  return prefix.back() == '.' && is_temp_name(name, prefix);
}

std::string temp_name_pattern() {
  std::string pattern = ".*.";
  for (std::size_t i = 0; i < kTempIdLength; ++i) pattern += "[-_0-9A-Za-z]";
  pattern += kTempSuffix;
  return pattern;
}

std::size_t remove_temps_under(const std::filesystem::path& root, std::chrono::system_clock::time_point before) {
  namespace stdfs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    const stdfs::file_status status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (stdfs::is_directory(status)) {
      if (name == ".git") it.disable_recursion_pending();
      continue;
    }
    if (!stdfs::is_regular_file(status) || !is_temp_file_name(name)) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || modified_at(st) >= before) continue;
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
  std::filesystem::path tmp = dir / (temp_prefix(path, name_max(dir)) + suffix + std::string(kTempSuffix));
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
