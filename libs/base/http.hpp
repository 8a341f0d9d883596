#pragma once
// HTTPS client over libcurl. Every request has its own time limit; bodies can be
// streamed with a cancel token; the CA file is injectable (tests use their own
// certificate authority on 127.0.0.1).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/result.hpp"

namespace quillmark::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{30'000};        // whole request
  std::chrono::milliseconds connect_timeout{10'000};
  bool follow_redirects = false;
  int max_redirects = 5;
  std::size_t max_body = 64 * 1024 * 1024;  // larger bodies fail with TooLarge
};

struct Response {
  long status = 0;
  Headers headers;          // names lower-cased, in arrival order (last response only)
  std::string body;         // empty for streamed requests
  std::string effective_url;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct Error {
  enum class Kind { Timeout, Connect, Tls, Cancelled, TooLarge, Aborted, Other };
  Kind kind = Kind::Other;
  std::string message;  // libcurl's description
};

struct Options {
  std::string user_agent = "Quillmark";
  std::optional<std::string> ca_file;  // none: the system's store
  // Tests only: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries that send a
  // named host's connections to a local server, the name still used for TLS.
  std::vector<std::string> connect_to;
};

// Requests made one after another on one thread reuse that thread's open
// connections (a POST or PATCH always opens its own, as it must never be sent
// twice); a Client can be shared between threads.
class Client {
 public:
  explicit Client(Options options = {});
  const Options& options() const { return options_; }

  // Whole response in memory.
  Result<Response, Error> send(const Request& request) const;

  // Streams the body: `on_data` receives each chunk as it arrives and returns
  // false to stop (the call then ends with Kind::Aborted). `on_headers`, when
  // given, sees the status and headers before the first chunk. Cancelling the
  // token ends the call promptly (Kind::Cancelled) and closes the connection.
  Result<Response, Error> stream(const Request& request,
                                 const std::function<bool(std::string_view)>& on_data,
                                 const CancelToken* cancel = nullptr,
                                 const std::function<void(const Response&)>& on_headers = {}) const;

 private:
  Options options_;
};

// The standard reason phrase of a status ("Not Found"); empty when unknown.
std::string_view reason_phrase(long status);

// Percent-encoding of one query or path component (RFC 3986 unreserved kept).
std::string url_encode(std::string_view text);

}  // namespace quillmark::http
