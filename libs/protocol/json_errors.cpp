/*
 * Builds the text of errors for JSON values that fail conversion. describe names a value's kind
 * and, for scalars, shows the value itself; invalid_type and invalid_value wrap that text in their
 * fixed prefixes. kind_name gives only the kind, and without_excerpt removes the parser's quoted
 * excerpt from a message.
 */
#include "protocol/json_errors.hpp"

#include <fmt/format.h>

namespace quillmark::json {

namespace {
std::string float_text(double d) {
  // The shortest form drops a zero fraction, so 2.0 prints as "2"; the check below puts the ".0"
  // back, as the tests expect "floating point `2.0`".
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 5 -> 5.0; inf/nan keep theirs
  return s;
}
}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string:
      // escape_string quotes and escapes the text, so a string holding a"b reads as string "a\"b".
      return "string " + escape_string(v.get_ref<const std::string&>());
    default:
      // Null, sequence, map, byte array and discarded values show their kind only, never their
      // contents.
      return std::string(kind_name(v));  // no value to show
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string_view kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  // Discarded values, and any type the switch does not list, fall back to the generic "value".
  return "value";
}

std::string without_excerpt(std::string message) {
  constexpr std::string_view marker = "; last read: '";
  std::size_t at = message.find(marker);
  if (at == std::string::npos) return message;
  // rfind takes the last "'; expected", so an apostrophe inside the excerpt cannot end the cut
  // early; the minus one lets the match begin at the marker's own apostrophe.
  std::size_t end = message.rfind("'; expected");
  if (end != std::string::npos && end >= at + marker.size() - 1) {
    // Erases from the marker through the closing apostrophe: "...error; last read: '\"abc\" x';
    // expected end of input" keeps "...error; expected end of input".
    message.erase(at, end + 1 - at);
  } else {
    // With no closing part after the excerpt, everything from the marker on is cut.
    message.erase(at);
  }
  return message;
}

}  // namespace quillmark::json
