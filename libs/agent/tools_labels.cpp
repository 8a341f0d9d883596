/*
 * Turns tool calls into text for the merchant. A fixed table maps tool names to short labels.
 * describe_path names a theme path in words by its top folder and file name, with readable giving
 * a name its spoken form and ICU upper-casing the first character. shorten_result and
 * collect_json_text pull text out of a call's JSON.
 */
#include "agent/tools_labels.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace quillmark::tools {

namespace {

struct Label {
  std::string_view tool, label;
};
// Searched in order by display_label; a name missing from it, such as update_plan, gets "Tool".
constexpr Label kLabels[] = {
    {"read_file", "Read"},         {"edit_file", "Edit"},         {"add_section", "Edit"},
    {"update_settings", "Edit"},   {"set_translations", "Edit"},  {"write_file", "Write"},
    {"save_image", "Write"},       {"delete_file", "Delete"},     {"list_files", "Glob"},
    {"search", "Grep"},            {"find_setting", "Grep"},      {"find_labels", "Grep"},
    {"remember", "Note"},          {"view_preview", "Preview"},   {"find_image", "Photos"},
    {"use_image", "Photos"},       {"search_docs", "Shopify docs"}, {"theme_check", "Theme Check"},
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Searches again from the erase point, so every occurrence goes: "en.default" gives "en".
std::string remove_all(std::string s, std::string_view part) {
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at)) s.erase(at, part.size());
  return s;
}

// "main-product" -> "Main product"
std::string readable(std::string_view name) {
  std::string s(name);
  // Each '-', '_' and '.' becomes a space before trimming, so "main-product" becomes "main
  // product".
  for (char& c : s)
    if (c == '-' || c == '_' || c == '.') c = ' ';
  s = text::trim(s);
  // The first character upper-cased, whatever its script ("élan" -> "Élan").
  std::size_t first = 0;
  // next_char moves first past the first character; a negative result leaves the text as it is.
  if (s.empty() || text::next_char(s, first) < 0) return s;
  // Only the first character's bytes go through ICU, with the root locale, and the rest is
  // appended unchanged.
  icu::UnicodeString head = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(first)));
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  return out + s.substr(first);
}

}  // namespace

std::string_view display_label(std::string_view tool_name) {
  for (const auto& l : kLabels)
    if (l.tool == tool_name) return l.label;
  return "Tool";
}

std::string describe_path(std::string_view path) {
  while (path.substr(0, 2) == "./") path.remove_prefix(2);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::string(path);
  std::string_view folder = path.substr(0, slash);
  std::string_view rest = path.substr(slash + 1);
  // The name loses only what follows its last dot, so "locales/en.default.schema.json" gives
  // "en.default.schema".
  auto dot = rest.rfind('.');
  std::string_view name = dot == std::string_view::npos ? rest : rest.substr(0, dot);

  if (folder == "config") {
    if (name == "settings_schema") return "the theme settings options";
    if (name == "settings_data") return "the theme settings";
  } else if (folder == "blocks") {
    return "the " + readable(name) + " block";
  } else if (folder == "layout") {
    return "the " + readable(name) + " layout";
  } else if (folder == "assets") {
    // Assets keep their full file name and extension, as in "the file base.css".
    return "the file " + std::string(rest);
  } else if (folder == "locales") {
    if (ends_with(name, ".schema")) {
      // Seven characters is the length of ".schema": "en.default.schema" becomes "en.default",
      // then "the editor labels (en)".
      auto base = name.substr(0, name.size() - 7);
      return "the editor labels (" + remove_all(std::string(base), ".default") + ")";
    }
    return "the store text (" + remove_all(std::string(name), ".default") + ")";
  } else if (folder == "sections") {
    // "sections/header-group.json" loses "-group" and becomes "the Header area".
    if (ends_with(name, "-group")) return "the " + readable(name.substr(0, name.size() - 6)) + " area";
    return "the " + readable(name) + " section";
  } else if (folder == "snippets") {
    return "the " + readable(name) + " snippet";
  } else if (folder == "templates") {
    if (name == "index") return "the Home page layout";
    return "the " + readable(name) + " page layout";
  }
  // Config files other than the two named ones, and any unlisted folder, fall through to here.
  return std::string(path);
}

std::string shorten_result(const json::Json& args, std::string_view key) {
  constexpr std::size_t kShown = 4000;
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  const auto& text = it->get_ref<const std::string&>();
  // Counts characters, not bytes, so the cut falls on a character boundary. A 4,010-character text
  // shows 4,000 characters followed by "\n… 10 more characters not shown here".
  std::size_t count = text::char_count(text);
  if (count <= kShown) return text;
  return text::take_chars(text, kShown) + "\n… " + std::to_string(count - kShown) + " more characters not shown here";
}

void collect_json_text(const json::Json& value, std::string& out) {
  // Numbers, booleans and null add nothing, and object keys are skipped, since iterating an object
  // yields only its values.
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
    out += '\n';
  } else if (value.is_array() || value.is_object()) {
    for (const auto& item : value) collect_json_text(item, out);
  }
}

}  // namespace quillmark::tools
