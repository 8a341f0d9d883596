/*
 * Walks a parsed theme JSON file and collects one message per problem it finds.
 * check_parsed_json_values sends config/settings_data.json to check_theme_settings and every other
 * checked path to check_template. check_template first checks the section count and "order", then
 * runs blocks_of over every section for block counts and "block_order". It then loads each section
 * type's schema once and runs settings_of and block_settings_of, which recurse through nested
 * blocks. Label values chain on the stack during that recursion and become text only when a
 * message is written; markup is scanned by hand, byte by byte.
 */
#include "theme/value_check.hpp"

#include <map>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "theme/lenient_json.hpp"
#include "theme/schema_lookups.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::values {
namespace {

using theme::member;
using theme::string_member;

// Compared exactly against the relative path; it alone takes the theme-settings branch.
constexpr std::string_view kSettingsData = "config/settings_data.json";
// Default-constructed, so it is not an array and settings_of returns at once: a schema without
// "settings" leads to no rich-text checks.
const json::Json kNoSettings;  // stands for a schema without "settings"

// Compared against the lower-cased names from tag_name, so "<P>" and "</H2>" pass as "p" and "h2".
constexpr std::array<std::string_view, 19> kRichTextTags = {
    "p", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6",
    "a", "b", "strong", "i", "em", "u", "span", "br", "s"};
// The inline subset: no paragraphs, lists, headings or "s".
constexpr std::array<std::string_view, 8> kInlineRichTextTags = {"a", "b", "strong", "i", "em", "u", "span", "br"};
// The only attribute names accepted, and only on <a>.
constexpr std::array<std::string_view, 4> kLinkAttributes = {"href", "title", "target", "rel"};

// Appended after the offending tag name in the message.
constexpr std::string_view kRichTextWhy = "rich text allows only paragraphs, lists, headings and inline formatting";
constexpr std::string_view kInlineRichTextWhy =
    "inline rich text allows only <b>, <strong>, <i>, <em>, <u>, <a> and <br>. Put plain text there "
    "(paragraphs belong in a richtext setting)";

// Linear search; the lists hold at most 19 names.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// ASCII-only tests, so the result does not depend on the locale; attribute names may hold "-", ":"
// and "_", as in "data-id" or "xml:lang".
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_attribute_char(char c) { return is_alnum(c) || c == '-' || c == ':' || c == '_'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The leading run of `s` whose bytes pass `keep`, ASCII-lower-cased.
template <class Keep>
std::string leading_run(std::string_view s, Keep keep) {
  std::string out;
  for (char c : s) {
    // Stops at the first rejected byte; an empty result means `s` did not start with an accepted
    // byte.
    if (!keep(c)) break;
    out += lower(c);
  }
  return out;
}

// The name of the tag that starts just after a "<" at `s`: closing slashes
// stepped over, then letters and digits.
std::string tag_name(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  // "/b>" gives "b" and "!-- x" gives "", which callers skip.
  return leading_run(s, is_alnum);
}

// Every (tag, attribute) pair of the opening tags of `value`, in text order.
std::vector<std::pair<std::string, std::string>> attributes(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t pos = 0;
  while (true) {
    std::size_t lt = value.find('<', pos);
    if (lt == std::string_view::npos) break;
    pos = lt + 1;
    // Closing tags carry no attributes, so they are passed over.
    if (pos < value.size() && value[pos] == '/') continue;
    std::size_t gt = value.find('>', pos);
    // A "<" with no later ">" ends the walk; nothing after it is examined.
    if (gt == std::string_view::npos) break;
    std::string_view tag = value.substr(pos, gt - pos);
    std::string name = tag_name(tag);
    if (name.empty()) continue;  // a comment or a stray sign, not a tag
    // Lower-casing keeps the byte count, so the tag name's length is its length in `tag`.
    std::size_t j = name.size();
    while (true) {
      while (j < tag.size() && (is_space(tag[j]) || tag[j] == '/')) ++j;
      std::string attribute = leading_run(tag.substr(j), is_attribute_char);
      // No further name, at the end of the tag or at a byte such as a stray quote: the tag is
      // done.
      if (attribute.empty()) break;
      j += attribute.size();
      while (j < tag.size() && is_space(tag[j])) ++j;
      // An attribute without "=" is still recorded; its value, if any, is stepped over so its text
      // is not read as names.
      if (j < tag.size() && tag[j] == '=') {
        ++j;
        while (j < tag.size() && is_space(tag[j])) ++j;
        if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
          // A quoted value runs to the same quote; an unclosed one takes the rest of the tag. `<a
          // href="x y" rel=z>` gives (a, href) and (a, rel).
          std::size_t close = tag.find(tag[j], j + 1);
          j = close == std::string_view::npos ? tag.size() : close + 1;
        } else {
          while (j < tag.size() && !is_space(tag[j])) ++j;
        }
      }
      // Repeated attributes are recorded once per occurrence.
      pairs.emplace_back(name, std::move(attribute));
    }
  }
  return pairs;
}

// Where a problem is, written out only when there is one: an outer label and
// a space, the words ("section", "block" or a whole label given by a caller),
// the id in quotes and the type in brackets. Pages hold thousands of blocks
// and almost never a problem, so no text is made for the others.
struct Label {
  // The enclosing label, written first; null at a section or a caller's label.
  const Label* outer = nullptr;
  std::string_view words;
  // Borrowed pointers into JSON keys and values held by the callers, which keep them alive for the
  // whole recursive walk.
  const std::string* id = nullptr;
  const std::string* type = nullptr;

