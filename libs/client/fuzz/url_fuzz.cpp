// The deep-link readers on arbitrary text: parse_url, form_decode and the
// sign-in callback check (a link can come from any web page).
//
// Besides crashes and sanitizer findings, the target checks that
//  - a parsed URL written back out reads as the same URL, and that text is a
//    fixed point (parse and write again give the same text);
//  - the parsed pieces are in their promised forms: a lower-case scheme of
//    URL scheme characters, a host and a path free of controls, spaces and
//    bytes outside ASCII, a path after a host starting with "/";
//  - the log text of a link is one printable ASCII line without the query;
//  - a callback code accepted is 43 URL-safe bytes, comes from the link's
//    first `code` parameter and never shows in the log text;
//  - form_decode of a query re-encoded from decoded pairs gives those pairs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/sign_in.hpp"
#include "client/url.hpp"

namespace {

using quillmark::client::Url;

void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "[fuzz] %s: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// The URL written out as the URL standard serialises one; a path without a
// host that starts with "//" gets "/." before it so that it is not read as
// an authority.
std::string serialise(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//" + *url.host;
  } else if (url.path.size() >= 2 && url.path[0] == '/' && url.path[1] == '/') {
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

bool same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

bool plain_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

bool scheme_char(char c, bool first) {
  bool alpha = c >= 'a' && c <= 'z';
  return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool url_safe(std::string_view s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
          c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0x0f];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  namespace account = quillmark::account;

  std::optional<Url> url = quillmark::client::parse_url(input);
  std::string log = account::link_log_text(input);
  check(plain_ascii(log), "log text with a control, space or byte outside ASCII", input);
  check(log.find('?') == std::string::npos && log.find('#') == std::string::npos, "log text with a query", input);

  if (url) {
    check(!url->scheme.empty() && scheme_char(url->scheme[0], true), "scheme", input);
    for (char c : url->scheme) check(scheme_char(c, false), "scheme character", input);
    if (url->host) {
      check(plain_ascii(*url->host), "host character", input);
      check(url->path.empty() || url->path[0] == '/', "path after a host", input);
    }
    check(plain_ascii(url->path), "path character", input);

    std::string text = serialise(*url);
    std::optional<Url> again = quillmark::client::parse_url(text);
    check(again.has_value(), "written URL does not parse", input);
    check(same(*url, *again), "written URL parses differently", input);
    check(serialise(*again) == text, "written URL is not a fixed point", input);

    if (url->query) {
      auto pairs = quillmark::client::form_decode(*url->query);
      check(quillmark::client::form_decode(form_encode(pairs)) == pairs, "form round trip", input);
    }
  } else {
    check(log == "unparseable", "log text of an unparseable link", input);
  }

  auto code = account::callback_code(input);
  if (code) {
    check(url && url->scheme == "quillmark" && url->host == "auth" && url->path == "/callback",
          "callback accepted for another link", input);
    check(code->size() == 43 && url_safe(*code), "callback code form", input);
    check(log == "quillmark://auth/callback", "callback log text", input);
    std::optional<std::string> first;
    for (auto& [name, value] : quillmark::client::form_decode(*url->query))
      if (name == "code") {
        first = value;
        break;
      }
    check(first == *code, "callback code is not the first code parameter", input);
  }
  return 0;
}
