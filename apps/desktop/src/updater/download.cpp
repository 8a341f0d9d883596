/*
 * Streams an update package into a newly created file while hashing it and reporting progress.
 * `download` opens the file exclusively, then runs `client.stream`. `on_headers` records the
 * status and a trustworthy length. `on_data` gathers bytes into parts of `part_size`, and each
 * full part is written, hashed, counted and passed to `on_part`, which can feed
 * `ProgressReporter::part`. The final partial part is flushed only after the stream succeeds. The
 * file is then synced and closed before the hash is returned.
 */
#include "updater/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/atomic_file.hpp"
#include "base/text.hpp"

namespace quillmark::updater {
namespace {

// O_EXCL makes opening fail when the path already exists and O_NOFOLLOW refuses a symlink there;
// the file is created with mode 0600.
class File {
 public:
  explicit File(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }

  Status write_all(std::string_view bytes) { return fs::write_all(fd_, bytes); }
  // Resets `fd_` to -1 so the destructor does not close it again; fails if either fsync or close
  // fails.
  bool finish() {
    bool synced = ::fsync(fd_) == 0;
    bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return synced && closed;
  }

 private:
  int fd_;
};

// The package's size: the Content-Length of a reply sent as it is. A reply
// compressed in transit anyway gives the compressed length there, not the
// size of the package the progress counts: its size is unknown.
std::optional<std::uint64_t> content_length(const http::Response& response) {
  auto encoding = response.header("content-encoding");
  // A "gzip" reply gives none, while "Identity" passes after lowercasing.
  if (encoding && !encoding->empty() && text::to_lower(*encoding) != "identity") return std::nullopt;
  auto value = response.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // Text with trailing characters, such as "12abc", gives none rather than 12.
  if (ec != std::errc() || p != value->data() + value->size()) return std::nullopt;
  return n;
}

}  // namespace

// With 65,536-byte parts and a total of 100,000, the first part posts "started" only, and the
// second reaches the total and posts progress. With an unknown total, the fourth part (262,144
// bytes) is the first to post progress.
void ProgressReporter::part(std::size_t length, std::optional<std::uint64_t> total) {
  auto total_json = [&] { return total ? json::OrderedJson(*total) : json::OrderedJson(); };
  if (!started_) {
    started_ = true;
    json::OrderedJson m = json::OrderedJson::object();
    m["type"] = "started";
    m["total"] = total_json();
    post_(m);
  }
  downloaded_ += length;
  if (downloaded_ - reported_ >= kProgressStep || (total && downloaded_ == *total)) {
    json::OrderedJson m = json::OrderedJson::object();
    m["type"] = "progress";
    m["downloaded"] = downloaded_;
    m["total"] = total_json();
    post_(m);
    reported_ = downloaded_;
  }
}

void ProgressReporter::complete() {
  json::OrderedJson m = json::OrderedJson::object();
  m["type"] = "installing";
  post_(m);
}

Result<Downloaded> download(const http::Client& client, const Update& update, const std::filesystem::path& path,
                            const DownloadSettings& settings,
                            const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_part) {
  File file(path);
  // `errno` still holds the failure of the `open` in `File`'s constructor.
  if (!file.ok()) return err(fmt::format("couldn't save the update package: {}", std::strerror(errno)));

  http::Request r;
  r.url = update.download_url;
  r.headers = update.headers;
  r.headers.emplace_back("Accept", "application/octet-stream");
  // The package as it is: its size is then the reply's Content-Length.
  r.headers.emplace_back("Accept-Encoding", "identity");
  r.timeout = update.timeout;
  r.connect_timeout = std::min(r.connect_timeout, update.timeout);
  r.follow_redirects = true;
  r.max_body = settings.max_size;

  // A `part_size` of 0 is treated as 1 so the loop in `on_data` always consumes bytes.
  const std::size_t part_size = std::max<std::size_t>(1, settings.part_size);
  long status = 0;
  std::optional<std::uint64_t> total;
  std::string buffer;  // the part being filled; never more than part_size bytes
  minisign::Hasher hasher;
  Downloaded result;
  std::string write_error;

  auto flush = [&]() -> bool {
    if (buffer.empty()) return true;
    if (auto w = file.write_all(buffer); !w) {
      write_error = w.error();
      return false;
    }
    hasher.update(buffer);
    result.size += buffer.size();
    std::size_t length = buffer.size();
    buffer.clear();
    on_part(length, total);
    return true;
  };
  auto on_headers = [&](const http::Response& response) {
    status = response.status;
    total = content_length(response);
  };
  auto on_data = [&](std::string_view bytes) -> bool {
    // Refusing data on a non-2xx status stops the stream, so an error page is never written to the
    // file.
    if (status < 200 || status > 299) return false;
    while (!bytes.empty()) {
      std::size_t take = std::min(bytes.size(), part_size - buffer.size());
      buffer.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (buffer.size() == part_size && !flush()) return false;
    }
    return true;
  };

  auto reply = client.stream(r, on_data, nullptr, on_headers);
  // The final reply's status replaces the one seen in the headers.
  if (reply) status = reply->status;
  // Checked before the write and transport errors, since refusing data on a bad status also fails
  // the stream.
  if (status != 0 && (status < 200 || status > 299)) {
    return err(fmt::format("Download request failed with status: {}", status));
  }
  // A failed write also aborts the stream, so this check precedes the transport error to report
  // the real cause.
  if (!write_error.empty()) return err(fmt::format("couldn't save the update package: {}", write_error));
  if (!reply) {
    const http::Error& e = reply.error();
    switch (e.kind) {
      case http::Error::Kind::Timeout:
        return err(fmt::format("the update download timed out: {}", e.message));
      case http::Error::Kind::TooLarge:
        return err(fmt::format("the update package is larger than {} bytes", settings.max_size));
      default:
        return err(fmt::format("the update download failed: {}", e.message));
    }
  }
  // Writes the last partial part; the hash then covers exactly the `result.size` bytes on disk.
  if (!flush()) return err(fmt::format("couldn't save the update package: {}", write_error));
  if (!file.finish()) return err(fmt::format("couldn't save the update package: {}", std::strerror(errno)));
  result.hash = hasher.finish();
  return result;
}

}  // namespace quillmark::updater
