/*
 * Answers questions about theme JSON and returns an empty result when the input has the wrong
 * shape. It checks handles, finds schema display names and placeholder findings for an instance,
 * reads the theme_info fields of config/settings_schema.json, lists key paths of instances of a
 * type, and gives setting definitions with their options and defaults. instances_of_type and
 * block_settings_of_type both descend through nested "blocks" objects, and setting_default builds
 * on option_values.
 */
#include "theme/schema_lookups.hpp"

#include "base/text.hpp"
#include "theme/lenient_json.hpp"
#include "theme/lookups.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::theme {

bool is_valid_handle(std::string_view text) {
  // The length test runs before the byte loop. Every byte outside the allowed ASCII set fails the
  // handle, including each byte of a UTF-8 letter. "main-product" passes; "main product" fails at
  // the space.
  if (text.empty() || text.size() > 100) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string display_name(const json::Json& locale, const json::Json& schema, std::string_view fallback) {
  const std::string* name = string_member(schema, "name");
  // A "name" that is not a string counts as absent and gives the humanized handle. A "t:" key that
  // does not resolve gives an empty name, not the fallback.
  if (!name) return humanize_handle(fallback);
  if (is_t_key(*name)) return resolve_t_key(*name, locale).value_or("");
  return *name;
}

std::vector<std::string> placeholder_settings(const json::Json& values, const json::Json& schema,
                                              std::string_view name, const json::Json& locale) {
  std::vector<std::string> out;
  const json::Json* settings = member(schema, "settings");
  if (!settings || !settings->is_array()) return out;
  // One context, built from the instance's values, locale and display name, serves every
  // definition. Findings keep the order of the schema's settings.
  PlaceholderContext context{&values, &locale, std::string(name)};
  for (const auto& definition : *settings)
    if (auto found = is_placeholder_text(context, definition)) out.push_back(std::move(*found));
  return out;
}

ThemeInfo theme_info(const std::filesystem::path& theme_root) {
  ThemeInfo info;
  auto schema = read_lenient(theme_root, "config/settings_schema.json");
  if (!schema || !schema->is_array()) return info;
  for (const auto& entry : *schema) {
    const std::string* name = string_member(entry, "name");
    // Only the first entry named theme_info is read. With no such entry, or an unreadable or
    // non-array schema, all three fields stay empty.
    if (!name || *name != "theme_info") continue;
    auto field = [&](std::string_view key) {
      const std::string* v = string_member(entry, key);
      // The text is trimmed before it is cut, so surrounding spaces don't use up any of the 60
      // characters.
      return v ? text::take_chars(text::trim(*v), 60) : std::string();
    };
    info.theme_name = field("theme_name");
    info.theme_version = field("theme_version");
    info.theme_author = field("theme_author");
    break;
  }
  return info;
}

namespace {

// Shares one path stack with its caller. Each id is pushed, copied into `out` with "settings"
// appended when the type matches, and popped again, so the stack ends as it began. Block "review"
// of section "main" yields sections/main/blocks/review/settings.
void walk_instances(const json::Json& nodes, std::string_view type, KeyPath& path, std::vector<KeyPath>& out) {
  if (!nodes.is_object()) return;
  for (const auto& [id, node] : nodes.items()) {
    if (!node.is_object()) continue;
    path.push_back(id);
    const std::string* t = string_member(node, "type");
    if (t && *t == type) {
      out.push_back(path);
      out.back().push_back("settings");
    }
    if (const json::Json* blocks = member(node, "blocks")) {
      path.push_back("blocks");
      walk_instances(*blocks, type, path, out);
      path.pop_back();
    }
    path.pop_back();
  }
}

}  // namespace

std::vector<KeyPath> instances_of_type(const json::Json& template_value, std::string_view type) {
  std::vector<KeyPath> out;
  // Every result starts with "sections"; a value without that member gives no paths.
  KeyPath path{"sections"};
  if (const json::Json* sections = member(template_value, "sections"))
    walk_instances(*sections, type, path, out);
  return out;
}

std::vector<json::Json> setting_definitions(std::string_view schema_text) {
  auto v = parse_lenient(schema_text);
  if (!v) return {};
  return settings_entries(*v);
}

void block_settings_of_type(const json::Json& blocks, std::string_view type, std::vector<json::Json>& out) {
  if (!blocks.is_object()) return;
  for (const auto& [id, block] : blocks.items()) {
    const std::string* t = string_member(block, "type");
    // A block is taken before its nested blocks. Results are appended, so callers can gather from
    // several sections into one vector.
    if (t && *t == type) out.push_back(settings_of(block));
    if (const json::Json* nested = member(block, "blocks")) block_settings_of_type(*nested, type, out);
  }
}

json::Json settings_of(const json::Json& node) {
  const json::Json* s = member(node, "settings");
  return s ? *s : json::Json();
}

std::vector<json::Json> option_values(const json::Json& definition) {
  std::vector<json::Json> out;
  const json::Json* options = member(definition, "options");
  if (!options || !options->is_array()) return out;
  for (const auto& o : *options) {
    const json::Json* v = member(o, "value");
    // Gives one element per option, with null where "value" is missing, so positions match the
    // options list.
    out.push_back(v ? *v : json::Json());
  }
  return out;
}

json::Json setting_default(const json::Json& definition) {
  // A null "default" counts as absent. A checkbox gives false even when it lists options.
  // Otherwise options [{"value":"a"},{"value":"b"}] with no default give "a".
  if (const json::Json* d = member(definition, "default"); d && !d->is_null()) return *d;
  const std::string* type = string_member(definition, "type");
  if (type && *type == "checkbox") return false;
  auto options = option_values(definition);
  if (!options.empty()) return options.front();
  return json::Json();
}

}  // namespace quillmark::theme
