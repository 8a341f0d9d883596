#include "client/url.hpp"

#include "base/text.hpp"

namespace quillmark::client {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Characters that may not stand in a host of a URL of any scheme.
bool forbidden_in_host(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The URL standard's serialisation of a path: control characters, space, the
// characters that would end or quote the path, and every byte outside ASCII
// are written as %XX (a host only has its bytes outside ASCII written so). A
// link received from outside is then shown and compared in that form, never
// with its raw control characters.
std::string percent_encode(std::string_view s, bool path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool encode = c < 0x20 || c >= 0x7f ||
                  (path && std::string_view(" \"#<>?`{}").find(static_cast<char>(c)) !=
                               std::string_view::npos);
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || text::ascii_lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  std::string s = text::ascii_lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// A path that begins with "/" as the URL standard keeps it: a "." segment
// (also written %2e) is dropped and a ".." segment drops the one before it,
// so "/a/./b" reads "/a/b" and "/a/../b" reads "/b". One of them at the end
// leaves the path ending in "/".
std::string without_dot_segments(std::string_view path) {
  if (path.empty()) return {};
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  while (true) {
    std::size_t slash = path.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(segment)) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces are dropped; tabs and line
  // breaks inside are removed, as browsers do.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string s;
  s.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  if (!text::is_valid_utf8(s)) return std::nullopt;

  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  Url url;
  url.scheme = text::ascii_lower(std::string_view(s).substr(0, colon));
  std::string_view rest = std::string_view(s).substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (auto pc = authority.rfind(':'); pc != std::string_view::npos && authority.front() != '[') {
      std::string_view port = authority.substr(pc + 1);
      for (char c : port)
        if (!is_digit(c)) return std::nullopt;
      if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
        return std::nullopt;
      host = authority.substr(0, pc);
    }
    for (unsigned char c : host)
      if (forbidden_in_host(c) && !(host.front() == '[' && (c == '[' || c == ']' || c == ':')))
        return std::nullopt;
    url.host = percent_encode(host, false);
  }
  // A path after a host, or one that begins with "/", is a list of segments;
  // any other path ("mailto:someone") stands as written.
  bool segmented = url.host.has_value() || (!rest.empty() && rest.front() == '/');
  url.path = percent_encode(rest, true);
  if (segmented) url.path = without_dot_segments(url.path);
  return url;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view part =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      std::string_view name = part.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      out.emplace_back(percent_decode(name, true), percent_decode(value, true));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace quillmark::client
