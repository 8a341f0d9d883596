#pragma once
// What a file that the storefront renders among others leaves open at its
// end: a snippet, section, block or template, or a string value of a
// template, a section group or the theme's settings, that newly ends inside
// an HTML comment, a script, raw-text, plaintext or template element or a tag
// would take in what the page shows after it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "theme/guard_reading.hpp"

namespace quillmark::guard {

// The refusal of the change of the file `path` (normalised) of kind `kind`
// from `old_text` to `new_text` for the first thing `after` (what the new
// text leaves open) holds that `before` (the old text's) does not, or none;
// in JSON by string value, each compared with the old value at the same key
// path. Files that are not rendered among others are never refused here.
std::optional<std::string> newly_left_open(std::string_view path, TextKind kind, std::string_view old_text,
                                           std::string_view new_text, const std::vector<Unclosed>& before,
                                           const std::vector<Unclosed>& after);

}  // namespace quillmark::guard
