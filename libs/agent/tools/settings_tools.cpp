/*
 * Implements four tools over a theme's JSON. find_setting searches the theme settings schema and
 * each section and block Liquid schema for settings that match a query, then adds reusable schema
 * labels. find_labels maps English labels to translation keys. update_settings sets one setting on
 * every instance of a type across page templates and section groups. set_translations writes keys
 * into a locale file and, for a default locale, adds the missing keys to the other language files
 * of the same kind. Both editing tools build and check each new file text in memory before
 * writing, and they list the files already written when they stop partway.
 */
#include "agent/tools/settings_tools.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/tools/editing.hpp"
#include "agent/tools/reading.hpp"
#include "agent/tools/theme_path.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/edit_guard.hpp"
#include "theme/json_edit.hpp"
#include "theme/lenient_json.hpp"
#include "theme/lookups.hpp"
#include "theme/schema_lookups.hpp"
#include "theme/theme_files.hpp"
#include "theme/value_check.hpp"

namespace quillmark::tools {

namespace {

namespace fs = std::filesystem;
using json::Json;

// The folders whose JSON files place sections: page templates and section groups.
constexpr std::string_view kPlacingFolders[] = {"templates", "templates/customers", "sections"};

// Suffix for counts: empty for exactly 1, "s" otherwise, including 0.
std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The theme's current setting values: "current" when it is an object, or the
// preset it names; null otherwise.
Json current_values(const fs::path& root) {
  // settings_data.json is read leniently; a missing or unreadable file gives null, so every theme
  // setting then shows its default.
  auto data = theme::read_lenient(root, "config/settings_data.json");
  if (!data) return Json();
  const Json* current = theme::member(*data, "current");
  if (!current) return Json();
  if (current->is_object()) return *current;
  // A string "current" names a preset: {"current":"Warm","presets":{"Warm":{...}}} gives the Warm
  // object. A name with no object preset gives null.
  if (current->is_string()) {
    const Json* presets = theme::member(*data, "presets");
    const Json* preset = presets ? theme::member(*presets, current->get_ref<const std::string&>()) : nullptr;
    if (preset && preset->is_object()) return *preset;
  }
  return Json();
}

// A "name" text, a "t:" key resolved (empty when it does not resolve).
std::string group_name(const Json& group, const Json& locale) {
  const std::string* name = theme::string_member(group, "name");
  if (!name) return {};
  // A t: key that does not resolve gives an empty group name, not the raw key.
  if (theme::is_t_key(*name)) return theme::resolve_t_key(*name, locale).value_or("");
  return *name;
}

std::string default_text(const Json& setting) {
  const Json* value = theme::member(setting, "default");
  // The default is printed as JSON, so a text default shows in quotes; a missing default shows as
  // null.
  return value ? value->dump() : "null";
}

// Appends one line for each theme setting that describe_settings accepts for the query words. Each
// line is labelled with its schema group's name and shows the value in effect.
void theme_setting_entries(const fs::path& root, const Json& locale, const std::vector<std::string>& words,
                           std::vector<std::string>& entries) {
  auto schema = theme::read_lenient(root, "config/settings_schema.json");
  if (!schema || !schema->is_array()) return;
  const Json current = current_values(root);
  for (const auto& group : *schema) {
    const Json* settings = theme::member(group, "settings");
    if (!settings || !settings->is_array()) continue;
    const std::string name = group_name(group, locale);
    for (const auto& setting : *settings) {
      const std::string* type = theme::string_member(setting, "type");
      // A color_scheme_group keeps its settings in "definition". Those settings are set per
      // scheme, so each gets a line that points inside the scheme instead of showing a current
      // value.
      if (type && *type == "color_scheme_group") {
        const std::string* id = theme::string_member(setting, "id");
        const Json* definition = theme::member(setting, "definition");
        if (!definition || !definition->is_array()) continue;
        for (const auto& inner : *definition)
          if (auto described = theme::describe_settings(locale, words, inner, name))
            entries.push_back(fmt::format(
                "Theme setting [{}] {}: set per color scheme in config/settings_data.json (\"current\" → {} → <scheme> → settings)",
                name, *described, id ? *id : "color_schemes"));
        continue;
      }
      auto described = theme::describe_settings(locale, words, setting, name);
      if (!described) continue;
      std::string value_part;
      const std::string* id = theme::string_member(setting, "id");
      const Json* now = id ? theme::member(current, *id) : nullptr;
      // A present, non-null current value wins. Otherwise the schema default is shown, so a value
      // cleared to null reads as its default.
      if (now && !now->is_null())
        value_part = ", now " + now->dump();
      else
        value_part = ", default " + default_text(setting);
      entries.push_back(fmt::format("Theme setting [{}] {}{}: change it in config/settings_data.json (\"current\")", name,
                                    *described, value_part));
    }
  }
}

// How many section and block instances of each type the pages and groups hold.
theme::BlockTypeCounts usage_counts(const fs::path& root) {
  // Counts the types found in the "sections" object of each JSON file in the placing folders;
  // collect_block_types adds the types of nested blocks.
  theme::BlockTypeCounts counts;
  for (auto folder : kPlacingFolders) {
    for (const auto& stem : theme::list_file_stems(root, folder, ".json")) {
      auto value = theme::read_lenient(root, std::string(folder) + "/" + stem + ".json");
      const Json* sections = value ? theme::member(*value, "sections") : nullptr;
      if (!sections || !sections->is_object()) continue;
      for (const auto& [id, section] : sections->items()) {
        if (const std::string* type = theme::string_member(section, "type")) ++counts[*type];
        if (const Json* blocks = theme::member(section, "blocks")) theme::collect_block_types(*blocks, counts);
      }
    }
  }
  return counts;
}

// A schema line together with the instance count of its file's type; find_setting uses the count
// to order the output.
struct CountedEntry {
  std::size_t count;
  std::string text;
};

// Adds lines for the matching settings in each sections/ and blocks/ Liquid schema, covering both
// the file's own settings and its blocks' settings. A file's count is looked up by its stem, so
// "hero.liquid" takes the count of instances whose type is "hero".
void schema_entries(const fs::path& root, const Json& locale, const std::vector<std::string>& words,
                    std::vector<CountedEntry>& entries) {
  const theme::BlockTypeCounts counts = usage_counts(root);
  for (std::string_view folder : {"sections", "blocks"}) {
    for (const auto& stem : theme::list_file_stems(root, folder, ".liquid")) {
      auto text = theme::read_text(root, std::string(folder) + "/" + stem + ".liquid");
      auto schema = text ? theme::parse_schema(*text) : std::nullopt;
      if (!schema) continue;
      auto found = counts.find(stem);
      const std::size_t count = found == counts.end() ? 0 : found->second;
      if (const Json* settings = theme::member(*schema, "settings"); settings && settings->is_array()) {
        for (const auto& setting : *settings) {
          auto described = theme::describe_settings(locale, words, setting, "");
          if (!described) continue;
          std::string usage;
          // The bulk-update hint is added only for types that are placed somewhere, since
          // update_settings would find no instance of an unused type.
          if (count > 0)
            usage = fmt::format(", on {} instance{} in pages; set all with update_settings type \"{}\"", count,
                                plural(count), stem);
          entries.push_back(
              {count, fmt::format("{}/{}.liquid: {}, default {}{}", folder, stem, *described, default_text(setting), usage)});
        }
      }
      if (const Json* blocks = theme::member(*schema, "blocks"); blocks && blocks->is_array()) {
        for (const auto& block : *blocks) {
          const Json* settings = theme::member(block, "settings");
          if (!settings || !settings->is_array()) continue;
          const std::string* type = theme::string_member(block, "type");
          for (const auto& setting : *settings) {
            auto described = theme::describe_settings(locale, words, setting, "");
            if (!described) continue;
            // Block settings carry their file's count, not one of their own, and get no update
            // hint.
            entries.push_back({count, fmt::format("{}/{}.liquid, block “{}”: {}, default {}", folder, stem,
                                                  type ? *type : "", *described, default_text(setting))});
          }
        }
      }
    }
  }
}

// The text of a theme file, or none when it cannot be read as UTF-8 text.
std::optional<std::string> utf8_text(const fs::path& path) {
  // No size cap is used here; a file that cannot be read or is not valid UTF-8 gives none.
  auto bytes = read_regular_file(path, UINT64_MAX);
  if (!bytes.ok() || !text::is_valid_utf8(bytes.value())) return std::nullopt;
  return std::move(bytes).value();
}

// `value` set at each of the key paths, as the editor set it in the text
// (missing groups created).
void set_in_value(Json& root, const std::vector<theme::KeyPath>& key_paths, const Json& value) {
  // operator[] creates each missing member along the path and turns null into an object. On an
  // array or a scalar it throws nlohmann::json's exception, which update_settings catches.
  for (const auto& key_path : key_paths) {
    Json* at = &root;
    for (const auto& key : key_path) at = &(*at)[key];
    *at = value;
  }
}

// A stop of a tool that may already have written files: those are listed.
Result<ToolOutput> stopped(std::string text, std::vector<std::string> written) {
  // With nothing written, a stop is a plain error. Otherwise it is an output that lists the
  // written files, with its flag false.
  if (written.empty()) return err(std::move(text));
  return ToolOutput{std::move(text), std::move(written), false};
}

}  // namespace

// Only an error while opening the folder is returned; an error during iteration ends the listing
// and keeps the names found so far. Sorting gives a fixed byte order whatever order the directory
// returns.
Result<std::vector<std::string>> json_file_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return err(ec.message());
  std::vector<std::string> names;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".json")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "t:sections.faq.name" gives {"sections", "faq", "name"}: the key is trimmed first, then the
