#pragma once
// Questions the agent's tools, checks and the theme map ask of a theme's
// schemas and schema translations (locales/en.default.schema.json): what a
// "t:" key stands for, how a handle reads as a name, one-line setting
// descriptions, placeholder copy, search words and translation keys of labels.
// Pure functions: an input that does not fit gives absent, empty or false.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::theme {

// Whether `text` is a translation key: at least two characters, beginning "t:".
bool is_t_key(std::string_view text);

// The text a "t:" key names in the schema translations: the path after "t:"
// split at every "." must lead through objects to a string.
std::optional<std::string> resolve_t_key(std::string_view text, const json::Json& translations);

// Every "-", "_" and "." replaced by one space each.
std::string replace_separators(std::string_view text);
// A handle as a readable name: separators to spaces, first character upper-cased
// ("main-product" reads "Main product").
std::string humanize_handle(std::string_view text);

// One-line description of a setting's type: "range 0–100 px", "select: a | b", "checkbox".
std::string setting_summary(const json::Json& setting);

// The line "id “label” (summary)" for a setting when every search word occurs in
// its id words, label, info or `context`; absent otherwise or when it has no id.
std::optional<std::string> describe_settings(const json::Json& locale, const std::vector<std::string>& words,
                                             const json::Json& setting, std::string_view context);

// What the placeholder test compares against: the instance's "settings" values
// (may be null), the schema translations, and the display name of the section or
// block that holds the settings (may be empty).
struct PlaceholderContext {
  const json::Json* values = nullptr;
  const json::Json* translations = nullptr;
  std::string name;
};

// "label: “text”" when a text setting's current value is placeholder or example copy.
std::optional<std::string> is_placeholder_text(const PlaceholderContext& context, const json::Json& setting);

// The maximal runs of Unicode letters and numbers of a search query, in order.
std::vector<std::string> words(std::string_view text);
// Whether every word occurs in the entry's key (separators as spaces) and text, lower-cased.
bool matches_words(const std::vector<std::string>& words, const KeyText& entry);

// One line per non-blank label naming the translation keys whose text is that
// label ("Heading → t:sections.x.heading", "… → none yet (add it with set_translations)").
std::vector<std::string> translation_keys_summary(const std::vector<std::string>& labels,
                                                  const std::vector<KeyText>& entries);

// Text without anything between "<" and ">" (an unclosed "<" drops the rest) and without any ">".
std::string strip_tags(std::string_view text);
// Whether `text`, trimmed and lower-cased, equals `lowered` byte for byte.
bool same_text(std::string_view text, std::string_view lowered);
// Order of translation keys: fewer dots first, then "settings." keys, then shorter keys.
bool key_order(const std::string& a, const std::string& b);

// `text` without leading white space and "/" characters.
std::string trim_start_space_and_slash(std::string_view text);
// `text` without every leading occurrence of `piece`.
std::string_view trim_start_repeated(std::string_view text, std::string_view piece);

struct NumberedLine {
  std::size_t number;     // from 1
  std::string_view text;  // without its line feed (and a carriage return before it)
};
// The lines of `text` numbered first..last (both included, counted from 1). Lines
// end at line feeds; nothing follows a final line feed.
std::vector<NumberedLine> numbered_lines(std::string_view text, std::size_t first, std::size_t last);

// The entries of the "settings" arrays of a list of JSON objects, object after
// object (objects without a "settings" array add nothing): as copies, or as references.
std::vector<json::Json> settings_entries(const json::Json& list);
std::vector<const json::Json*> settings_entry_refs(const json::Json& list);

}  // namespace quillmark::theme
