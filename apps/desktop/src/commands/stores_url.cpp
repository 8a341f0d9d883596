/*
 * Reads text as an absolute https URL the way a browser would, and writes a WebUrl back out as
 * text. parse_https_url trims the text and drops tabs and line breaks. It then checks and
 * lower-cases the scheme and skips any slashes before the host. The authority is split off and its
 * port and host are checked, then the rest is split into fragment, query and path, and each part
 * is percent-encoded with encode. href joins only these checked fields, so the text it returns is
 * built from parsed parts. The first rule that fails returns none, never a partly filled WebUrl.
 */
#include "commands/stores_url.hpp"

#include <fmt/format.h>

namespace quillmark::commands {

namespace {

// These helpers test plain ASCII ranges and ignore the locale, so a byte above 0x7F never counts
// as a letter or digit.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Selects which extra characters encode escapes on top of the set common to all parts.
enum class Part { Path, Query, Fragment };

// Percent-encodes what a browser encodes in that part of a URL.
std::string encode(std::string_view s, Part part) {
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Controls, space, DEL and every non-ASCII byte are escaped in each part, along with quote and
    // angle brackets. The unsigned cast keeps a byte such as 0xC3 from comparing as negative.
    bool escape = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>';
    if (part == Part::Path) escape = escape || c == '`' || c == '{' || c == '}' || c == '#' || c == '?';
    if (part == Part::Query) escape = escape || c == '\'' || c == '#';
    if (part == Part::Fragment) escape = escape || c == '`';
    if (escape) {
      // Writes two upper-case hex digits, so the byte 0xE9 becomes "%E9". '%' itself is never
      // escaped, so a sequence that is already escaped passes through unchanged.
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string WebUrl::href() const {
  std::string out = "https://" + host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<WebUrl> parse_https_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // anywhere are ignored.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  // Scheme.
  auto colon = s.find(':');
  // The scheme needs at least one character before the first ':', and that character must be a
  // letter.
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme += lower(c);
  }
  // The comparison follows lower-casing, so "HTTPS:" is accepted.
  if (scheme != "https") return std::nullopt;

  // Any run of "/" and "\" before the authority.
  std::size_t i = colon + 1;
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
  std::size_t auth_end = s.find_first_of("/\\?#", i);
  if (auth_end == std::string::npos) auth_end = s.size();
  std::string_view authority = std::string_view(s).substr(i, auth_end - i);
  // Any '@' rejects the whole URL; user information is not stripped and kept.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  WebUrl url;
  std::string_view host = authority;
  // Splits at the first ':', so a bracketed literal such as "[::1]" leaves the host "[", which the
  // character check then refuses.
  if (auto pc = authority.find(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    std::string_view port = authority.substr(pc + 1);
    // An empty port, as in "a.com:", means no port.
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The check runs after each digit, so the value cannot grow past 65535. Leading zeros are
        // allowed: "00443" reads as 443 and is dropped.
        if (value > 65535) return std::nullopt;
      }
      if (value != 443) url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    // Only letters, digits, '-' and '.' are allowed, so '%', '_', brackets and non-ASCII bytes all
    // fail.
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.')) return std::nullopt;
    url.host += lower(c);
  }

  // Path, query, fragment.
  std::string_view rest = std::string_view(s).substr(auth_end);
  std::optional<std::string_view> fragment, query;
  // The fragment is split off first, so "/a#b?c" has the fragment "b?c" and no query.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    fragment = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string path(rest);
  // Only the path turns backslashes into '/'; in the query and fragment they are kept as they are.
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty()) path = "/";
  url.path = encode(path, Part::Path);
  if (query) url.query = encode(*query, Part::Query);
  if (fragment) url.fragment = encode(*fragment, Part::Fragment);
  return url;
}

}  // namespace quillmark::commands