// prefix is removed.
std::vector<std::string> split_dotted_key(std::string_view key) {
  std::string trimmed = text::trim(key);
  std::string_view rest = trimmed;
  if (rest.starts_with("t:")) rest.remove_prefix(2);
  std::vector<std::string> parts;
  for (auto part : text::split(rest, '.')) parts.emplace_back(part);
  return parts;
}

Result<json::SetOutcome> apply_translations(std::string_view text, const std::vector<Translation>& entries,
                                            bool overwrite) {
  // A blank file starts as an empty object, so the editor has an object to insert into.
  const std::string_view start = text::is_blank(text) ? std::string_view("{}\n") : text;
  // One pass over the file for all the entries.
  std::vector<json::KeyValue> edits;
  edits.reserve(entries.size());
  for (const auto& [parts, value] : entries) edits.push_back({parts, Json(value)});
  // `overwrite` is passed negated as the editor's keep-existing flag; all entries are applied in
  // one editor call.
  return json::set_values(start, edits, !overwrite, kMaxWriteBytes);
}

namespace find_setting {

Result<ToolOutput> run(const fs::path& project, const Json& args) {
  auto query = required_str(args, "query");
  if (!query.ok()) return err(std::move(query).error());
  // The query is lower-cased before it is split into words. When it yields no words, nothing is
  // searched and the no-match text is returned.
  const std::vector<std::string> words = theme::words(text::to_lower(query.value()));
  std::vector<std::string> entries;
  if (!words.empty()) {
    const Json locale = theme::schema_translations(project);
    theme_setting_entries(project, locale, words, entries);
    std::vector<CountedEntry> counted;
    schema_entries(project, locale, words, counted);
    // The stable sort by descending count puts the schema lines of the most-used types first and
    // keeps file order among equal counts. Theme setting lines stay ahead of all of them.
    std::stable_sort(counted.begin(), counted.end(),
                     [](const CountedEntry& a, const CountedEntry& b) { return a.count > b.count; });
    for (auto& entry : counted) entries.push_back(std::move(entry.text));
    // The cap applies to setting lines before the label line is added, so the output can hold
    // kMaxSettingEntries lines plus one label line.
    if (entries.size() > kMaxSettingEntries) entries.resize(kMaxSettingEntries);

    std::vector<theme::KeyText> pairs;
    theme::flatten_strings(locale, "", pairs);
    std::vector<std::string> labels;
    for (const auto& pair : pairs) {
      // Labels stop at kMaxSettingLabels, taken in the order flatten_strings gives them.
      if (labels.size() == kMaxSettingLabels) break;
      if (theme::matches_words(words, pair)) labels.push_back(fmt::format("t:{} “{}”", pair.first, pair.second));
    }
    if (!labels.empty()) entries.push_back("Existing schema labels you can reuse: " + fmt::format("{}", fmt::join(labels, ", ")));
  }
  // A query with no words, or one that matches no setting and no label, is a successful output
  // that suggests another query, not an error.
  if (entries.empty())
    return ToolOutput{fmt::format("No settings or labels match “{}”. Try fewer or other words (e.g. one word like radius).",
                                  query.value()),
                      {},
                      true};
  return ToolOutput{cut_output(fmt::format("{}", fmt::join(entries, "\n"))), {}, true};
}

}  // namespace find_setting

