#pragma once
// JSON helpers over nlohmann::json: strict parsing (duplicate members refused,
// nesting limited), pretty and compact writers, escaping one text.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmark::json {

using Json = nlohmann::json;                // members in ascending byte order of their names
using OrderedJson = nlohmann::ordered_json;  // members in insertion (declaration) order

inline constexpr int kMaxDepth = 128;

// Parses exactly one JSON value (white space around it allowed). Refuses
// trailing text, nesting deeper than kMaxDepth and duplicate object members.
// The error is the reader's message.
Result<Json> parse_strict(std::string_view text);
Result<OrderedJson> parse_strict_ordered(std::string_view text);

// Pretty form with two-space indentation, no trailing line feed.
std::string pretty(const Json& v);
std::string pretty(const OrderedJson& v);
// Compact form, no white space.
std::string compact(const Json& v);
std::string compact(const OrderedJson& v);
// One text written as a JSON string, quotes included.
std::string escape_string(std::string_view text);

// Typed member access for records read from outside: a missing member or one of
// the wrong type is an error naming the member.
Result<std::string> get_string(const Json& obj, std::string_view key);
Result<std::uint64_t> get_u64(const Json& obj, std::string_view key);
Result<bool> get_bool(const Json& obj, std::string_view key);

}  // namespace quillmark::json
