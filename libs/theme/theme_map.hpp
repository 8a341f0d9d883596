#pragma once
// The theme map: a plain-text digest of a theme folder for the AI model (the
// sections and how they are built, small sections worth copying, theme and
// private blocks, snippets, theme settings by category, design values and the
// groups of the schema translations). A pure function of the folder's content.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace quillmark::theme {

// What a section schema's "blocks" array accepts, one text per entry: "any
// theme block" for "@theme", the type itself otherwise; "@app" and entries
// without a text "type" give nothing.
std::vector<std::string> block_targets(const json::Json& blocks);

// 1 for anything but an object; the sum over the members of an object.
std::size_t count_leaf_keys(const json::Json& value);

namespace map {

// The whole map; empty for an empty folder. Every line ends with a line feed.
std::string theme_map(const std::filesystem::path& root);

// The text shown for a schema "name": a "t:" key's translation (the humanized
// fallback when it does not resolve), a non-blank name as written, else the
// humanized fallback.
std::string name_text(const json::Json& translations, const json::Json* name, std::string_view fallback);

// Entries used in at least a third of n sections, most used first (then by
// name), at most 6.
std::vector<std::pair<std::string, std::size_t>> shared_entries(const std::map<std::string, std::size_t>& counts,
                                                                std::size_t n);

// The custom-property name at the start of `text` (after its "--"): ASCII
// letters, digits and "-", trailing dashes removed.
std::string_view css_var_name(std::string_view text);

// Order of size suffixes inside a design group: 3xs, 2xs, xs, sm, md, lg, xl,
// 2xl, numbers, then anything else by text.
struct SizeKey {
  int rank = 6;
  std::uint64_t number = 0;
  std::string text;
  auto operator<=>(const SizeKey&) const = default;
};
SizeKey size_key(std::string_view suffix);

// The design values line's items for custom-property names given most used
// first: names sharing a base and differing in a size suffix become one item
// ("--space-{xs,sm,xl}").
std::vector<std::string> design_items(const std::vector<std::string>& names);

}  // namespace map
}  // namespace quillmark::theme
