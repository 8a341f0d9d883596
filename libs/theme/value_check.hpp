#pragma once
// Checks of theme JSON values that Shopify enforces when it takes a template,
// a section group or the theme-settings data: section and block limits, ids in
// "order" and "block_order" that name nothing, markup a rich-text setting does
// not allow, and theme-setting numbers outside their range. One sentence per
// problem, written for the model. The checks read the theme's section and
// block files to learn their settings; they never write and never fail.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::values {

inline constexpr std::size_t kMaxSections = 25;
inline constexpr std::size_t kMaxBlocks = 50;

// Whether `path` (relative to the theme root, exact case) is a file these
// checks apply to: config/settings_data.json, templates/**.json or
// sections/*-group.json.
bool is_checked_json(std::string_view path);

// The problems of the file `path` below `root` whose proposed content is
// `text`; empty for other files and for text that does not read as JSON.
std::vector<std::string> check_json_values(const std::filesystem::path& root, std::string_view path,
                                           std::string_view text);

// The same for text the caller has already read as `value`.
std::vector<std::string> check_parsed_json_values(const std::filesystem::path& root, std::string_view path,
                                                  const json::Json& value);

// ---- Steps (exposed for tests and for callers that hold parsed values) ------

// Block count and "block_order" of `node` and, recursively, of its blocks.
void check_blocks(const std::string& label, const json::Json& node, std::vector<std::string>& messages);

// The problem of a rich-text `value` under the setting definition `setting`,
// such as "can't contain <div>: …"; nothing for other settings and values.
std::optional<std::string> check_rich_text(const json::Json& setting, const json::Json& value);

// The schema of the Liquid file `relative_path` below `root`; absent when the
// file cannot be read or has no readable schema.
std::optional<json::Json> file_schema(const std::filesystem::path& root, std::string_view relative_path);

// Rich-text checks of the node's "settings" against `setting_definitions`.
void check_settings(const std::string& label, const json::Json& setting_definitions,
                    const json::Json& node, std::vector<std::string>& messages);

// Settings of the node's blocks, each against its schema: the matching entry
// of `schema`'s "blocks" list, else the theme block file blocks/<type>.liquid.
void check_block_settings(const std::filesystem::path& root, const std::string& label,
                          const json::Json* schema, const json::Json& node,
                          std::vector<std::string>& messages);

}  // namespace quillmark::values
