/*
 * Finds parts of a change the merchant would not see without the theme editor. These are new theme
 * settings left at their default in settings_data, and new sections or blocks with presets that
 * are on no page. They also include new settings left at their default on every instance, and
 * added options of an existing choice setting that no instance selects. Each changed file is
 * compared with its text at the request's start commit, and page files are parsed lazily through
 * one shared PageSections. Findings stop at kAppliedFindings and become one message through
 * findings_message.
 */
#include "agent/checks/applied.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "agent/checks/changed.hpp"
#include "base/json.hpp"
#include "theme/lenient_json.hpp"
#include "theme/schema_lookups.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::checks {

namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::string_view kThemeSchema = "config/settings_schema.json";

// A changed section or block file: one file name ending ".liquid" directly in
// sections/ or blocks/.
struct SchemaFile {
  std::string_view kind;  // "section" or "block"
  std::string name;       // the file name without ".liquid"
};

// Only one level below the folder counts: "sections/header.liquid" gives section header, while
// "sections/a/b.liquid" and "sections/x.json" give none.
std::optional<SchemaFile> schema_file(std::string_view path) {
  for (const auto& [folder, kind] : {std::pair{std::string_view("sections/"), std::string_view("section")},
                                     std::pair{std::string_view("blocks/"), std::string_view("block")}}) {
    if (!path.starts_with(folder)) continue;
    std::string_view rest = path.substr(folder.size());
    if (rest.find('/') != std::string_view::npos || !rest.ends_with(".liquid")) return std::nullopt;
    rest.remove_suffix(std::string_view(".liquid").size());
    return SchemaFile{kind, std::string(rest)};
  }
  return std::nullopt;
}

// The id of a radio, select or checkbox setting with a text id; the only
// settings this check looks at.
const std::string* considered_id(const Json& setting) {
  // Settings without a string type and a string id are ignored, as are all other types.
  const std::string* type = theme::string_member(setting, "type");
  const std::string* id = theme::string_member(setting, "id");
  if (!type || !id) return nullptr;
  return *type == "radio" || *type == "select" || *type == "checkbox" ? id : nullptr;
}

const Json* setting_with_id(const Json* settings, const std::string& id) {
  if (!settings || !settings->is_array()) return nullptr;
  for (const auto& s : *settings) {
    const std::string* sid = theme::string_member(s, "id");
    if (sid && *sid == id) return &s;
  }
  return nullptr;
}

// An instance's value of a setting; nullptr when it has none (absent or null).
const Json* value_of(const Json& instance, const std::string& id) {
  const Json* v = theme::member(instance, id);
  // A null value is treated like an absent one, so it counts as unset.
  return v && !v->is_null() ? v : nullptr;
}

std::string option_text(const Json& value) {
  // Non-string options show as compact JSON, e.g. true or 3.
  return value.is_string() ? value.get<std::string>() : json::compact(value);
}

// The "sections" of every page file (templates, customer templates, section
// groups), read once and only when a section or block needs its instances.
class PageSections {
 public:
  // Holds a reference to the path, so the object must not outlive the path passed in.
  explicit PageSections(const fs::path& project) : project_(project) {}

  std::vector<Json> instances(std::string_view type) {
    load();
    std::vector<Json> out;
    // Every call rescans the loaded sections objects; the page files themselves are read only by
    // the first call.
    for (const auto& sections : sections_) theme::block_settings_of_type(sections, type, out);
    return out;
  }

 private:
  void load() {
    if (loaded_) return;
    // Set before reading, so a load that finds nothing isn't retried.
    loaded_ = true;
    for (std::string_view folder : {"templates", "templates/customers", "sections"}) {
      for (const auto& stem : theme::list_file_stems(project_, folder, ".json")) {
        auto text = read_changed(project_, fmt::format("{}/{}.json", folder, stem));
        // Unreadable or unparsable page files are skipped silently and contribute no instances.
        if (!text) continue;
        auto value = theme::parse_lenient(*text);
        if (!value) continue;
        if (const Json* sections = theme::member(*value, "sections")) sections_.push_back(*sections);
      }
    }
  }

  const fs::path& project_;
  bool loaded_ = false;
  std::vector<Json> sections_;
};

// The theme settings' values: "current" of config/settings_data.json, or the
// preset it names; null when the file does not read.
Json theme_values(const fs::path& project) {
  auto text = read_changed(project, "config/settings_data.json");
  if (!text) return Json();
  auto data = theme::parse_lenient(*text);
  if (!data) return Json();
  const Json* current = theme::member(*data, "current");
  if (!current) return Json();
  // A non-string current holds the values itself; a string names an entry in presets, and a
  // missing preset gives null.
  if (!current->is_string()) return *current;
  const Json* presets = theme::member(*data, "presets");
  const Json* preset = presets ? theme::member(*presets, current->get<std::string>()) : nullptr;
  return preset ? *preset : Json();
}

