#include "base/text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace quillmark::text {
std::int32_t next_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t idx = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c;
}

bool is_valid_utf8(std::string_view s) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, most of a theme's text, are passed eight bytes at a time.
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, bytes + i, 8);
      if (word & 0x8080808080808080ULL) break;
    }
    while (i < n && bytes[i] < 0x80) ++i;
    if (i < n && next_char(s, i) < 0) return false;
  }
  return true;
}

std::size_t char_count(std::string_view s) {
  std::size_t i = 0, n = 0;
  while (i < s.size()) {
    next_char(s, i);
    ++n;
  }
  return n;
}

std::size_t byte_offset_of_char(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
  return i;
}

std::string take_chars(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, byte_offset_of_char(s, n)));
}

bool is_white_space(std::int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

namespace {

std::size_t start_of_kept(std::string_view s, bool (*strip)(std::int32_t)) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    UChar32 c = next_char(s, j);
    if (c < 0 || !strip(c)) break;
    i = j;
  }
  return i;
}

std::size_t end_of_kept(std::string_view s, bool (*strip)(std::int32_t)) {
  std::size_t end = s.size();
  while (end > 0) {
    int32_t idx = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, idx, c);
    if (c < 0 || !strip(c)) break;
    end = static_cast<std::size_t>(idx);
  }
  return end;
}

}  // namespace

std::string trim_if(std::string_view s, bool (*strip)(std::int32_t)) {
  std::size_t start = start_of_kept(s, strip);
  std::string_view rest = s.substr(start);
  return std::string(rest.substr(0, end_of_kept(rest, strip)));
}

std::string trim_start(std::string_view s) { return std::string(s.substr(start_of_kept(s, is_white_space))); }

std::string trim_end(std::string_view s) { return std::string(s.substr(0, end_of_kept(s, is_white_space))); }

std::string collapse_white_space(std::string_view s) {
  std::string out;
  bool space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    UChar32 c = next_char(s, i);
    if (is_white_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(s.substr(at, i - at));
  }
  return out;
}

std::string trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

bool is_letter_or_digit(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(u)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    UChar32 c = next_char(s, i);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace quillmark::text
