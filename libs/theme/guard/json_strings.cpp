#include "theme/guard/json_strings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmark::guard::reading {
namespace {

// The next place of one character in a text from a position on, found with
// memchr and kept while it lies ahead: asked with positions that only grow,
// the text is searched once.
class Next {
 public:
  Next(std::string_view t, char c) : t_(t), c_(c) {}
  std::size_t operator()(std::size_t i) {
    if (i >= t_.size()) return npos;
    if (!started_ || next_ < i) {
      const void* hit = std::memchr(t_.data() + i, c_, t_.size() - i);
      next_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data()) : npos;
      started_ = true;
    }
    return next_;
  }

 private:
  std::string_view t_;
  char c_;
  bool started_ = false;
  std::size_t next_ = 0;  // npos: none ahead
};

// The places of the characters that give JSON text its structure besides
// brackets and commas: '"', '\\' and '/', asked for from positions that only
// grow. Sixty-four bytes are looked at a time (sixteen at once where the
// processor allows), for in theme JSON these characters are a few bytes apart.
class JsonMarks {
 public:
  explicit JsonMarks(std::string_view t) : t_(t) {}

  std::size_t operator()(std::size_t i) {
    while (i < t_.size()) {
      const std::size_t block = i & ~std::size_t{63};
      if (block != block_) load(block);
      const std::uint64_t bits = mask_ >> (i - block);
      if (bits) return i + static_cast<std::size_t>(__builtin_ctzll(bits));
      i = block + 64;
    }
    return npos;
  }

 private:
  static bool is_mark(char c) { return c == '"' || c == '\\' || c == '/'; }

  void load(std::size_t block) {
    block_ = block;
    mask_ = 0;
#if defined(__SSE2__)
    if (block + 64 <= t_.size()) {
      const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), slash = _mm_set1_epi8('/');
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + block + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(v, slash));
        mask_ |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
      }
      return;
    }
#endif
    for (std::size_t k = 0; k < 64 && block + k < t_.size(); ++k)
      if (is_mark(t_[block + k])) mask_ |= std::uint64_t{1} << k;
  }

  std::string_view t_;
  std::size_t block_ = npos;
  std::uint64_t mask_ = 0;
};

// Past the white space and comments from `i`.
std::size_t skip_blank(std::string_view t, std::size_t i) {
  while (i < t.size()) {
    if (is_liquid_space(t[i])) {
      ++i;
    } else if (t.substr(i, 2) == "//") {
      i = t.find('\n', i);
      if (i == npos) return t.size();
    } else if (t.substr(i, 2) == "/*") {
      i = t.find("*/", i + 2);
      if (i == npos) return t.size();
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Four hexadecimal digits at `i`, or none.
std::optional<std::uint32_t> hex4(std::string_view t, std::size_t i) {
  if (i + 4 > t.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = t[k];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (lower(c) >= 'a' && lower(c) <= 'f')
      v |= static_cast<std::uint32_t>(lower(c) - 'a' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// The contents [from, to) of a JSON string with escapes, decoded, and where
// each decoded byte comes from (one entry more: the end).
void decode(std::string_view t, std::size_t from, std::size_t to, std::string& out, std::vector<std::size_t>& offsets) {
  out.clear();
  offsets.clear();
  std::size_t i = from;
  while (i < to) {
    const std::size_t start = i;
    if (t[i] != '\\' || i + 1 >= to) {
      out += t[i++];
    } else {
      const char e = t[i + 1];
      i += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4(t.substr(0, to), i);
          if (!cp) {
            out += 'u';
            break;
          }
          i += 4;
          if (*cp >= 0xD800 && *cp < 0xDC00 && t.substr(i, 2) == "\\u") {
            auto low = hex4(t.substr(0, to), i + 2);
            if (low && *low >= 0xDC00 && *low < 0xE000) {
              *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
              i += 6;
            }
          }
          if (*cp >= 0xD800 && *cp < 0xE000) *cp = 0xFFFD;
          put_utf8(out, *cp);
          break;
        }
        default: out += e; break;
      }
    }
    offsets.resize(out.size(), start);
  }
  offsets.push_back(to);
}

}  // namespace

bool read_json(std::string_view t, JsonPlace& place, Reader& reader, std::size_t stop) {
  std::string decoded;
  std::vector<std::size_t> offsets;
  Spans& inert = reader.inert();
  JsonMarks marks(t);
  Next lt(t, '<'), brace(t, '{');
  std::size_t i = place.at;
  while (i < t.size()) {
    const std::size_t next = marks(i);
    if (next == npos && stop == npos) break;
    if (next >= stop) {  // the end of the text too
      place.at = i;
      return true;
    }
    i = place.at = next;
    if (t[i] != '"') {  // a comment, or a sign that JSON does not allow there
      const std::size_t after = skip_blank(t, i);
      // skip_blank looks at the byte it stops at and, at a "/", the next one.
      if (std::max(after, i + 1) + 1 >= stop) return true;
      i = after > i ? after : i + 1;
      continue;
    }
    const std::size_t from = i + 1;
    std::size_t j = from;
    bool escaped = false;
    while (true) {
      j = marks(j);
      if (j == npos || t[j] == '"') break;
      if (t[j] == '\\') {
        escaped = true;
        ++j;
      }
      ++j;
    }
    const std::size_t to = j == npos ? t.size() : std::min(j, t.size());
    i = std::min(to + 1, t.size());
    char after = i < t.size() ? t[i] : 0;
    std::size_t seen = i;  // the last place looked at
    if (after != ':' && after != ',' && after != '}' && after != ']') {
      seen = skip_blank(t, i);
      after = seen < t.size() ? t[seen] : 0;
    }
    if (seen + 1 >= stop) return true;
    if (after == ':') continue;  // a key
    add(inert, place.run, from);
    place.run = to;
    // Text without markup or Liquid changes nothing outside an element.
    if (!escaped && reader.html().at_rest() && lt(from) >= to && brace(from) >= to) continue;
    // A setting that is not Liquid (a text, an html) is output as it
    // stands, so a value with Liquid in it is read both ways.
    if (!escaped) {
      const std::string_view value = t.substr(from, to - from);
      reader.read_template(value, Source{from, nullptr});
      if (brace(from) < to) reader.plain_value(value, Source{from, nullptr}, from);
    } else {
      decode(t, from, to, decoded, offsets);
      reader.read_template(decoded, Source{0, offsets.data()});
      if (decoded.find('{') != npos) reader.plain_value(decoded, Source{0, offsets.data()}, from);
    }
    reader.end_value(from, to);
  }
  if (stop != npos) {  // where the text ends is not the same in both
    place.at = i;
    return true;
  }
  place.at = t.size();
  add(inert, place.run, t.size());
  return false;
}

}  // namespace quillmark::guard::reading
