#pragma once
// Small Unicode text pieces shared by the workspace records (notes, change
// titles): white-space runs, letters and digits, upper-casing a first letter.
#include <string>
#include <string_view>

namespace quillmark::words {

// True for a scalar value with the Unicode White_Space property.
bool is_white_space(char32_t c);
// Splits at runs of Unicode white space and joins the pieces with single
// spaces, so white space at both ends disappears.
std::string collapse_white_space(std::string_view s);
// Only the letters and digits of s (text::is_letter_or_digit), in order.
std::string letters_and_digits(std::string_view s);
// s with its first character upper-cased (full Unicode upper-casing, which may
// give more than one character); the rest unchanged.
std::string upper_first(std::string_view s);

}  // namespace quillmark::words