  // Example: a block label whose outer label is section 'main' (main-product), with id 'b1' and
  // type text, reads "section 'main' (main-product) block 'b1' (text)".
  std::string str() const {
    std::string out = outer ? outer->str() + ' ' : std::string();
    out += words;
    if (id) fmt::format_to(std::back_inserter(out), " '{}'", *id);
    if (type) fmt::format_to(std::back_inserter(out), " ({})", *type);
    return out;
  }
};

// Declared ahead because check_template calls them and each of blocks_of and block_settings_of
// calls itself.
void blocks_of(const Label& label, const json::Json& node, std::vector<std::string>& messages);
void settings_of(const Label& label, const json::Json& setting_definitions, const json::Json& node,
                 std::vector<std::string>& messages);
void block_settings_of(const std::filesystem::path& root, const Label& label, const json::Json* schema,
                       const json::Json& node, std::vector<std::string>& messages);

// The shortest decimal form of a bound: whole numbers without ".0".
std::string number_text(double v) { return fmt::format("{}", v); }

// The first setting definition whose "id" is `id` (a JSON list or a vector).
template <class Definitions>
const json::Json* definition_for(const Definitions& definitions, std::string_view id) {
  // The first match wins; entries without a string "id" are skipped.
  for (const auto& d : definitions) {
    const std::string* did = string_member(d, "id");
    if (did && *did == id) return &d;
  }
  return nullptr;
}

// The schema of a section or block type, read from `folder`/<type>.liquid. A
// type that is not a plain handle names no file: it has no schema, so a type
// such as "../x" never leads outside the theme.
std::optional<json::Json> type_schema(const std::filesystem::path& root, std::string_view folder,
                                      std::string_view type) {
  if (!theme::is_valid_handle(type)) return std::nullopt;
  // For example "sections/header.liquid" below `root`.
  return file_schema(root, fmt::format("{}/{}.liquid", folder, type));
}

void check_theme_settings(const std::filesystem::path& root, const json::Json& data,
                          std::vector<std::string>& messages) {
  // Without a "current" object there is nothing to check.
  const json::Json* current = member(data, "current");
  if (!current || !current->is_object()) return;
  // No readable settings_schema.json means no definitions, so no messages.
  auto schema_text = theme::read_text(root / "config" / "settings_schema.json");
  if (!schema_text) return;
  const std::vector<json::Json> definitions = theme::setting_definitions(*schema_text);
  for (const auto& [key, value] : current->items()) {
    const json::Json* definition = definition_for(definitions, key);
    // Keys the schema does not define are ignored.
    if (!definition) continue;
    std::optional<std::string> problem = check_rich_text(*definition, value);
    const std::string* type = string_member(*definition, "type");
    // The range check runs only when the rich-text check found nothing and the value is a number.
    if (!problem && type && *type == "range" && value.is_number()) {
      const double v = value.get<double>();
      const json::Json* min = member(*definition, "min");
      const json::Json* max = member(*definition, "max");
      // The minimum is tested first, so at most one bound is reported; with max 100, a value of
      // 120 gives "theme settings: 'x' can't be more than 100".
      if (min && min->is_number() && v < min->get<double>())
        problem = fmt::format("can't be less than {}", number_text(min->get<double>()));
      else if (max && max->is_number() && v > max->get<double>())
        problem = fmt::format("can't be more than {}", number_text(max->get<double>()));
    }
    if (problem) messages.push_back(fmt::format("theme settings: '{}' {}", key, *problem));
  }
}

void check_template(const std::filesystem::path& root, const json::Json& page,
                    std::vector<std::string>& messages) {
  const json::Json* sections = member(page, "sections");
  const bool have_sections = sections && sections->is_object();
  // Too many sections is reported once and the remaining checks still run.
  if (have_sections && sections->size() > kMaxSections)
    messages.push_back(fmt::format(
        "this page has {} sections; Shopify allows at most {} in one template or group",
        sections->size(), kMaxSections));

  // Checked even without a "sections" object, in which case every string id is reported; items
  // that are not strings are skipped.
  if (const json::Json* order = member(page, "order"); order && order->is_array()) {
    for (const auto& item : *order) {
      if (!item.is_string()) continue;
      const auto& id = item.get_ref<const std::string&>();
      if (!have_sections || !sections->contains(id))
        messages.push_back(fmt::format("\"order\" lists '{}', but there's no section with that id", id));
    }
  }
  if (!have_sections) return;

  // All structural messages of all sections come before any settings message.
  for (const auto& [id, section] : sections->items()) blocks_of(Label{nullptr, "section", &id}, section, messages);

  // Each section file is read once, however many instances the page has.
  std::map<std::string, std::optional<json::Json>, std::less<>> schemas;
  for (const auto& [id, section] : sections->items()) {
    const std::string* type = string_member(section, "type");
    if (!type || type->starts_with("shopify://")) continue;
    auto known = schemas.find(*type);
    // A missing or unreadable schema is cached as nullopt too, so it is not read again.
    if (known == schemas.end()) known = schemas.emplace(*type, type_schema(root, "sections", *type)).first;
    const std::optional<json::Json>& schema = known->second;
    const Label label{nullptr, "section", &id, type};
    // Section settings are checked only against an object schema.
    if (schema && schema->is_object()) {
      const json::Json* settings = member(*schema, "settings");
      settings_of(label, settings ? *settings : kNoSettings, section, messages);
    }
    // Runs even without a schema; the blocks are then looked up only in the theme's blocks folder.
    block_settings_of(root, label, schema ? &*schema : nullptr, section, messages);
  }
}

void blocks_of(const Label& label, const json::Json& node, std::vector<std::string>& messages) {
  const json::Json* blocks = member(node, "blocks");
  const bool have_blocks = blocks && blocks->is_object();
  if (have_blocks) {
    std::size_t counted = 0;
    for (const auto& [id, block] : blocks->items()) {
      // Blocks with "static": true do not count toward the limit; 51 others give a message.
      const json::Json* is_static = member(block, "static");
      if (!(is_static && is_static->is_boolean() && is_static->get<bool>())) ++counted;
    }
    if (counted > kMaxBlocks)
      messages.push_back(fmt::format("{} has {} blocks; Shopify allows at most {} in one section", label.str(),
                                     counted, kMaxBlocks));
  }
  // Same rule as the page's "order": a listed id must be a key of "blocks".
  if (const json::Json* order = member(node, "block_order"); order && order->is_array()) {
    for (const auto& item : *order) {
      if (!item.is_string()) continue;
      const auto& id = item.get_ref<const std::string&>();
      if (!have_blocks || !blocks->contains(id))
        messages.push_back(
            fmt::format("{}: \"block_order\" lists '{}', but there's no block with that id", label.str(), id));
    }
  }
  if (!have_blocks) return;
  // Nested blocks get this label as their outer one, so messages name the full path.
  for (const auto& [id, block] : blocks->items()) blocks_of(Label{&label, "block", &id}, block, messages);
}

void settings_of(const Label& label, const json::Json& setting_definitions, const json::Json& node,
                 std::vector<std::string>& messages) {
  // Covers kNoSettings and a schema whose "settings" is not a list.
  if (!setting_definitions.is_array()) return;
  const json::Json* settings = member(node, "settings");
  if (!settings || !settings->is_object()) return;
  for (const auto& [key, value] : settings->items()) {
    const json::Json* definition = definition_for(setting_definitions, key);
    if (!definition) continue;
    // Only the rich-text check runs here; ranges are checked for theme settings alone.
    if (auto problem = check_rich_text(*definition, value))
      messages.push_back(fmt::format("{}: setting '{}' {}", label.str(), key, *problem));
  }
}

void block_settings_of(const std::filesystem::path& root, const Label& label, const json::Json* schema,
                       const json::Json& node, std::vector<std::string>& messages) {
  const json::Json* blocks = member(node, "blocks");
  if (!blocks || !blocks->is_object()) return;
  for (const auto& [id, block] : blocks->items()) {
    const std::string* type = string_member(block, "type");
    if (!type) continue;
    // The entry of the section's own list is used where it is, not copied.
    const json::Json* block_schema = nullptr;
    std::optional<json::Json> file_block_schema;
    // A type beginning "@" gets no schema, so its settings go unchecked, though its nested blocks
    // are still walked.
    if (!type->starts_with("@")) {
      if (const json::Json* list = schema ? member(*schema, "blocks") : nullptr; list && list->is_array()) {
        for (const auto& entry : *list) {
          const std::string* entry_type = string_member(entry, "type");
          // An entry of the right type without "settings" does not count; the lookup falls through
          // to the block file.
          if (entry_type && *entry_type == *type && entry.contains("settings")) {
            block_schema = &entry;
            break;
          }
        }
      }
      // `file_block_schema` keeps the loaded file alive while `block_schema` points into it during
      // the recursive call below.
      if (!block_schema && (file_block_schema = type_schema(root, "blocks", *type))) block_schema = &*file_block_schema;
    }
    const Label block_label{&label, "block", &id, type};
    if (block_schema) {
      const json::Json* settings = member(*block_schema, "settings");
      settings_of(block_label, settings ? *settings : kNoSettings, block, messages);
    }
    // Nested blocks are resolved against this block's own schema and its "blocks" list.
    block_settings_of(root, block_label, block_schema, block, messages);
  }
}

}  // namespace

