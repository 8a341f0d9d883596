/*
 * Builds and sends the platform's HTTPS requests. A client is made only from an HTTPS origin; get
 * and post produce requests under that origin with one timeout and an optional bearer header, and
 * send_json sends one and sorts the outcome into JSON or one of three ApiError kinds.
 * ApiError::message turns each kind into the merchant's sentence. Helpers for random tokens and
 * URL-safe text sit alongside.
 */
#include "client/api.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

#ifndef QM_APP_VERSION
#define QM_APP_VERSION "0.0.0"
#endif
#ifndef QM_API_BASE_URL
#define QM_API_BASE_URL "https://api.quillmark.app"
#endif

namespace quillmark::client {
namespace {

bool starts_with_https(std::string_view url) {
  return url.size() >= 8 && text::ascii_lower(url.substr(0, 8)) == "https://";
}

// "https://host[:port]" from a base URL; the base may end in one "/" but has no
// other path, query or fragment.
Result<std::string> origin_of(std::string_view base) {
  auto parsed = url::parse(base);
  if (!parsed) return err("the platform URL is not a URL: " + parsed.error());
  if (parsed->scheme != "https") return err("the platform URL must use https");
  if (parsed->has_credentials()) return err("the platform URL has a bad host");
  if (parsed->path != "/" || parsed->query || parsed->fragment)
    return err("the platform URL must be an origin without a path");
  return parsed->origin();
}

}  // namespace

// Both never destroyed: requests run on workers that the process does not wait
// for when it exits and runs its static destructors.
const std::string& user_agent() {
  static const std::string& ua = *new std::string(std::string("Quillmark/") + QM_APP_VERSION);
  return ua;
}

const std::string& default_base_url() {
  static const std::string& url = *new std::string(QM_API_BASE_URL);
  return url;
}

ApiError ApiError::network(std::string description) {
  ApiError e;
  e.kind = Kind::Network;
  e.detail = std::move(description);
  return e;
}

ApiError ApiError::decode(std::string description) {
  ApiError e;
  e.kind = Kind::Decode;
  e.detail = std::move(description);
  return e;
}

ApiError ApiError::from_response(long status, std::string_view body) {
  ApiError e;
  e.kind = Kind::Api;
  // The status is narrowed to 16 bits; the body is read strictly and must be an object with string
  // "error" and "message" members.
  e.status = static_cast<std::uint16_t>(status);
  auto parsed = json::parse_strict(body);
  bool ok = false;
  if (parsed && parsed->is_object()) {
    auto code = json::get_string(*parsed, "error");
    auto message = json::get_string(*parsed, "message");
    if (code && message) {
      e.body = ApiErrorBody{code.value(), message.value()};
      ok = true;
    }
  }
  // Any other body, such as an HTML page with status 502, gives the code "unknown" and the busy
  // sentence ending "(HTTP 502)".
  if (!ok)
    e.body = ApiErrorBody{
        "unknown",
        fmt::format("Quillmark is busy right now. Try again in a minute. (HTTP {})", status)};
  return e;
}

std::string ApiError::message() const {
  switch (kind) {
    case Kind::Network:
      return fmt::format(
          "Can't reach Quillmark. Check your internet connection and try again. ({})", detail);
    case Kind::Api:
      return body.message;
    case Kind::Decode:
      return fmt::format("unexpected response: {}", detail);
  }
  // Reached only for a kind outside the three listed.
  return detail;
}

ApiClient::ApiClient(ApiConfig config, std::string origin)
    : config_(std::move(config)),
      origin_(std::move(origin)),
      http_(http::Options{user_agent(), config_.ca_file}) {}

Result<ApiClient> ApiClient::create(ApiConfig config) {
  auto origin = origin_of(config.base_url);
  if (!origin) return err(origin.error());
  return ApiClient(std::move(config), std::move(origin).value());
}

ApiClient ApiClient::standard() {
  auto client = create(ApiConfig{});
  if (!client) {
    std::fprintf(stderr, "[api] valid API url: %s\n", client.error().c_str());
    std::abort();
  }
  return std::move(client).value();
}

std::string ApiClient::url(std::string_view path) const {
  if (path.empty() || path.front() != '/') {
    // The paths are literals of the program; anything else is a defect.
    std::fprintf(stderr, "[api] api path: %.*s\n", static_cast<int>(path.size()), path.data());
    std::abort();
  }
  return origin_ + std::string(path);
}

http::Request ApiClient::post(std::string_view path, const std::optional<std::string>& bearer) const {
  // A POST is a GET with its method changed, so both carry the same URL, timeouts and
  // Authorization header.
  http::Request r = get(path, bearer);
  r.method = "POST";
  return r;
}

http::Request ApiClient::get(std::string_view path, const std::optional<std::string>& bearer) const {
  http::Request r;
  r.method = "GET";
  r.url = url(path);
  // One limit for the whole exchange, connecting included: no shorter limit
  // of its own for the connection.
  r.timeout = config_.timeout;
  r.connect_timeout = config_.timeout;
  if (bearer) r.headers.emplace_back("Authorization", "Bearer " + *bearer);
  return r;
}

std::string ApiClient::account_url() const { return url("/account"); }

Result<json::Json, ApiError> ApiClient::send_json(const http::Request& request) const {
  // A request whose URL was changed to anything other than https is refused before sending and
  // reported as a network error.
  if (!starts_with_https(request.url))
    return Err<ApiError>{ApiError::network("only https requests are allowed")};
  auto reply = http_.send(request);
  if (!reply) return Err<ApiError>{ApiError::network(reply.error().message)};
  const http::Response& response = reply.value();
  // Any status outside 200..299, redirects included, becomes an Api error built from the reply
  // body.
  if (response.status < 200 || response.status > 299)
    return Err<ApiError>{ApiError::from_response(response.status, response.body)};
  // An empty body, as with a 204 reply, reads as JSON null; any other body must parse strictly or
  // becomes a Decode error.
  auto value = json::parse_strict(response.body.empty() ? std::string_view("null")
                                                        : std::string_view(response.body));
  if (!value) return Err<ApiError>{ApiError::decode(std::move(value).error())};
  return std::move(value).value();
}

http::Request with_json(http::Request request, const json::Json& body) {
  request.body = json::compact(body);
  request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

std::uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch gives 0 instead of a negative count cast to a huge unsigned
  // value.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace quillmark::client

namespace quillmark::account {

std::string random_token() { return ids::random_id(); }

bool is_url_safe(std::string_view text) {
  // Characters are compared as unsigned bytes, so every non-ASCII byte, including each byte of a
  // UTF-8 letter, fails.
  for (unsigned char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quillmark::account
