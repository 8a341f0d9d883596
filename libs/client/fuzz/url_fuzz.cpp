// The URL reader and the deep-link readers on arbitrary text: url::parse,
// url::form_decode and the sign-in callback check (a link can come from any
// web page).
//
// Besides crashes and sanitizer findings, the target checks that
//  - a parsed URL written out (href) reads as the same URL, and that text is a
//    fixed point (parse and write again give the same text); the same for the
//    text read relative to a dev-server address;
//  - the parsed pieces are in their promised forms: a lower-case scheme of
//    URL scheme characters, a host and a path free of controls and bytes
//    outside ASCII (spaces only in an opaque path), a path after a host
//    starting with "/";
//  - the log text of a link is one line of printable ASCII without the query;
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
#include "base/url.hpp"

namespace {

using quillmark::url::Url;

void check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "[fuzz] %s: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// Written out and read back: the same URL, and the text a fixed point.
void check_round_trip(const Url& url, std::string_view input) {
  std::string text = url.href();
  auto again = quillmark::url::parse(text);
  check(again.ok(), "written URL does not parse", input);
  check(again.value() == url, "written URL parses differently", input);
  check(again.value().href() == text, "written URL is not a fixed point", input);
}

bool printable_ascii(std::string_view s, bool spaces) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f || (c == ' ' && !spaces)) return false;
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
  namespace url = quillmark::url;

  auto parsed = url::parse(input);
  std::string log = account::link_log_text(input);
  check(printable_ascii(log, true), "log text with a control or a byte outside ASCII", input);
  check(log.find('?') == std::string::npos && log.find('#') == std::string::npos, "log text with a query", input);

  static const Url kBase = url::parse("http://127.0.0.1:9292/a/b?q").value();
  if (auto relative = url::parse(input, kBase)) check_round_trip(relative.value(), input);

  std::optional<Url> read;
  if (parsed) read = parsed.value();
  if (read) {
    check(!read->scheme.empty() && scheme_char(read->scheme[0], true), "scheme", input);
    for (char c : read->scheme) check(scheme_char(c, false), "scheme character", input);
    if (read->host) {
      check(printable_ascii(*read->host, false), "host character", input);
      check(read->path.empty() || read->path[0] == '/', "path after a host", input);
    }
    check(printable_ascii(read->path, read->opaque_path), "path character", input);
    check_round_trip(*read, input);

    if (read->query) {
      auto pairs = url::form_decode(*read->query);
      check(url::form_decode(form_encode(pairs)) == pairs, "form round trip", input);
    }
  } else {
    check(log == "unparseable", "log text of an unparseable link", input);
  }

  auto code = account::callback_code(input);
  if (code) {
    check(read && read->scheme == "quillmark" && read->host == "auth" && read->path == "/callback",
          "callback accepted for another link", input);
    check(code->size() == 43 && url_safe(*code), "callback code form", input);
    check(log == "quillmark://auth/callback", "callback log text", input);
    std::optional<std::string> first;
    for (auto& [name, value] : url::form_decode(*read->query))
      if (name == "code") {
        first = value;
        break;
      }
    check(first == *code, "callback code is not the first code parameter", input);
  }
  return 0;
}
