#pragma once
// UTF-8 text helpers. Lengths and cuts count Unicode scalar values ("characters"),
// never bytes, so a cut never splits a character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::text {

// Decodes the scalar value at byte offset i of s and advances i past it.
// Returns -1 for an invalid sequence (one byte consumed).
std::int32_t next_char(std::string_view s, std::size_t& i);
bool is_valid_utf8(std::string_view s);
// Number of scalar values (invalid bytes count one each).
std::size_t char_count(std::string_view s);
// The first n scalar values of s (all of s when shorter).
std::string take_chars(std::string_view s, std::size_t n);
// Byte offset of the n-th scalar value (s.size() when s is shorter).
std::size_t byte_offset_of_char(std::string_view s, std::size_t n);
// Whether the scalar value has Unicode's White_Space property.
bool is_white_space(std::int32_t c);
// s without leading and trailing characters for which `strip` is true.
std::string trim_if(std::string_view s, bool (*strip)(std::int32_t));
// s without Unicode white space (White_Space property) at both ends.
std::string trim(std::string_view s);
// The pieces of s between runs of Unicode white space, joined by one space.
std::string collapse_white_space(std::string_view s);
std::string trim_start(std::string_view s);
std::string trim_end(std::string_view s);
bool is_blank(std::string_view s);
// True for a letter or a number: a scalar value with the Alphabetic property
// or of a numeric general category (decimal digit, letter number, other
// number). The program's one rule for what a word is made of.
bool is_letter_or_digit(char32_t c);
// Full Unicode lower-casing (locale-independent).
std::string to_lower(std::string_view s);
// ASCII-only lower-casing.
std::string ascii_lower(std::string_view s);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view s);
// The parts of s between the separators: "a::b" gives "a", "", "b"; "" gives "".
std::vector<std::string_view> split(std::string_view s, char separator);
// Replaces every occurrence of `from` (not empty) in s by `to`, left to right;
// a replacement is never searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace quillmark::text
