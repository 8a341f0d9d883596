#pragma once
// The client of the vendor platform's HTTP API: one HTTPS client with fixed
// settings, POST/GET requests with an optional access token, and the one
// routine that sends a request and turns the reply into JSON or an ApiError.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::client {

// "Quillmark/0.1.26": the application's version after "Quillmark/".
const std::string& user_agent();
// The compiled-in platform origin (HTTPS, no path).
const std::string& default_base_url();

// The platform's error reply.
struct ApiErrorBody {
  std::string error;    // a code for programs, e.g. "unauthorized"
  std::string message;  // a sentence for the merchant
};

// The error of one request.
struct ApiError {
  enum class Kind { Network, Api, Decode };
  Kind kind = Kind::Network;
  std::string detail;      // Network: the transport's description; Decode: the reader's
  std::uint16_t status = 0;  // Api
  ApiErrorBody body;         // Api

  static ApiError network(std::string description);
  static ApiError decode(std::string description);
  // The error of a reply whose status is outside 200..299.
  static ApiError from_response(long status, std::string_view body);

  // The merchant's sentence.
  std::string message() const;
};

// Settings of the client; tests give a local base URL, a CA file and short limits.
struct ApiConfig {
  std::string base_url = default_base_url();
  std::optional<std::string> ca_file;
  std::chrono::milliseconds timeout{15'000};  // the whole exchange of one request
};

class ApiClient {
 public:
  // Fails when the base URL is not an HTTPS origin.
  static Result<ApiClient> create(ApiConfig config);
  // The client of the compiled-in origin; a bad origin is a build defect and
  // stops the process.
  static ApiClient standard();

  // The origin, "https://host[:port]".
  const std::string& base() const { return origin_; }

  // A POST to `path` (absolute, e.g. "/auth/token") with the bearer token when
  // given. Add a body with `with_json`.
  http::Request post(std::string_view path, const std::optional<std::string>& bearer = {}) const;
  // A GET to `path` with the bearer token when given, no body.
  http::Request get(std::string_view path, const std::optional<std::string>& bearer = {}) const;
  // The merchant's account page: the origin joined with "/account".
  std::string account_url() const;
  // The origin joined with `path` (absolute).
  std::string url(std::string_view path) const;

  // Sends the request and returns its reply as JSON (an empty body is null).
  Result<json::Json, ApiError> send_json(const http::Request& request) const;
  // Sends the request and decodes the reply with T::from_json.
  template <class T>
  Result<T, ApiError> send_as(const http::Request& request) const {
    auto value = send_json(request);
    if (!value) return Err<ApiError>{std::move(value).error()};
    auto typed = T::from_json(value.value());
    if (!typed) return Err<ApiError>{ApiError::decode(std::move(typed).error())};
    return std::move(typed).value();
  }

  const http::Client& http() const { return http_; }
  std::chrono::milliseconds timeout() const { return config_.timeout; }

 private:
  ApiClient(ApiConfig config, std::string origin);
  ApiConfig config_;
  std::string origin_;
  http::Client http_;
};

// Sets the body: the compact JSON text of `body` (members in byte order), with
// the content type application/json.
http::Request with_json(http::Request request, const json::Json& body);

// Whole seconds since the Unix epoch from the wall clock; 0 before the epoch.
std::uint64_t unix_now();

}  // namespace quillmark::client

namespace quillmark::account {

// 32 random bytes in URL-safe base64 without fill: 43 characters.
std::string random_token();
// Every character an ASCII letter, digit, hyphen or underscore (true for "").
bool is_url_safe(std::string_view text);

}  // namespace quillmark::account