bool is_checked_json(std::string_view path) {
  if (path == kSettingsData) return true;
  if (!path.ends_with(".json")) return false;
  // "templates/product.json" and "templates/customers/account.json" pass, as does
  // "sections/header-group.json"; "sections/header.json" does not.
  return path.starts_with("templates/") || (path.starts_with("sections/") && path.ends_with("-group.json"));
}

std::vector<std::string> check_json_values(const std::filesystem::path& root, std::string_view path,
                                           std::string_view text) {
  if (!is_checked_json(path)) return {};
  // Lenient parsing; text that still fails gives no messages rather than an error.
  auto value = theme::parse_lenient(text);
  if (!value) return {};
  return check_parsed_json_values(root, path, *value);
}

std::vector<std::string> check_parsed_json_values(const std::filesystem::path& root, std::string_view path,
                                                  const json::Json& value) {
  std::vector<std::string> messages;
  // Tested again because callers may come here directly with a parsed value.
  if (!is_checked_json(path)) return messages;
  if (path == kSettingsData)
    check_theme_settings(root, value, messages);
  else
    check_template(root, value, messages);
  return messages;
}

void check_blocks(const std::string& label, const json::Json& node, std::vector<std::string>& messages) {
  // The caller's text stands as the whole label, with no id or type.
  blocks_of(Label{nullptr, label}, node, messages);
}

