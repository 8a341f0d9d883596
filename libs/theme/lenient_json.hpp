#pragma once
// Reading theme JSON. Theme files carry comments (`//` and `/* */`), and a
// section or block file keeps its settings as JSON between `{% schema %}` and
// `{% endschema %}`. Nothing here fails: text that does not read is absent.
#include <optional>
#include <string_view>

#include "base/json.hpp"

namespace quillmark::theme {

// Reads one JSON value without comment removal. Objects keep their members in
// ascending byte order of their names; a member named twice keeps the later
// value. Nesting deeper than json::kMaxDepth, text after the value, trailing
// commas and the like make it absent.
std::optional<json::Json> read_json(std::string_view text);

// Reads theme JSON: leading byte-order marks are dropped, comments outside
// strings are removed (their line feeds kept), and the rest must be one JSON
// value as read_json takes it.
std::optional<json::Json> parse_lenient(std::string_view text);

// The parsed body of the first complete `{% schema %}` … `{% endschema %}`
// pair of a Liquid file (tags may carry whitespace-control dashes). The body
// is read strictly: comments in it make it absent.
std::optional<json::Json> parse_schema(std::string_view liquid_text);

}  // namespace quillmark::theme
