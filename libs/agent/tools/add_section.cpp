/*
 * Adds one section to a page's JSON template. It turns the page argument into
 * templates/<name>.json, reads and leniently parses that file, and loads the section's Liquid
 * schema to check where it may go, its settings and its blocks. It then builds the section object
 * with generated ids. The section and the new order are spliced into the original text, so its
 * formatting is kept, and the same change is applied to the parsed value. The guard and the
 * validators see both the text and the value. Every check returns before write_theme_text, so the
 * file is written only when all of them pass.
 */
#include "agent/tools/add_section.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/tools/editing.hpp"
#include "agent/tools/reading.hpp"
#include "agent/tools/theme_path.hpp"
#include "agent/tools/validate.hpp"
#include "base/ids.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/edit_guard.hpp"
#include "theme/json_edit.hpp"
#include "theme/lenient_json.hpp"
#include "theme/schema_lookups.hpp"
#include "theme/theme_files.hpp"
#include "theme/value_check.hpp"

namespace quillmark::tools::add_section {

namespace {

namespace fs = std::filesystem;
using json::Json;

// The limit is compared with the string entries of "order", not with the keys of "sections".
constexpr std::size_t kMaxSections = 25;

// This checks ASCII only, so each byte of a multi-byte UTF-8 character counts as not alphanumeric
// and becomes "_" in a slug.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The text of a theme file the path rule allows reading, or none.
std::optional<std::string> theme_text(const fs::path& project, const std::string& rel) {
  auto resolved = theme_path(project, rel, false);
  if (!resolved.ok()) return std::nullopt;
  auto bytes = read_regular_file(resolved.value(), UINT64_MAX);
  // A file that isn't valid UTF-8 is treated the same as a missing one.
  if (!bytes.ok() || !text::is_valid_utf8(bytes.value())) return std::nullopt;
  return std::move(bytes).value();
}

// Whether `list` (a "templates" list of an enabled_on or disabled_on object)
// names the template type or "*".
bool names_template(const Json* on, std::string_view template_type) {
  const Json* list = on ? theme::member(*on, "templates") : nullptr;
  if (!list || !list->is_array()) return false;
  return std::any_of(list->begin(), list->end(),
                     [&](const Json& entry) { return entry.is_string() && (entry == "*" || entry == template_type); });
}

// A missing list and a list that names nothing are told apart: enabled_on restricts only when it
// has a templates list.
bool has_templates_list(const Json* on) {
  const Json* list = on ? theme::member(*on, "templates") : nullptr;
  return list && list->is_array();
}

// What the section's "blocks" list accepts, for the refusal of another type.
std::string accepted_blocks(const Json& schema) {
  std::vector<std::string> types;
  if (const Json* blocks = theme::member(schema, "blocks"); blocks && blocks->is_array())
    for (const auto& block : *blocks) {
      const std::string* type = theme::string_member(block, "type");
      // "@app" entries are left out because run refuses any block type starting with "@".
      if (!type || *type == "@app") continue;
      types.push_back(*type == "@theme" ? "any theme block (blocks/)" : *type);
    }
  // Blocks [{type:"text"},{type:"@theme"}] give "text, any theme block (blocks/)".
  return types.empty() ? "no blocks" : fmt::format("{}", fmt::join(types, ", "));
}

// The entry of the schema's "blocks" list of type `type`, or nullptr.
const Json* schema_block(const Json& schema, std::string_view type) {
  // The first entry with the matching type wins.
  const Json* blocks = theme::member(schema, "blocks");
  if (!blocks || !blocks->is_array()) return nullptr;
  for (const auto& block : *blocks)
    if (const std::string* t = theme::string_member(block, "type"); t && *t == type) return &block;
  return nullptr;
}

}  // namespace

std::string new_id(std::string_view type_name, const std::set<std::string>& taken, const RandomSource& random) {
  std::string slug;
  std::string_view name = type_name;
  while (name.starts_with('_')) name.remove_prefix(1);
  // "_Image-Banner" gives the slug "image_banner".
  for (char c : name) slug += is_alnum(c) ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '_';
  while (true) {
    std::string six;
    // Several draws are concatenated when one is short. A draw of "Ab3-9xQz" gives "ab39xq", so
    // the id is "image_banner_ab39xq".
    while (six.size() < 6) {
      std::string draw = random ? random() : ids::random_id();
      for (char c : draw) {
        if (six.size() == 6) break;
        if (is_alnum(c)) six += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
      if (draw.empty() && six.empty()) six = "000000";  // a source that gives nothing
    }
    std::string id = slug + "_" + six;
    // A candidate found in `taken` restarts with a fresh six-character part; the slug stays the
    // same.
    if (!taken.contains(id)) return id;
  }
}

// Only the keys are checked against the schema. The values go through unchanged, and the object is
// returned as given.
Result<Json> check_settings(const Json* value, const Json& schema, std::string_view label) {
  if (!value || value->is_null()) return Json::object();
  if (!value->is_object()) return err(fmt::format("Settings for {} must be an object of setting ids and values.", label));
  std::vector<std::string> allowed;
  if (const Json* settings = theme::member(schema, "settings"); settings && settings->is_array())
    for (const auto& setting : *settings)
      if (const std::string* id = theme::string_member(setting, "id")) allowed.push_back(*id);
  std::vector<std::string> unknown;
  for (const auto& [key, v] : value->items())
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) unknown.push_back("“" + key + "”");
  if (!unknown.empty())
    return err(fmt::format("{} has no setting {}. Its settings: {}.", label, fmt::join(unknown, ", "),
                           allowed.empty() ? "none" : fmt::format("{}", fmt::join(allowed, ", "))));
  return *value;
}

Result<ToolOutput> run(const fs::path& project, const Json& args, const RandomSource& random) {
  // 1–3: the page's template.
  auto page_arg = required_str(args, "page");
  if (!page_arg.ok()) return err(std::move(page_arg).error());
  // Leading "./" prefixes are stripped however many there are.
  std::string page = text::trim(page_arg.value());
  while (page.starts_with("./")) page.erase(0, 2);
  std::string template_path = page;
  // "product.alt" becomes templates/product.alt.json. "templates/x.liquid" is kept as it is and
  // then refused at the .json check.
  if (!page.starts_with("templates/")) {
    std::string_view stem = page;
    if (stem.ends_with(".json")) stem.remove_suffix(5);
    template_path = fmt::format("templates/{}.json", stem);
  }
  if (!template_path.ends_with(".json")) return err("Sections go on JSON page templates (templates/<page>.json).");
  auto resolved = theme_path(project, template_path, true);
  if (!resolved.ok()) return err(std::move(resolved).error());
  auto bytes = read_regular_file(resolved.value(), UINT64_MAX);
  if (!bytes.ok() || !text::is_valid_utf8(bytes.value()))
    return err(fmt::format("There's no {}. Pages are the templates/*.json files in the theme map.", template_path));
  const std::string old_text = std::move(bytes).value();
  auto parsed = theme::parse_lenient(old_text);
  if (!parsed) return err(template_path + " isn't valid JSON; fix it first.");
  // This strips "templates/" (10 characters) and ".json" (5), then cuts at the first '.'. So
  // "templates/product.alt.json" gives "product.alt", then "product", and
  // "templates/customers/account.json" gives "customers/account".
  std::string template_type = template_path.substr(10, template_path.size() - 15);
  template_type = template_type.substr(0, template_type.find('.'));

  // 4–5: the section and where its schema lets it go.
  auto type_arg = required_str(args, "type");
  if (!type_arg.ok()) return err(std::move(type_arg).error());
  std::string section_type = text::trim(type_arg.value());
  // Forms such as "sections/hero.liquid" are reduced to "hero".
  if (section_type.starts_with("sections/")) section_type.erase(0, 9);
  if (section_type.ends_with(".liquid")) section_type.resize(section_type.size() - 7);
  std::optional<std::string> section_text;
  // The handle is checked before any path is built, so an invalid name never reaches a file
  // lookup.
  if (theme::is_valid_handle(section_type)) section_text = theme_text(project, "sections/" + section_type + ".liquid");
  if (!section_text)
    return err(fmt::format("“{}” isn't a section type. Use a name from the theme map, like image-banner.", section_type));
  // A section without a parsable schema gets an empty object. It then has no placement limits and
  // accepts no settings and no blocks.
  const Json schema = theme::parse_schema(*section_text).value_or(Json::object());
  const Json* enabled_on = theme::member(schema, "enabled_on");
  const Json* disabled_on = theme::member(schema, "disabled_on");
  // disabled_on refuses whenever it names the type or "*". enabled_on refuses only when its list
  // exists and names neither, so enabled_on {templates:["index"]} keeps the section off product.
  if ((has_templates_list(enabled_on) && !names_template(enabled_on, template_type)) ||
      names_template(disabled_on, template_type))
    return err(fmt::format("The {} section can't go on the {} page (its schema limits where it's used).", section_type,
                           template_type));

  // 6–8: settings, blocks and the new section.
  auto settings = check_settings(theme::member(args, "settings"), schema, fmt::format("The {} section", section_type));
  if (!settings.ok()) return err(std::move(settings).error());
  // The "blocks" and "block_order" keys are added only when at least one block is given.
  Json section = {{"type", section_type}, {"settings", std::move(settings).value()}};
  std::size_t block_count = 0;
  if (const Json* blocks = theme::member(args, "blocks"); blocks && blocks->is_array()) {
    std::set<std::string> block_ids;
    Json block_values = Json::object();
    Json block_order = Json::array();
    // Blocks are counted from 1 in messages.
    std::size_t number = 0;
    for (const auto& entry : *blocks) {
      ++number;
      const std::string* type_text = entry.is_object() ? theme::string_member(entry, "type") : nullptr;
      std::string block_type = type_text ? text::trim(*type_text) : std::string();
      // "@app" and "@theme" are placeholders in schemas, not types that can be added.
      if (block_type.empty() || block_type.starts_with("@")) return err(fmt::format("Block {} needs a block type.", number));
      if (!theme::is_valid_handle(block_type))
        return err(fmt::format("“{}” isn't a block type. Use a name from the theme map.", block_type));
      Json block_schema = Json::object();
      // The section's own block definitions come first. A file under blocks/ is used only when the
      // schema has an "@theme" entry and the name doesn't start with "_".
      if (const Json* own = schema_block(schema, block_type)) {
        block_schema = *own;
      } else {
        std::optional<std::string> file;
        if (schema_block(schema, "@theme") && !block_type.starts_with("_"))
          file = theme_text(project, "blocks/" + block_type + ".liquid");
        if (!file)
          return err(fmt::format("The {} section doesn't take “{}” blocks. It takes: {}.", section_type, block_type,
                                 accepted_blocks(schema)));
        block_schema = theme::parse_schema(*file).value_or(Json::object());
      }
      auto block_settings =
          check_settings(theme::member(entry, "settings"), block_schema, fmt::format("The “{}” block", block_type));
      if (!block_settings.ok()) return err(std::move(block_settings).error());
      // Block ids are drawn against this section's blocks only, since block_ids starts empty for
      // each call.
      std::string id = new_id(block_type, block_ids, random);
      block_ids.insert(id);
      block_values[id] = {{"type", block_type}, {"settings", std::move(block_settings).value()}};
      block_order.push_back(id);
    }
    block_count = block_order.size();
    // An empty blocks array adds nothing to the section.
    if (block_count > 0) {
      section["blocks"] = std::move(block_values);
      section["block_order"] = std::move(block_order);
    }
  }

  // 9–12: the order, the limit, the id and the place.
  const Json* order_value = theme::member(*parsed, "order");
  if (!order_value || !order_value->is_array()) return err(template_path + " has no \"order\" list.");
  std::vector<std::string> order;
  // Non-string entries are dropped here, and the rewritten order written at replace_order leaves
  // them out.
  for (const auto& entry : *order_value)
    if (entry.is_string()) order.push_back(entry.get<std::string>());
  if (order.size() >= kMaxSections)
    return err(fmt::format("{} already has 25 sections, Shopify's limit. Remove one first.", template_path));
  // The id is drawn against every key of "sections", so it can't collide with a section that is
  // missing from the order.
  std::set<std::string> section_ids;
  if (const Json* sections = theme::member(*parsed, "sections"); sections && sections->is_object())
    for (const auto& [key, v] : sections->items()) section_ids.insert(key);
  const std::string id = new_id(section_type, section_ids, random);
  const Json* after = theme::member(args, "after");
  // A non-empty "after" takes precedence over "position". An empty string is ignored.
  if (after && after->is_string() && !after->get_ref<const std::string&>().empty()) {
    const std::string& target = after->get_ref<const std::string&>();
    auto at = std::find(order.begin(), order.end(), target);
    if (at == order.end())
      return err(fmt::format("There's no section “{}” on this page. Its sections, in order: {}.", target, fmt::join(order, ", ")));
    order.insert(at + 1, id);
  } else if (const Json* position = theme::member(args, "position"); position && *position == "start") {
    order.insert(order.begin(), id);
  } else {
    order.push_back(id);
  }

  // 13–16: the edit, the guard, the checks and the write.
  auto inserted = json::insert_section(old_text, id, section);
  if (!inserted.ok()) return err(fmt::format("{}: {}", template_path, inserted.error()));
  auto reordered = json::replace_order(inserted.value(), Json(order));
  if (!reordered.ok()) return err(fmt::format("{}: {}", template_path, reordered.error()));
  const std::string& new_text = reordered.value();
  // The size check runs on the new text before the guard and the validators.
  if (auto refusal = too_large(new_text.size())) return err(fmt::format("{}: {}", template_path, *refusal));
  // The template is read once: its value, changed the way the text was, is
  // what the guard and the checks see.
  const guard::AppBlocks old_blocks = guard::app_blocks(*parsed);
  Json& new_value = *parsed;
  // A missing or non-object "sections" is replaced with an object so the assignment below works.
  if (!new_value["sections"].is_object()) new_value["sections"] = Json::object();
  new_value["sections"][id] = std::move(section);
  new_value["order"] = Json(order);
  guard::KnownJson known{&old_blocks, &new_value};
  if (auto refusal = guard::check_edit(template_path, old_text, new_text, known)) return err(std::move(*refusal));
  // The problems from both checks are gathered and reported together, joined by "; ".
  std::vector<std::string> problems = validate::check_file(template_path, new_text, &new_value);
  for (auto& message : values::check_parsed_json_values(project, template_path, new_value))
    problems.push_back(std::move(message));
  if (!problems.empty()) return err(fmt::format("{}: {}", template_path, fmt::join(problems, "; ")));
  // The write is the last step, after every refusal.
  if (auto done = write_theme_text(resolved.value(), new_text); !done.ok()) return err(done.error());

  // 17: the answer.
  std::string place;
  // The position is read from the final order. For [a, new, b] the place is "after “a”".
  auto at = std::find(order.begin(), order.end(), id);
  if (at == order.begin())
    place = "at the top";
  else if (at + 1 == order.end())
    place = "at the end";
  else
    place = fmt::format("after “{}”", *(at - 1));
  // One block gives ", with 1 block", and three give ", with 3 blocks".
  std::string with_blocks =
      block_count == 0 ? "" : fmt::format(", with {} block{}", block_count, block_count == 1 ? "" : "s");
  return ToolOutput{fmt::format("Added the {} section to {} as “{}”, {}{}. Page order now: {}.", section_type,
                                template_path, id, place, with_blocks, fmt::join(order, ", ")),
                    {template_path},
                    true};
}

}  // namespace quillmark::tools::add_section
