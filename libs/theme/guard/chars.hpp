#pragma once
// What the guard's readers share: the character classes of HTML and Liquid,
// and the runs they note.
#include <cstddef>
#include <string_view>

#include "theme/guard_reading.hpp"

namespace quillmark::guard::reading {

inline constexpr std::size_t npos = std::string_view::npos;

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// White space as HTML's tokenizer knows it.
inline bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_liquid_space(char c) { return is_html_space(c) || c == '\v'; }
inline bool is_word(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Adds [from, to) to `spans` unless it is empty.
inline void add(Spans& spans, std::size_t from, std::size_t to) {
  if (from < to) spans.emplace_back(from, to);
}

}  // namespace quillmark::guard::reading
