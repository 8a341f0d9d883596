#pragma once
// One style for the messages of values that do not have the expected type,
// used wherever a JSON value from outside is converted to a typed value
// (command arguments, stored files):
//
//   invalid type: integer `5`, expected a string
//   invalid value: integer `70000`, expected u16
//   invalid type: floating point `1.5`, expected u16
//   invalid type: string "x", expected a boolean
//   invalid type: null, expected a map
//   invalid type: sequence, expected a string
//
// The found value is described as: null, boolean `true`, integer `5`,
// floating point `1.5`, string "text" (JSON-escaped), sequence, map.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quillmark::json {

// "integer `5`", "string \"x\"", "sequence", ...
std::string describe(const Json& value);
// "invalid type: <describe(found)>, expected <expected>"
std::string invalid_type(const Json& found, std::string_view expected);
// "invalid value: <describe(found)>, expected <expected>"
std::string invalid_value(const Json& found, std::string_view expected);

}  // namespace quillmark::json
