#include "secrets/file_secrets.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "protocol/cells.hpp"
#include "protocol/json_errors.hpp"

namespace quillmark::secrets {

namespace {

constexpr const char* kNotReady = "the app's data folder isn't ready";

std::mutex& store_lock() {
  static std::mutex m;
  return m;
}

std::string sys_message(int e) { return std::system_category().message(e); }

// The first system error of a step, as its message.
Err<SecretError> sys_error(int e) { return secret_error(sys_message(e)); }

constexpr std::string_view kTempPrefix = ".secrets-";
constexpr std::string_view kTempSuffix = ".tmp";

std::string temporary_name(pid_t pid) { return fmt::format("{}{}{}", kTempPrefix, pid, kTempSuffix); }

// ".secrets-<digits>.tmp": a save's temporary file.
bool is_temporary_name(std::string_view name) {
  if (name.size() <= kTempPrefix.size() + kTempSuffix.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
  if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
  std::string_view digits = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

SecretResult<std::filesystem::path> secrets_path() {
  const auto* dir = DATA_DIR.get();
  if (!dir) return secret_error(kNotReady);
  return *dir / "secrets.json";
}

SecretResult<SecretMap> load() {
  auto path = secrets_path();
  if (!path) return Err<SecretError>{path.error()};
  auto bytes = fs::read_file(*path);
  if (!bytes) return secret_error(bytes.error());
  SecretMap map;
  if (!bytes->has_value()) return map;
  // The messages name what was found, never the text itself: it may be a secret.
  auto doc = json::parse_strict(**bytes);
  if (!doc) return secret_error(json::without_excerpt(doc.error()));
  if (!doc->is_object()) return secret_error(fmt::format("invalid type: {}, expected a map", json::kind_name(*doc)));
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (!it->is_string()) {
      return secret_error(fmt::format("invalid type: {}, expected a string", json::kind_name(*it)));
    }
    map.emplace(it.key(), it->get<std::string>());
  }
  return map;
}

SecretResult<void> save(const SecretMap& map) {
  auto path = secrets_path();
  if (!path) return Err<SecretError>{path.error()};
  std::filesystem::path folder = path->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return secret_error(ec.message());

  json::Json doc = json::Json::object();
  for (const auto& [k, v] : map) doc[k] = v;
  std::string bytes = json::pretty(doc);

  std::filesystem::path tmp = folder / temporary_name(::getpid());
  ::chmod(folder.c_str(), 0700);  // a failure here does not stop the save

  // A stale temporary file (or a link planted under its name) is removed, never
  // followed; the new one is created afresh, 0600 set on its descriptor.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return sys_error(errno);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return sys_error(errno);
  // From here a failed save removes its temporary file: it holds the secrets,
  // and would outlive a later sign-out that removes them from the store.
  auto abandon = [&](int open_fd) {
    if (open_fd >= 0) ::close(open_fd);
    ::unlink(tmp.c_str());
  };
  if (::fchmod(fd, 0600) != 0) {
    int e = errno;
    abandon(fd);
    return sys_error(e);
  }
  if (auto w = fs::write_all(fd, bytes); !w) {
    abandon(fd);
    return secret_error(w.error());
  }
  if (auto f = fs::fsync_retry(fd); !f) {
    abandon(fd);
    return secret_error(f.error());
  }
  if (::close(fd) != 0 && errno != EINTR) {
    int e = errno;
    abandon(-1);
    return sys_error(e);
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    int e = errno;
    abandon(-1);
    return sys_error(e);
  }
  // Make the rename itself durable.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void remove_stale_temporaries() {
  std::lock_guard<std::mutex> g(store_lock());
  auto path = secrets_path();
  if (!path) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // A file or a link under the name is removed (a link itself, never its target).
    if (is_temporary_name(it->path().filename().string()) &&
        it->symlink_status(kind).type() != std::filesystem::file_type::directory)
      ::unlink(it->path().c_str());
  }
}

SecretResult<std::optional<std::string>> get_secret(std::string_view key) {
  std::lock_guard<std::mutex> g(store_lock());
  auto map = load();
  if (!map) return Err<SecretError>{map.error()};
  auto it = map->find(std::string(key));
  if (it == map->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

SecretResult<void> set_secret(std::string_view key, std::string_view value) {
  // The file is JSON text: bytes that are not UTF-8 would be altered on the way.
  if (!text::is_valid_utf8(key) || !text::is_valid_utf8(value)) {
    return secret_error("secret keys and values must be UTF-8 text");
  }
  std::lock_guard<std::mutex> g(store_lock());
  auto map = load();
  if (!map) return Err<SecretError>{map.error()};
  (*map)[std::string(key)] = std::string(value);
  return save(*map);
}

SecretResult<void> remove_secret(std::string_view key) {
  std::lock_guard<std::mutex> g(store_lock());
  auto map = load();
  if (!map) return Err<SecretError>{map.error()};
  if (map->erase(std::string(key)) == 0) return {};
  return save(*map);
}

}  // namespace quillmark::secrets