namespace find_labels {

Result<ToolOutput> run(const fs::path& project, const Json& args) {
  const Json* labels = theme::member(args, "labels");
  if (!labels || !labels->is_array()) return err("labels must be a list of English labels");
  std::vector<std::string> wanted;
  for (const auto& label : *labels) {
    // At most kMaxLabels strings are taken. Items that are not strings are skipped and do not
    // count toward the cap.
    if (wanted.size() == kMaxLabels) break;
    if (label.is_string()) wanted.push_back(label.get<std::string>());
  }
  std::vector<theme::KeyText> pairs;
  theme::flatten_strings(theme::schema_translations(project), "", pairs);
  std::vector<std::string> lines = theme::translation_keys_summary(wanted, pairs);
  // An empty summary, for example when no string labels were given, asks for labels instead of
  // failing.
  if (lines.empty()) return ToolOutput{"Give the English labels to look up.", {}, true};
  return ToolOutput{cut_output(fmt::format("{}", fmt::join(lines, "\n"))), {}, true};
}

}  // namespace find_labels

namespace update_settings {

// Runs with a freshly made CancelToken.
Result<ToolOutput> run(const fs::path& project, const Json& args) { return run(project, args, CancelToken()); }

Result<ToolOutput> run(const fs::path& project, const Json& args, const CancelToken& cancel) {
  auto type_arg = required_str(args, "type");
  if (!type_arg.ok()) return err(std::move(type_arg).error());
  auto setting_arg = required_str(args, "setting");
  if (!setting_arg.ok()) return err(std::move(setting_arg).error());
  const std::string type = text::trim(type_arg.value());
  const std::string setting = text::trim(setting_arg.value());
  // The setting must be a single id, because it is appended as one key to each instance's path.
  if (type.empty() || setting.empty() || setting.find('.') != std::string::npos)
    return err("Give a section or block type and one setting id");
  const Json* value = theme::member(args, "value");
  if (!value || value->is_null()) return err("`value` is missing");
  // Objects, arrays, binary values and NaN or infinite numbers are refused; only scalars are set.
  if (value->is_structured() || value->is_binary() || (value->is_number_float() && !std::isfinite(value->get<double>())))
    return err("`value` must be text, a number or true/false");

  // Each file's new text is made and checked before any file is written: a
  // text past the writers' cap, or the turn's Stop, ends the whole call with
  // nothing written. Any other stop writes the files checked before it, as a
  // call that wrote file by file would have.
  struct Planned {
    std::string rel;
    fs::path file;
    std::string text;
  };
  std::vector<Planned> planned;
  std::vector<std::string> written;
  // Writes the planned files in order and records each relative path once its write succeeds. The
  // first failing write stops the rest.
  const auto write_planned = [&]() -> Status {
    for (const Planned& p : planned) {
      if (auto done = write_theme_text(p.file, p.text); !done.ok()) return err(done.error());
      written.push_back(p.rel);
    }
    return {};
  };
  // Used for stops after reading has begun: the files planned so far are written first. The stop
  // text, or a write error instead, is then returned with the written list through stopped.
  const auto stop = [&](std::string text) -> Result<ToolOutput> {
    if (auto done = write_planned(); !done) return stopped(done.error(), std::move(written));
    return stopped(std::move(text), std::move(written));
  };
  std::size_t instances = 0;
  ThemePaths paths(project);
  for (auto folder : kPlacingFolders) {
    auto names = json_file_names(project / folder);
    // A folder that cannot be listed, such as a missing templates/customers, is skipped.
    if (!names.ok()) continue;
    for (const auto& name : names.value()) {
      // Cancellation is checked before each file and returns kStopped with nothing written, even
      // when files were already planned.
      if (cancel.cancelled()) return err(std::string(kStopped));
      const std::string rel = fmt::format("{}/{}", folder, name);
      auto resolved = paths.resolve(rel, true);
      // A path that fails to resolve ends the call through stop, which still writes the files
      // planned so far.
      if (!resolved.ok()) return stop(std::move(resolved).error());
      auto old_text = read_regular_file(resolved.value(), UINT64_MAX);
      // Files that cannot be read are skipped without being reported.
      if (!old_text.ok()) continue;
      // Without escapes, an instance's type is written out in the text: a file
      // that never names it holds none, and is skipped before the rest of the
      // reading (its UTF-8 and its JSON).
      if (old_text->find('\\') == std::string::npos && old_text->find(type) == std::string::npos) continue;
      if (!text::is_valid_utf8(*old_text)) continue;
      auto parsed = theme::parse_lenient(*old_text);
      if (!parsed) continue;
      // Each instance path gets the setting id appended, so it then names that setting's key.
      std::vector<theme::KeyPath> setting_paths = theme::instances_of_type(*parsed, type);
      for (auto& key_path : setting_paths) key_path.push_back(setting);
      // Every instance in one pass; a text past the cap is measured, not made.
      auto set = json::set_values(*old_text, setting_paths, *value, false, kMaxWriteBytes);
      if (!set.ok()) return stop(fmt::format("{}: {}", rel, set.error()));
      const std::size_t changed_here = set->changed_keys;
      // A file where every instance already holds the value, or where there are no instances, is
      // left alone.
      if (changed_here == 0) continue;
      // A text past the cap ends the whole call as a plain error, without writing any planned
      // file.
      if (auto refusal = too_large(set->size)) return err(fmt::format("{}: {}", rel, *refusal));
      std::string new_text = std::move(set.value().text);
      // The file is read once: its value, changed the way the text was, is
      // what the guard and the checks see.
      const guard::AppBlocks old_blocks = guard::app_blocks(*parsed);
      try {
        // The parsed value is changed the same way as the text, so the checks see the new content
        // without parsing new_text again.
        set_in_value(*parsed, setting_paths, *value);
      } catch (const nlohmann::json::exception&) {
        parsed = theme::parse_lenient(new_text);  // the editor took a shape the value cannot
        // When the new text does not parse either, the first check_file message gives the reason
        // and the call stops.
        if (!parsed) return stop(rel + ": " + validate::check_file(rel, new_text).front());
      }
      guard::KnownJson known{&old_blocks, &*parsed};
      // A refusal from guard::check_edit ends the call through stop, with its own text.
      if (auto refusal = guard::check_edit(rel, *old_text, new_text, known))
        return stop(std::move(*refusal));
      // Structural problems and value problems for the file are joined into one message.
      std::vector<std::string> problems = validate::check_file(rel, new_text, &*parsed);
      for (auto& message : values::check_parsed_json_values(project, rel, *parsed)) problems.push_back(std::move(message));
      if (!problems.empty()) return stop(fmt::format("{}: {}", rel, fmt::join(problems, "; ")));
      // Only checked texts are planned. instances counts changed keys, not files.
      planned.push_back({rel, resolved.value(), std::move(new_text)});
      instances += changed_here;
    }
  }
  // A Stop that comes during the last file's checks still writes nothing.
  if (cancel.cancelled()) return err(std::string(kStopped));
  // A write failure partway returns the error together with the files already written.
  if (auto done = write_planned(); !done) return stopped(done.error(), std::move(written));
  // Nothing written means no instance differed from the value; this is reported as success, not as
  // an error.
  if (written.empty())
    return ToolOutput{fmt::format("No {} instances needed changing (none found, or {} is already {}).", type, setting,
                                  value->dump()),
                      {},
                      true};
  return ToolOutput{fmt::format("Set {} = {} on {} {} instance{} in {} file{}: {}", setting, value->dump(), instances, type,
                                plural(instances), written.size(), plural(written.size()), fmt::join(written, ", ")),
                    written, true};
}

}  // namespace update_settings

