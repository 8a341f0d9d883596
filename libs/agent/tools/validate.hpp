#pragma once
// The validation of a theme file the agent wrote: JSON must read, Liquid block
// tags must balance and a schema block must be JSON. Pure functions.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::tools {

// The Liquid tags whose opening and end tags must balance.
inline constexpr std::array<std::string_view, 14> LIQUID_BLOCK_TAGS = {
    "if",     "unless", "for",        "case",    "capture", "form", "paginate",
    "schema", "style",  "javascript", "comment", "raw",     "stylesheet", "tablerow"};

namespace validate {

// The problems of `content` as the file `path` (relative to the theme): JSON
// that does not read ("This JSON doesn't parse."); for Liquid, unbalanced
// block tags, a "{%" never closed and a schema block that is not JSON, sorted
// by bytes. The scan is textual: tags inside comment and raw blocks count.
std::vector<std::string> check_file(std::string_view path, std::string_view content);
// The same when the caller has already read a JSON file: a non-null `parsed`
// is the content's value, so it parses.
std::vector<std::string> check_file(std::string_view path, std::string_view content, const nlohmann::json* parsed);

}  // namespace validate

}  // namespace quillmark::tools
