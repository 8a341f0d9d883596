#include "theme/outline.hpp"

#include <algorithm>
#include <map>

#include "base/files_beneath.hpp"
#include "base/text.hpp"
#include "theme/json_edit.hpp"
#include "theme/lenient_json.hpp"
#include "theme/lookups.hpp"
#include "theme/theme_files.hpp"
#include "theme/theme_map.hpp"

namespace quillmark::theme {
namespace {

namespace fsys = std::filesystem;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// key is built from the sanitized file name for display and ordering, while relative keeps the raw
// name so the file can still be read.
struct JsonFile {
  std::string key;       // "<folder>/<name without .json>"
  std::string relative;  // its path in the theme folder
};

// The JSON files of one folder, links left out (as every entry of a folder
// reached through one).
std::vector<JsonFile> json_files(const fsys::path& root, std::string_view folder) {
  // Non-folder entries ending in ".json" (case sensitive) are kept; sorting by key and then
  // relative path gives a fixed order even when two raw names sanitize to the same key.
  std::vector<JsonFile> out;
  for (const fs::FolderEntry& entry : fs::list_folder(root, folder)) {
    if (entry.folder) continue;
    std::string name = text::sanitize_utf8(entry.name);
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    out.push_back({std::string(folder) + "/" + name.substr(0, name.size() - 5), std::string(folder) + "/" + entry.name});
  }
  std::sort(out.begin(), out.end(), [](const JsonFile& a, const JsonFile& b) {
    return a.key != b.key ? a.key < b.key : a.relative < b.relative;
  });
  return out;
}

// Filled from the section files before any page is read; names and generated stems are keyed by
// section stem.
struct Context {
  json::Json translations;
  std::map<std::string, std::string> names;  // section stem → display name
  std::set<std::string> generated;
};

// An id that names nothing, a non-object, or an object without a string "type" yields absent and
// is left out of the page. The name comes from the scanned section schema, else from the humanized
// type; "disabled" counts only as boolean true, and "blocks" is counted only when it is an object.
std::optional<SectionInstance> section_instance(const std::string& id, const json::Json& sections, const Context& c) {
  const json::Json* node = member(sections, id);
  const std::string* type = node && node->is_object() ? string_member(*node, "type") : nullptr;
  if (!type) return std::nullopt;
  SectionInstance s;
  s.id = id;
  s.kind = *type;
  auto named = c.names.find(*type);
  s.name = named != c.names.end() ? named->second : humanize_handle(*type);
  const json::Json* disabled = member(*node, "disabled");
  s.disabled = disabled && disabled->is_boolean() && disabled->get<bool>();
  const json::Json* blocks = member(*node, "blocks");
  s.blocks = blocks && blocks->is_object() ? static_cast<std::uint32_t>(blocks->size()) : 0;
  s.generated = c.generated.count(*type) > 0;
  return s;
}

// The member names of the "sections" object as the file writes them, each
// once where it first stands. The reader's value keeps its members sorted, so
// the order comes from the text; names the text does not give (it did not
// scan) follow in the reader's order.
std::vector<std::string> ids_in_file_order(std::string_view text, const json::Json& sections) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  auto group = json::top_member(text, "sections");
  // Only a located "sections" member whose value text starts with "{" is scanned, and only names
  // the parsed value also holds are kept, each once.
  if (group && *group && text[(*group)->value_start] == '{') {
    if (auto obj = json::object_members(text, (*group)->value_start)) {
      for (auto& m : obj->members)
        if (sections.contains(m.key) && seen.insert(m.key).second) ids.push_back(std::move(m.key));
    }
  }
  for (const auto& [id, node] : sections.items())
    if (seen.insert(id).second) ids.push_back(id);
  return ids;
}

// An "order" array decides section order when present, with non-string entries skipped and ids
// naming no section dropped by section_instance; without it ids follow the file text. Templates
// are named from their key, groups by their "name" member through name_text with the key passed
// along.
PageOutline template_summary(std::string file, std::string key, std::string_view text, const json::Json& value,
                             const Context& c) {
  PageOutline page;
  std::vector<std::string> ids;
  const json::Json* order = member(value, "order");
  const json::Json* sections = member(value, "sections");
  if (order && order->is_array()) {
    for (const auto& id : *order)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  } else if (sections && sections->is_object()) {
    ids = ids_in_file_order(text, *sections);
  }
  if (sections)
    for (const auto& id : ids)
      if (auto s = section_instance(id, *sections, c)) page.sections.push_back(std::move(*s));
  // file is the folder key plus ".json", so it begins "templates/" exactly for files found under
  // templates.
  page.name = starts_with(file, "templates/") ? map::page_name(key)
                                               : map::name_text(c.translations, member(value, "name"), key);
  page.file = std::move(file);
  page.key = std::move(key);
  return page;
}

// The key drops `strip` from the folder key: "templates/customers/account" with "templates/" gives
// "customers/account", "sections/header-group" with "sections/" gives "header-group". Unreadable
// files and files the lenient parser rejects are skipped.
void add_pages(const fsys::path& root, std::string_view folder, std::string_view strip, const Context& c,
               std::vector<PageOutline>& out) {
  for (const auto& f : json_files(root, folder)) {
    auto text = read_text(root, f.relative);
    auto value = text ? parse_lenient(*text) : std::nullopt;
    if (!value) continue;
    out.push_back(template_summary(f.key + ".json", f.key.substr(strip.size()), *text, *value, c));
  }
}

json::OrderedJson page_json(const PageOutline& p) {
  json::OrderedJson o;
  o["file"] = p.file;
  o["key"] = p.key;
  o["name"] = p.name;
  o["sections"] = json::OrderedJson::array();
  for (const auto& s : p.sections) {
    json::OrderedJson i;
    i["id"] = s.id;
    i["kind"] = s.kind;
    i["name"] = s.name;
    i["disabled"] = s.disabled;
    i["blocks"] = s.blocks;
    i["generated"] = s.generated;
    o["sections"].push_back(std::move(i));
  }
  return o;
}

}  // namespace

