#pragma once
// Lookups over theme JSON shared by the agent's tools and checks: handles,
// schema display names, placeholder settings of an instance, the theme's
// identity, where instances of a type sit in a template, and setting
// definitions with their defaults and options. None of them fails.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::theme {

// A section, block or file handle: 1 to 100 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_handle(std::string_view text);

// The name of a section or block schema: its "name" (a "t:" key resolved through
// `locale`, empty when it does not resolve); the handle in display form when the
// schema has no text "name".
std::string display_name(const json::Json& locale, const json::Json& schema, std::string_view fallback);

// The placeholder findings (is_placeholder_text) of every setting definition of
// `schema`, given the instance's "settings" values and its display name.
std::vector<std::string> placeholder_settings(const json::Json& values, const json::Json& schema,
                                              std::string_view name, const json::Json& locale);

struct ThemeInfo {
  std::string theme_name;
  std::string theme_version;
  std::string theme_author;
};
// From the "theme_info" entry of config/settings_schema.json: each text trimmed
// and cut to 60 characters; empty when absent.
ThemeInfo theme_info(const std::filesystem::path& theme_root);

using KeyPath = std::vector<std::string>;
// The key paths ("sections", id, ["blocks", id …], "settings") of every section
// and block instance of `type` in a template or section group, sections before
// their blocks, depth first, in key order.
std::vector<KeyPath> instances_of_type(const json::Json& template_value, std::string_view type);

// Every setting definition of a config/settings_schema.json text, in order.
std::vector<json::Json> setting_definitions(std::string_view schema_text);

// Appends a copy of the "settings" (null when missing) of every block of `type`,
// nested blocks included, to `out`.
void block_settings_of_type(const json::Json& blocks, std::string_view type, std::vector<json::Json>& out);

// A copy of the node's "settings", or null.
json::Json settings_of(const json::Json& node);
// The value a setting has when nobody set it: "default"; false for a checkbox;
// the first option's value; else null.
json::Json setting_default(const json::Json& definition);
// The "value" of each entry of "options" (null for an entry without one).
std::vector<json::Json> option_values(const json::Json& definition);

}  // namespace quillmark::theme