namespace set_translations {

Result<ToolOutput> run(const fs::path& project, const Json& args) { return run(project, args, CancelToken()); }

Result<ToolOutput> run(const fs::path& project, const Json& args, const CancelToken& cancel) {
  auto path_arg = required_str(args, "path");
  if (!path_arg.ok()) return err(std::move(path_arg).error());
  std::string path = text::trim(path_arg.value());
  while (path.starts_with("./")) path.erase(0, 2);
  // name is the part after "locales/", which is 8 characters; the min keeps substr in range for a
  // shorter path. "locales/en.default.json" gives "en.default.json".
  std::string_view name = std::string_view(path).substr(std::min<std::size_t>(path.size(), 8));
  // Only files directly in locales/ are accepted: for "locales/x/en.json" the name holds a slash
  // and is refused.
  if (!path.starts_with("locales/") || name.find('/') != std::string_view::npos || name.size() < 5 ||
      !name.ends_with(".json"))
    return err("set_translations only works on locales/*.json files");

  const Json* entries_arg = theme::member(args, "entries");
  if (!entries_arg || !entries_arg->is_object() || entries_arg->empty())
    return err("`entries` must map keys to text, e.g. {\"sections.faq.name\": \"FAQ\"}");
  std::vector<Translation> entries;
  for (const auto& [key, text_value] : entries_arg->items()) {
    // Every value must be text; the first bad entry rejects the whole call before any file is
    // read.
    if (!text_value.is_string()) return err("The value for “" + key + "” must be text");
    auto parts = split_dotted_key(key);
    // Any blank part is refused, including a part that holds only spaces.
    for (const auto& part : parts)
      if (text::is_blank(part)) return err("“" + key + "” isn't a dotted key like sections.faq.name");
    // A key with too many parts is refused; the message shows the key cut to 60 characters.
    if (parts.size() > kMaxKeyParts)
      return err(fmt::format("“{}…” has {} parts; a key has at most {}, like sections.faq.name",
                             text::take_chars(key, 60), parts.size(), kMaxKeyParts));
    entries.emplace_back(std::move(parts), text_value.get<std::string>());
  }

  auto resolved = theme_path(project, path, true);
  if (!resolved.ok()) return err(std::move(resolved).error());
  std::string current;
  // A missing file starts blank, and apply_translations turns that into "{}\n". A read failure on
  // an entry that exists, a link included, is returned as the error.
  if (auto bytes = read_regular_file(resolved.value(), UINT64_MAX); bytes.ok()) {
    current = std::move(bytes).value();
  } else {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(resolved.value(), ec))) return err(std::move(bytes).error());
  }
  // The turn's Stop ends the call between files, before any is written.
  if (cancel.cancelled()) return err(std::string(kStopped));
  // The target file always takes the given texts, replacing any existing ones.
  auto updated = apply_translations(current, entries, true);
  // The editor's error is returned with a hint to fix the file with edit_file first.
  if (!updated.ok()) return err(fmt::format("{}: {}. Fix it with edit_file first.", path, updated.error()));
  if (auto refusal = too_large(updated->size)) return err(fmt::format("{}: {}", path, *refusal));
  std::string message = fmt::format("Set {} key{} in {}.", entries.size(), plural(entries.size()), path);

  // The other language files' new texts are all made, and checked against
  // the writers' cap, before any file is written.
  struct Planned {
    std::string rel;
    fs::path file;
    std::string text;
  };
  std::vector<Planned> planned;
  // Only a default locale, one whose name contains ".default." such as "en.default.json", spreads
  // its keys to the other locale files.
  if (name.find(".default.") != std::string_view::npos) {
    auto names = json_file_names(project / "locales");
    if (!names.ok()) return err(std::move(names).error());
    // Schema locales (".schema.json") spread only to other schema locales, and plain locales only
    // to plain ones. Other default files and the file itself are skipped.
    const bool schema = name.ends_with(".schema.json");
    ThemePaths paths(project);
    for (const auto& other : names.value()) {
      if (other.ends_with(".schema.json") != schema || other == name || other.find(".default.") != std::string::npos)
        continue;
      const std::string rel = "locales/" + other;
      auto other_path = paths.resolve(rel, true);
      // Other files that cannot be resolved, cannot be read, or are not UTF-8 are skipped without
      // a message.
      if (!other_path.ok()) continue;
      if (cancel.cancelled()) return err(std::string(kStopped));
      auto text = utf8_text(other_path.value());
      if (!text) continue;
      // With overwrite off, translations already in other languages are kept; only missing keys
      // are added, holding the default locale's text.
      auto added = apply_translations(*text, entries, false);
      // Files the editor cannot change, or that already hold every key, are left out.
      if (!added.ok() || !added->changed) continue;
      // One oversized file among the others ends the call before any write.
      if (auto refusal = too_large(added->size)) return err(fmt::format("{}: {}", rel, *refusal));
      planned.push_back({rel, other_path.value(), std::move(added->text)});
    }
  }
  if (cancel.cancelled()) return err(std::string(kStopped));
  std::vector<std::string> others;
  for (const Planned& p : planned) {
    // The other files are written before the target. A failure returns the error with the files
    // written so far.
    if (auto done = write_theme_text(p.file, p.text); !done.ok()) return stopped(done.error(), std::move(others));
    others.push_back(p.rel);
  }
  if (!others.empty())
    message += fmt::format(" Also added them to {} other language file{} in this language until they're translated.",
                           others.size(), plural(others.size()));

  // The target is written last through write_theme_file, carrying the summary message. If that
  // write fails, the other files stay written and are listed.
  auto result = write_theme_file(project, path, resolved.value(), updated->text, message);
  if (!result.ok()) return stopped(std::move(result).error(), std::move(others));
  ToolOutput out = std::move(result).value();
  // The other files are appended after the target's own entries in the result's changed list.
  out.changed.insert(out.changed.end(), others.begin(), others.end());
  return out;
}

}  // namespace set_translations

}  // namespace quillmark::tools
