/*
 * Downloads one URL into memory with a single streamed GET. The header callback records the status
 * and any announced length. The data callback appends pieces only under a 2xx status and reports
 * progress after each one. Once the stream ends, the status, the stream's error or the body is
 * turned into a result, and a bad status takes precedence over any stream error.
 */
#include "shopify/download.hpp"

#include <fmt/format.h>

#include "base/http.hpp"
#include "protocol/cells.hpp"

namespace quillmark::shopify {


namespace {

// Gives "404 Not Found" when a reason is wanted and reason_phrase has one for the code; otherwise
// gives just "404".
std::string status_text(long status, bool with_reason) {
  std::string_view reason = with_reason ? reason_phrase(status) : std::string_view();
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

}  // namespace

Result<std::string> download(const DownloadRequest& request,
                             const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  const std::string* agent = USER_AGENT.get();
  http::Client client(http::Options{agent ? *agent : std::string("Quillmark"), request.ca_file});
  http::Request get;
  get.url = request.url;
  get.timeout = request.limit;
  get.connect_timeout = request.limit;
  get.follow_redirects = true;
  get.max_body = static_cast<std::size_t>(request.max_bytes);

  std::string body;
  std::uint64_t total = 0;
  long status = 0;
  bool headers_seen = false;
  auto on_headers = [&](const http::Response& r) {
    headers_seen = true;
    status = r.status;
    if (auto length = r.header("content-length")) {
      try {
        std::size_t used = 0;
        // The length counts only when stoull consumes the whole header value; "12ab" stops after
        // two characters and leaves total at 0, and a value that throws is ignored.
        unsigned long long n = std::stoull(*length, &used);
        if (used == length->size()) total = n;
      } catch (...) {
      }
    }
  };
  auto on_data = [&](std::string_view piece) {
    if (status < 200 || status > 299) return false;  // a bad status: its body is not wanted
    body.append(piece);
    if (progress) progress(body.size(), total);
    return true;
  };
  auto reply = client.stream(get, on_data, request.cancel, on_headers);
  // Checked before the stream's error, so a refused bad-status body is reported by its status, not
  // as an interruption.
  if (headers_seen && (status < 200 || status > 299))
    return err(fmt::format("Couldn't download ({})", status_text(status, request.reason_phrase)));
  if (!reply) {
    const auto& e = reply.error();
    if (e.kind == http::Error::Kind::TooLarge)
      return err(fmt::format("The download was interrupted: the file is larger than {} bytes", request.max_bytes));
    // Headers already seen means the body broke mid-way; without them the request itself failed.
    if (headers_seen) return err(fmt::format("The download was interrupted: {}", e.message));
    return err(fmt::format("Couldn't download: {}", e.message));
  }
  // Catches a non-2xx final status even when on_headers never ran.
  if (reply->status < 200 || reply->status > 299)
    return err(fmt::format("Couldn't download ({})", status_text(reply->status, request.reason_phrase)));
  return body;
}

}  // namespace quillmark::shopify