std::string_view category_name(SectionCategory c) {
  switch (c) {
    case SectionCategory::hero: return "hero";
    case SectionCategory::product: return "product";
    case SectionCategory::collection: return "collection";
    case SectionCategory::content: break;
  }
  return "content";
}

namespace map {

// Four keys have fixed names; others lose a "customers/" prefix (ten bytes) and are humanized, so
// "customers/account" reads "Account" and "page.faq" reads "Page faq".
std::string page_name(std::string_view key) {
  if (key == "404") return "404 page";
  if (key == "index") return "Home page";
  if (key == "page.contact") return "Contact page";
  if (key == "list-collections") return "Collections list";
  if (starts_with(key, "customers/")) key.remove_prefix(10);
  return humanize_handle(key);
}

// Lower-cases ASCII only and tests the groups in order, so the first group with a contained word
// wins: "featured-product-video" is hero because "video" is tested before "product", and
// "collection-product-grid" is product.
SectionCategory section_category(std::string_view stem) {
  std::string s = text::ascii_lower(stem);
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(s, w); });
  };
  if (any({"banner", "slideshow", "hero", "video"})) return SectionCategory::hero;
  if (any({"product", "quick-order", "pickup"})) return SectionCategory::product;
  if (any({"collection", "collage"})) return SectionCategory::collection;
  return SectionCategory::content;
}

bool template_order(const std::string& a, const std::string& b) {
  // Ranks index 0, customers/ keys 2, everything else 1, then byte order within a rank: index,
  // cart, product, customers/account.
  auto rank = [](const std::string& k) { return k == "index" ? 0 : starts_with(k, "customers/") ? 2 : 1; };
  int ra = rank(a), rb = rank(b);
  return ra != rb ? ra < rb : a < b;
}

bool group_order(const std::string& a, const std::string& b) {
  // The same scheme for groups: "header…" keys first, "footer…" keys last.
  auto rank = [](const std::string& k) { return starts_with(k, "header") ? 0 : starts_with(k, "footer") ? 2 : 1; };
  int ra = rank(a), rb = rank(b);
  return ra != rb ? ra < rb : a < b;
}

}  // namespace map

// Sorting the raw names first makes the library follow the byte order of file names. A section
// whose schema cannot be read or parsed still gets a name from name_text with its stem, and a stem
// counts as generated only when the initial set is non-empty and lacks it. A section enters the
// library with a non-empty "presets" array or when generated.
ThemeOutline sections_and_templates(const std::filesystem::path& root, const std::set<std::string>& initial_sections) {
  ThemeOutline outline;
  Context c;
  c.translations = schema_translations(root);

  std::vector<std::string> names;
  for (const fs::FolderEntry& entry : fs::list_folder(root, "sections")) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  for (const auto& file_name : names) {
    if (file_name.size() < 7 || file_name.compare(file_name.size() - 7, 7, ".liquid") != 0) continue;
    std::string stem = text::sanitize_utf8(file_name.substr(0, file_name.size() - 7));
    auto text = read_text(root, "sections/" + file_name);
    json::Json schema = text ? parse_schema(*text).value_or(json::Json()) : json::Json();
    std::string name = map::name_text(c.translations, member(schema, "name"), stem);
    c.names[stem] = name;
    bool generated = !initial_sections.empty() && !initial_sections.count(stem);
    if (generated) c.generated.insert(stem);
    const json::Json* presets = member(schema, "presets");
    if ((presets && presets->is_array() && !presets->empty()) || generated)
      outline.library.push_back({stem, name, "sections/" + file_name, map::section_category(stem), generated});
  }

  // Group files sit in the sections folder beside the .liquid files; json_files keeps only the
  // .json ones.
  add_pages(root, "sections", "sections/", c, outline.groups);
  add_pages(root, "templates", "templates/", c, outline.templates);
  // Customer templates keep their "customers/" prefix because only "templates/" is stripped, and
  // template_order uses that prefix to put them last.
  add_pages(root, "templates/customers", "templates/", c, outline.templates);
  std::stable_sort(outline.templates.begin(), outline.templates.end(),
                   [](const PageOutline& a, const PageOutline& b) { return map::template_order(a.key, b.key); });
  std::stable_sort(outline.groups.begin(), outline.groups.end(),
                   [](const PageOutline& a, const PageOutline& b) { return map::group_order(a.key, b.key); });
  return outline;
}

// Templates and groups share the page form; library entries carry their category by name.
json::OrderedJson to_json(const ThemeOutline& outline) {
  json::OrderedJson o;
  o["templates"] = json::OrderedJson::array();
  for (const auto& p : outline.templates) o["templates"].push_back(page_json(p));
  o["groups"] = json::OrderedJson::array();
  for (const auto& p : outline.groups) o["groups"].push_back(page_json(p));
  o["library"] = json::OrderedJson::array();
  for (const auto& l : outline.library) {
    json::OrderedJson e;
    e["kind"] = l.kind;
    e["name"] = l.name;
    e["path"] = l.path;
    e["category"] = category_name(l.category);
    e["generated"] = l.generated;
    o["library"].push_back(std::move(e));
  }
  return o;
}

}  // namespace quillmark::theme
