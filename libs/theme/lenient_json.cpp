#include "theme/lenient_json.hpp"

#include <string>

#include "base/text.hpp"

namespace quillmark::theme {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The JSON reader proper, on text whose nesting is already known to be within
// the limit (its own parser keeps no depth limit).
std::optional<json::Json> parse_value(std::string_view text) {
  // The parser would skip a byte-order mark at the start; strict reading does not.
  if (text.substr(0, kBom.size()) == kBom) return std::nullopt;
  // The parser also takes a NUL byte for the end of the input, so text after
  // one would go unread. No JSON text holds a raw NUL byte.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  json::Json v = json::Json::parse(text.begin(), text.end(), nullptr,
                                   /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Whether brackets outside strings ever open deeper than the reader's limit.
bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json::kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Tag text of a Liquid tag: white space and whitespace-control dashes trimmed.
std::string tag_name(std::string_view inner) {
  std::string s(inner);
  for (;;) {
    std::string t = text::trim(s);
    std::size_t b = 0, e = t.size();
    while (b < e && t[b] == '-') ++b;
    while (e > b && t[e - 1] == '-') --e;
    t = t.substr(b, e - b);
    if (t == s) return t;
    s = std::move(t);
  }
}

}  // namespace

std::optional<json::Json> read_json(std::string_view text) {
  if (too_deep(text)) return std::nullopt;
  return parse_value(text);
}

std::optional<json::Json> parse_lenient(std::string_view text) {
  while (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());

  std::string out;
  out.reserve(text.size());
  int depth = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      // A string, copied through its closing quote (or to the end).
      std::size_t j = i + 1;
      while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = j < n ? j + 1 : n;
      out.append(text.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      std::size_t end = close == std::string_view::npos ? n : close + 2;
      for (std::size_t k = i; k < end; ++k)
        if (text[k] == '\n') out.push_back('\n');
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      std::size_t lf = text.find('\n', i + 2);
      i = lf == std::string_view::npos ? n : lf;  // the line feed itself is copied next
    } else {
      if (c == '[' || c == '{') {
        if (++depth > json::kMaxDepth) return std::nullopt;
      } else if (c == ']' || c == '}') {
        --depth;
      }
      out.push_back(c);
      ++i;
    }
  }
  return parse_value(out);
}

std::optional<json::Json> parse_schema(std::string_view liquid) {
  std::size_t pos = 0;
  std::optional<std::size_t> body_start;
  for (;;) {
    std::size_t open = liquid.find("{%", pos);
    if (open == std::string_view::npos) return std::nullopt;
    // The closing marker is looked for after the opening one, so "{%}" runs on
    // to the next "%}".
    std::size_t close = liquid.find("%}", open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string name = tag_name(liquid.substr(open + 2, close - open - 2));
    pos = close + 2;
    if (name == "schema") {
      if (!body_start) body_start = pos;
    } else if (name == "endschema" && body_start) {
      return read_json(liquid.substr(*body_start, open - *body_start));
    }
  }
}

}  // namespace quillmark::theme
