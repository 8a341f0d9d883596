// Fuzzing the format-preserving JSON editor.
//
// Input layout: byte 0 picks the edit (set_value, insert_section,
// replace_order), byte 1 bit 0 is keep_existing; the rest is the file text, a
// NUL byte, then the edit's argument:
//   set_value       "key.path=value"  (value read as JSON, else taken as text)
//   insert_section  "id=section JSON"
//   replace_order   "order JSON"
// Besides crashes and sanitizer findings, the target checks what the editor
// promises: an unchanged result is the same text, a changed one differs, and
// an edit of a file that reads as JSON leaves a file that still reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "theme/json_edit.hpp"
#include "theme/lenient_json.hpp"

namespace {

using quillmark::json::Json;

std::size_t depth(const Json& v) {
  std::size_t d = 0;
  if (v.is_structured()) {
    for (const auto& item : v) d = std::max(d, depth(item));
    return d + 1;
  }
  return 0;
}

std::size_t brackets(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += c == '{' || c == '[';
  return n;
}

Json value_of(std::string_view text, bool plain_fallback) {
  auto parsed = quillmark::json::parse_strict(text);
  if (parsed.ok()) return *parsed;
  return plain_fallback ? Json(std::string(text)) : Json::array();
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> keys;
  if (path.empty()) return keys;
  while (true) {
    std::size_t dot = path.find('.');
    keys.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return keys;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int op = data[0] % 3;
  const bool keep = data[1] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t nul = rest.find('\0');
  std::string_view text = rest.substr(0, nul);
  std::string_view arg = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  const bool readable = quillmark::theme::parse_lenient(text).has_value();
  // Deep nesting may legitimately pass the reader's depth limit after an edit.
  std::size_t added_depth = 0;
  std::optional<std::string> result;

  if (op == 0) {
    std::size_t eq = arg.find('=');
    auto keys = split_path(arg.substr(0, eq));
    Json value = value_of(eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1), true);
    auto r = quillmark::json::set_value(text, keys, value, keep);
    if (r.ok()) {
      check(r->changed != (r->text == text));
      result = r->text;
      added_depth = keys.size();
    }
  } else if (op == 1) {
    std::size_t eq = arg.find('=');
    Json section = value_of(eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1), false);
    auto r = quillmark::json::insert_section(text, arg.substr(0, eq), section);
    if (r.ok()) {
      check(*r != text);
      result = *r;
      added_depth = depth(section) + 1;
    }
  } else {
    Json order = value_of(arg, false);
    auto r = quillmark::json::replace_order(text, order);
    if (r.ok()) {
      result = *r;
      added_depth = depth(order) + 1;
    }
  }

  if (result && readable && brackets(text) + added_depth < 120)
    check(quillmark::theme::parse_lenient(*result).has_value());
  return 0;
}