void theme_settings(const fs::path& project, const std::optional<std::string>& old_text, const std::string& new_text,
                    std::vector<std::string>& findings) {
  std::set<std::string> old_ids;
  // Ids present in the old schema are skipped even if their type changed there.
  for (const auto& s : theme::setting_definitions(old_text.value_or("")))
    if (const std::string* id = theme::string_member(s, "id")) old_ids.insert(*id);
  std::optional<Json> values;
  for (const auto& setting : theme::setting_definitions(new_text)) {
    const std::string* id = considered_id(setting);
    if (!id || old_ids.contains(*id)) continue;
    // settings_data is read at most once, and only when some new considered setting exists.
    if (!values) values = theme_values(project);
    const Json* v = value_of(*values, *id);
    // A missing value and one equal to the schema default both count as not applied.
    if (!v || *v == theme::setting_default(setting))
      findings.push_back(
          fmt::format("the new theme setting “{}” is still at its default in config/settings_data.json", *id));
  }
}

void schema_settings(const SchemaFile& file, const std::optional<std::string>& old_text, const std::string& new_text,
                     PageSections& pages, std::vector<std::string>& findings) {
  const auto schema = theme::parse_schema(new_text);
  if (!schema) return;
  const auto old_schema = old_text ? theme::parse_schema(*old_text) : std::nullopt;
  // Without an old schema the file is treated as new. It is reported only when it has presets, its
  // name doesn't start with "_" and no page uses it; its settings are not checked.
  if (!old_schema) {
    const Json* presets = theme::member(*schema, "presets");
    if (!presets || !presets->is_array() || presets->empty() || file.name.starts_with("_")) return;
    if (pages.instances(file.name).empty())
      findings.push_back(fmt::format("the new {} {} isn't on any page yet", file.kind, file.name));
    return;
  }
  const Json* settings = theme::member(*schema, "settings");
  if (!settings || !settings->is_array()) return;
  const Json* old_settings = theme::member(*old_schema, "settings");
  std::optional<std::vector<Json>> instances;
  for (const auto& setting : *settings) {
    const std::string* id = considered_id(setting);
    if (!id) continue;
    if (!instances) instances = pages.instances(file.name);
    // With no instance on any page, the whole file's check ends, since there is nowhere a value
    // could be set.
    if (instances->empty()) return;
    const Json d = theme::setting_default(setting);
    const Json* old_setting = setting_with_id(old_settings, *id);
    // A setting the old schema lacked is flagged when every instance has it absent, null or equal
    // to the default.
    if (!old_setting) {
      bool untouched = true;
      for (const auto& instance : *instances) {
        const Json* v = value_of(instance, *id);
        if (v && *v != d) untouched = false;
      }
      if (untouched)
        findings.push_back(fmt::format("the new “{}” setting on the {} {} is left at its default on every page", *id,
                                       file.name, file.kind));
      continue;
    }
    const auto old_options = theme::option_values(*old_setting);
    std::vector<Json> added;
    for (auto& o : theme::option_values(setting))
      if (std::find(old_options.begin(), old_options.end(), o) == old_options.end()) added.push_back(std::move(o));
    // Skipped when no option was added, or when the default itself is among the added options.
    if (added.empty() || std::find(added.begin(), added.end(), d) != added.end()) continue;
    // Old options [a, b], new [a, b, c] with default a: added is [c], and it is reported unless
    // some instance has the value c.
    bool chosen = false;
    for (const auto& instance : *instances) {
      const Json* v = value_of(instance, *id);
      if (v && std::find(added.begin(), added.end(), *v) != added.end()) chosen = true;
    }
    if (chosen) continue;
    std::string names;
    for (const auto& o : added) names += (names.empty() ? "" : ", ") + option_text(o);
    findings.push_back(fmt::format("the new {} option for “{}” on the {} {} isn't selected on any page", names, *id,
                                   file.name, file.kind));
  }
}

}  // namespace

std::optional<std::string> applied(const fs::path& project, const std::set<std::string>& changed,
                                   const std::optional<std::string>& start_commit) {
  // Without a start commit there is no old text to compare against, so nothing is reported.
  if (!start_commit) return std::nullopt;
  std::vector<std::string> findings;
  PageSections pages(project);
  for (const auto& path : changed) {
    // Stops taking files once the cap is reached, though the last file may push the count past it.
    if (findings.size() >= kAppliedFindings) break;
    const bool theme_schema = path == kThemeSchema;
    const auto file = theme_schema ? std::nullopt : schema_file(path);
    if (!theme_schema && !file) continue;
    // Changed files that is_safe_changed rejects are skipped before any of their text is read.
    if (!is_safe_changed(project, path)) continue;
    const auto old_text = text_at(project, *start_commit, path);
    // A deleted or unreadable changed file counts as empty text.
    const std::string new_text = read_changed(project, path).value_or("");
    if (theme_schema)
      theme_settings(project, old_text, new_text, findings);
    else
      schema_settings(*file, old_text, new_text, pages, findings);
  }
  return findings_message(
      std::move(findings), kAppliedFindings,
      "[Quillmark] The merchant won't see part of your change yet, so it will look like nothing happened:",
      "Apply it now so it shows without the theme editor: set the value where the section or block is used "
      "(update_settings sets it on every instance; theme settings go in config/settings_data.json under \"current\"), "
      "or add the new section to the page's template. If the merchant only asked for an option to switch on "
      "themselves, say so in your summary instead.");
}

}  // namespace quillmark::checks
