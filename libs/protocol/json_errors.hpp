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

// The kind of a value without the value itself ("string", "integer", "map"):
// for messages about data that may hold secrets.
std::string_view kind_name(const Json& value);

// A parse error without the reader's quote of the text it stopped at
// ("; last read: '...'"), which in a file of secrets is part of a secret.
std::string without_excerpt(std::string message);

}  // namespace quillmark::json
