// Fuzzes the theme readers that take outside text: lenient JSON, schema blocks,
// the Theme Check report and excerpts. Besides not crashing, lenient reading of
// text without comments or byte-order marks must agree with strict reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "theme/lenient_json.hpp"
#include "theme/lookups.hpp"
#include "theme/problems.hpp"
#include "theme/theme_files.hpp"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto lenient = theme::parse_lenient(text);
  if (text.find('/') == std::string_view::npos && text.substr(0, 3) != "\xEF\xBB\xBF") {
    auto strict = theme::read_json(text);
    if (lenient.has_value() != strict.has_value() || (lenient && *lenient != *strict)) std::abort();
  }
  if (lenient) {
    std::vector<theme::KeyText> pairs;
    theme::flatten_strings(*lenient, "", pairs);
    theme::BlockTypeCounts counts;
    theme::collect_block_types(*lenient, counts);
  }

  theme::parse_schema(text);
  theme::problems::parse_theme_check(text, "/theme");

  std::uint32_t line = size > 0 ? data[0] : 1, end = size > 1 ? data[1] : 1;
  for (const auto& l : theme::problems::excerpt(text, line, end))
    if (l.line < 1 || (l.hit && (l.line < line || l.line > end))) std::abort();

  theme::strip_tags(text);
  theme::words(text);
  theme::humanize_handle(text);
  return 0;
}