std::optional<std::string> check_rich_text(const json::Json& setting, const json::Json& value) {
  const std::string* type = string_member(setting, "type");
  if (!type || !value.is_string()) return std::nullopt;
  const bool inline_only = *type == "inline_richtext";
  // Only "richtext" and "inline_richtext" settings are checked; other types and non-string values
  // give nothing.
  if (!inline_only && *type != "richtext") return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  // Any "{{" anywhere skips the whole check.
  if (text.find("{{") != std::string_view::npos) return std::nullopt;

  // Every "<" is tried, closing tags included; the first disallowed name returns. "<div>" under
  // richtext gives "can't contain <div>: rich text allows only paragraphs, lists, headings and
  // inline formatting".
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    std::string name = tag_name(text.substr(lt + 1));
    if (name.empty()) continue;
    bool allowed = inline_only ? contains(kInlineRichTextTags, name) : contains(kRichTextTags, name);
    if (!allowed)
      return fmt::format("can't contain <{}>: {}", name, inline_only ? kInlineRichTextWhy : kRichTextWhy);
  }
  // Tag names are settled before attributes. Any attribute off <a>, or one outside the four on
  // <a>, is rejected: `<span class="x">` gives "can't have the attribute 'class' on <span>: …".
  for (const auto& [tag, attribute] : attributes(text)) {
    if (tag != "a" || !contains(kLinkAttributes, attribute))
      return fmt::format(
          "can't have the attribute '{}' on <{}>: only links may carry href, title, target and rel",
          attribute, tag);
  }
  return std::nullopt;
}

std::optional<json::Json> file_schema(const std::filesystem::path& root, std::string_view relative_path) {
  // An unreadable file gives none; otherwise whatever parse_schema returns.
  auto text = theme::read_text(root / relative_path);
  if (!text) return std::nullopt;
  return theme::parse_schema(*text);
}

void check_settings(const std::string& label, const json::Json& setting_definitions,
                    const json::Json& node, std::vector<std::string>& messages) {
  settings_of(Label{nullptr, label}, setting_definitions, node, messages);
}

void check_block_settings(const std::filesystem::path& root, const std::string& label,
                          const json::Json* schema, const json::Json& node,
                          std::vector<std::string>& messages) {
  block_settings_of(root, Label{nullptr, label}, schema, node, messages);
}

}  // namespace quillmark::values
