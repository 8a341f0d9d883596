#include "base/atomic_file.hpp"
#include "base/files_beneath.hpp"

#include <dirent.h>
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
#include <utility>

#include "base/ids.hpp"

namespace quillmark::fs {
namespace {

std::string sys_error(int e) { return std::strerror(e); }

// Every temporary file of the writer starts with this, a name no person
// gives a file: the sweeps remove nothing else, so a merchant's own
// ".header.before-sale1.tmp" is never taken for one.
constexpr std::string_view kTempLead = ".quillmark~";
constexpr std::size_t kTempIdLength = 12;
constexpr std::string_view kTempSuffix = ".tmp";
// What a temporary name adds to the target's: the lead, a dot, the id and ".tmp".
constexpr std::size_t kTempExtra = kTempLead.size() + 1 + kTempIdLength + kTempSuffix.size();

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The longest file name the folder's file system takes (NAME_MAX when it
// cannot tell).
std::size_t name_max(int dir_fd) {
  const long n = ::fpathconf(dir_fd, _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(NAME_MAX);
}

// "<lead><name>." where <name> is the target's name, cut short (never inside
// a UTF-8 character) when the whole temporary name would pass `limit` bytes.
std::string temp_prefix(std::string name, std::size_t limit) {
  const std::size_t room = limit > kTempExtra + 1 ? limit - kTempExtra : 1;
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 1 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return std::string(kTempLead) + name + ".";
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

// Removes the temporary files named `prefix`<id>.tmp in the folder `dir_fd`
// (regular files only, never links) last modified at least `older_than` ago.
std::size_t remove_stale_at(int dir_fd, const std::string& prefix, std::chrono::seconds older_than) {
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(older_than.count());
  // fdopendir takes the descriptor it is given: a second one of the same folder.
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return 0;
  DIR* listing = ::fdopendir(list_fd);
  if (listing == nullptr) {
    ::close(list_fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!is_temp_name(name, prefix)) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime > cutoff) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

// write_atomic into the open folder `dir_fd`: the temporary file made, written
// and renamed over `name` in that folder.
Status write_at(int dir_fd, const std::string& name, std::string_view bytes, const WriteOptions& options) {
  // The random part keeps two writers (threads or processes) from ever sharing
  // a temporary file.
  const std::string prefix = temp_prefix(name, name_max(dir_fd));
  const std::string tmp = prefix + ids::random_id().substr(0, kTempIdLength) + std::string(kTempSuffix);
  int fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(sys_error(errno));
  auto fail = [&](std::string message) -> Status {
    ::close(fd);
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return err(std::move(message));
  };
  if (::fchmod(fd, options.mode) != 0) return fail(sys_error(errno));
  if (auto s = write_all(fd, bytes); !s) return fail(s.error());
  if (auto s = fsync_retry(fd); !s) return fail(s.error());
  if (::close(fd) != 0) {
    int e = errno;
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return err(sys_error(e));
  }
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return err(sys_error(e));
  }
  if (options.fsync_folder) (void)fsync_retry(dir_fd);
  remove_stale_at(dir_fd, prefix, kStaleTempAge);
  return {};
}

// The whole content of an open file.
Result<std::optional<std::string>> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(sys_error(errno));
    }
    if (r == 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace

std::size_t remove_stale_temps(const std::filesystem::path& path, std::chrono::seconds older_than) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.ok()) return 0;
  return remove_stale_at(dir_fd.get(), temp_prefix(path.filename().string(), name_max(dir_fd.get())), older_than);
}

std::chrono::system_clock::time_point modified_at(const struct ::stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool is_temp_file_name(std::string_view name) {
  // The lead, at least one byte of the target's name, ".", the id, ".tmp".
  if (name.size() < kTempExtra + 1 || !name.starts_with(kTempLead)) return false;
  const std::string_view prefix = name.substr(0, name.size() - kTempIdLength - kTempSuffix.size());
  return prefix.back() == '.' && is_temp_name(name, prefix);
}

std::string temp_name_pattern() {
  std::string pattern = std::string(kTempLead) + "*.";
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
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.ok()) return err(sys_error(errno));
  return write_at(dir_fd.get(), path.filename().string(), bytes, options);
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
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return err(sys_error(errno));
  }
  return read_all(fd.get());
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

// ---- Files below a folder, reached without following a link ------------------

namespace {

// The walk from a root to the folder that holds a file (or to a folder).
struct Walked {
  enum class State { Ok, Missing, Link, Failed };
  State state = State::Failed;
  Fd folder;          // Ok: the folder reached
  std::string name;   // Ok, walking to a file: the file's name in it
  std::string link;   // Link: the part of the path that is a link
  std::string error;  // Missing and Failed: the system's message
};

Walked failed(Walked::State state, std::string error) {
  Walked w;
  w.state = state;
  w.error = std::move(error);
  return w;
}

// Opens `root` as given, then each part of `relative` as a folder without
// following a link (the last part too when `to_folder`), making missing ones
// when `create`.
Walked walk(const std::filesystem::path& root, std::string_view relative, bool to_folder, bool create) {
  std::vector<std::string> parts;
  if (!relative.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = relative.find('/', start);
      std::string part(relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (part.empty() || part == "." || part == "..") return failed(Walked::State::Failed, "invalid path " + std::string(relative));
      parts.push_back(std::move(part));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  if (!to_folder && parts.empty()) return failed(Walked::State::Failed, "invalid path " + std::string(relative));
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) {
    const int e = errno;
    return failed(e == ENOENT || e == ENOTDIR ? Walked::State::Missing : Walked::State::Failed, sys_error(e));
  }
  const std::size_t folders = to_folder ? parts.size() : parts.size() - 1;
  std::string so_far;
  for (std::size_t i = 0; i < folders; ++i) {
    const char* part = parts[i].c_str();
    if (i > 0) so_far += '/';
    so_far += parts[i];
    int fd = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), part, 0777) != 0 && errno != EEXIST) return failed(Walked::State::Failed, sys_error(errno));
      fd = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      const int e = errno;
      struct stat st;
      if ((e == ELOOP || e == ENOTDIR) && ::fstatat(dir.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        Walked w;
        w.state = Walked::State::Link;
        w.link = so_far;
        return w;
      }
      return failed(e == ENOENT || e == ENOTDIR ? Walked::State::Missing : Walked::State::Failed, sys_error(e));
    }
    dir = Fd(fd);
  }
  Walked w;
  w.state = Walked::State::Ok;
  w.folder = std::move(dir);
  if (!to_folder) w.name = parts.back();
  return w;
}

std::string link_refusal(std::string_view relative, std::string_view verb, std::string_view link) {
  return std::string(relative) + " was not " + std::string(verb) + ": " + std::string(link) + " is a link" +
         std::string(kLinkRefusal);
}

// The walk to a file that is about to change: an error for a link on the way
// or in the file's place, and for a way that cannot be made.
Result<Walked> walk_to_change(const Beneath& file, std::string_view verb, bool create) {
  Walked w = walk(file.root, file.relative, false, create);
  switch (w.state) {
    case Walked::State::Ok: break;
    case Walked::State::Link: return err(link_refusal(file.relative, verb, w.link));
    case Walked::State::Missing:
    case Walked::State::Failed: return err(std::move(w.error));
  }
  struct stat st;
  if (::fstatat(w.folder.get(), w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return err(link_refusal(file.relative, verb, file.relative));
  return Result<Walked>(std::move(w));
}

}  // namespace

Result<std::optional<std::string>> read_file(const Beneath& file) {
  Walked w = walk(file.root, file.relative, false, false);
  if (w.state == Walked::State::Missing || w.state == Walked::State::Link) return std::optional<std::string>{};
  if (w.state == Walked::State::Failed) return err(std::move(w.error));
  // No wait on a pipe: opened without blocking, then refused as no regular file.
  Fd fd(::openat(w.folder.get(), w.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ENOENT || errno == ELOOP) return std::optional<std::string>{};
    return err(sys_error(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err(sys_error(errno));
  if (!S_ISREG(st.st_mode)) return err(std::string("not a regular file"));
  return read_all(fd.get());
}

Status write_atomic(const Beneath& file, std::string_view bytes, const WriteOptions& options) {
  auto w = walk_to_change(file, "saved", options.create_folder);
  if (!w) return err(std::move(w).error());
  return write_at(w->folder.get(), w->name, bytes, options);
}

Status append_once(const Beneath& file, std::string_view bytes) {
  auto w = walk_to_change(file, "saved", true);
  if (!w) return err(std::move(w).error());
  Fd fd(::openat(w->folder.get(), w->name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0666));
  if (!fd.ok()) {
    if (errno == ELOOP) return err(link_refusal(file.relative, "saved", file.relative));
    return err(sys_error(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err(sys_error(errno));
  if (!S_ISREG(st.st_mode)) return err(std::string("not a regular file"));
  return write_all(fd.get(), bytes);
}

Status remove_file(const Beneath& file) {
  Walked w = walk(file.root, file.relative, false, false);
  if (w.state == Walked::State::Missing) return {};
  if (w.state == Walked::State::Link) return err(link_refusal(file.relative, "removed", w.link));
  if (w.state == Walked::State::Failed) return err(std::move(w.error));
  struct stat st;
  if (::fstatat(w.folder.get(), w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return err(sys_error(errno));
  }
  if (S_ISLNK(st.st_mode)) return err(link_refusal(file.relative, "removed", file.relative));
  if (::unlinkat(w.folder.get(), w.name.c_str(), 0) != 0 && errno != ENOENT) return err(sys_error(errno));
  return {};
}

Result<std::filesystem::path> keep_aside(const Beneath& file) {
  auto bytes = read_file(file);
  if (!bytes) return err(std::move(bytes).error());
  if (!*bytes) return err(sys_error(ENOENT));
  Beneath copy{file.root, file.relative + ".unreadable-" + std::to_string(std::time(nullptr))};
  WriteOptions options;
  options.create_folder = false;
  if (auto written = write_atomic(copy, **bytes, options); !written) return err(written.error());
  return copy.full();
}

std::mutex& lock_for(const Beneath& file) { return lock_for(file.full()); }

std::vector<FolderEntry> list_folder(const std::filesystem::path& root, std::string_view relative) {
  std::vector<FolderEntry> out;
  Walked w = walk(root, relative, true, false);
  if (w.state != Walked::State::Ok) return out;
  const int list_fd = ::openat(w.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return out;
  DIR* listing = ::fdopendir(list_fd);
  if (listing == nullptr) {
    ::close(list_fd);
    return out;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(w.folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    out.push_back({std::string(name), S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
  }
  ::closedir(listing);
  return out;
}

}  // namespace quillmark::fs
