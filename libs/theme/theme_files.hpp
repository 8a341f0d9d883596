#pragma once
// Small readers over a theme folder and its JSON values. None of them fails: a
// file or folder that cannot be read counts as absent or empty.
#include <array>
#include <cstddef>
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

// The eight top-level folders of a theme, in this order.
inline constexpr std::array<std::string_view, 8> THEME_FOLDERS = {
    "assets", "blocks", "config", "layout", "locales", "sections", "snippets", "templates"};

// The whole text of a file; absent when it is missing, is no regular file,
// cannot be read, or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path);

// `path` read with parse_lenient; absent when it does not read or parse.
std::optional<json::Json> read_lenient(const std::filesystem::path& path);

// What the model is told of a theme comes only from files inside it, read as
// the reading tools read them: root/relative reached without following a link
// at any step below the theme folder. A link on the way reads as absent.
std::optional<std::string> read_text(const std::filesystem::path& root, std::string_view relative);
std::optional<json::Json> read_lenient(const std::filesystem::path& root, std::string_view relative);

// The schema translations, locales/en.default.schema.json, read leniently;
// null when the file is missing, reached through a link or does not parse.
json::Json schema_translations(const std::filesystem::path& root);

using KeyText = std::pair<std::string, std::string>;  // dotted key, text

// Appends one (dotted key, text) pair for every string reached through objects
// only (strings inside arrays are ignored). `prefix` is the key of `value`.
void flatten_strings(const json::Json& value, const std::string& prefix, std::vector<KeyText>& out);

// The number of entries of `folder`, a sub-folder counting as the number of
// its own entries (one level deeper, no further); 0 when it cannot be listed.
std::uint64_t count_files(const std::filesystem::path& folder);

// File name of a folder entry, bytes that are not UTF-8 replaced by U+FFFD.
std::string entry_name(const std::filesystem::path& entry);

// The names of the entries of root/folder ending with `suffix`, suffix cut off,
// in ascending byte order; empty when the folder cannot be listed. Links are
// left out, and so is every entry of a folder reached through a link.
std::vector<std::string> list_file_stems(const std::filesystem::path& root, std::string_view folder,
                                         std::string_view suffix);

using BlockTypeCounts = std::map<std::string, std::size_t>;

// Counts the block types of an instance's "blocks" object, nested blocks
// included, into `counts`. Anything but an object counts nothing.
void collect_block_types(const json::Json& blocks, BlockTypeCounts& counts);

// The member `key` of `v` when `v` is an object holding it, else nullptr.
const json::Json* member(const json::Json& v, std::string_view key);
// The member `key` of `v` when it is a string, else nullptr.
const std::string* string_member(const json::Json& v, std::string_view key);

}  // namespace quillmark::theme
