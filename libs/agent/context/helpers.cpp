/*
 * Small JSON helpers for the agent's checks and tools, grouped by namespace. They cover text
 * cleanup, ask_user option parsing, finding a named tool call in a chat message, building and
 * picking image parts, comparing fingerprint sections, reading section keys from element ids, and
 * catalog name checks. Readers tolerate wrong types by skipping the item or returning none.
 * string_at is their shared lookup and gives null unless the key holds a string.
 */
#include "agent/context/helpers.hpp"

#include "base/ids.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "workspace/words.hpp"

namespace quillmark {

using json::Json;

namespace {
const std::string* string_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}
}  // namespace

namespace text {

// White space is collapsed before clipping to max_chars; a result that ends up empty, as from
// all-space input, is none.
std::optional<std::string> normalize_spaces(std::string_view text, std::size_t max_chars) {
  std::string out = take_chars(words::collapse_white_space(text), max_chars);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> normalize_spaces(const Json& value, std::size_t max_chars) {
  if (!value.is_string()) return std::nullopt;
  return normalize_spaces(std::string_view(value.get_ref<const std::string&>()), max_chars);
}

// Non-strings and items that normalize to empty are dropped, so the result can be shorter than the
// list.
std::vector<std::string> normalize_spaces_list(const Json& list, std::size_t max_chars) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (auto text = normalize_spaces(item, max_chars)) out.push_back(std::move(*text));
  return out;
}

// Items without both a string id and a string type are skipped; {"id":"a1","type":"banner"}
// becomes "a1 (banner)".
std::vector<std::string> id_with_type(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    const std::string* id = string_at(item, "id");
    const std::string* type = string_at(item, "type");
    if (id && type) out.push_back(*id + " (" + *type + ")");
  }
  return out;
}

}  // namespace text

namespace ask_user {

// The label is trimmed and clipped to 80 characters and must stay non-empty; the description,
// trimmed and clipped to 240, defaults to empty.
std::optional<AskOption> parse_option(const Json& option) {
  const std::string* label = string_at(option, "label");
  if (!label) return std::nullopt;
  std::string clipped = text::take_chars(text::trim(*label), 80);
  if (clipped.empty()) return std::nullopt;
  const std::string* description = string_at(option, "description");
  return AskOption{std::move(clipped), description ? text::take_chars(text::trim(*description), 240) : std::string()};
}

}  // namespace ask_user

namespace tools {

// Only the first call with the given name is read: if its arguments are absent or not valid JSON,
// the result is none without trying later calls.
std::optional<std::pair<Json, Json>> first_call(const Json& message, std::string_view name) {
  if (!message.is_object()) return std::nullopt;
  auto calls = message.find("tool_calls");
  if (calls == message.end() || !calls->is_array()) return std::nullopt;
  for (const Json& call : *calls) {
    if (!call.is_object()) continue;
    auto function = call.find("function");
    if (function == call.end() || !function->is_object()) continue;
    const std::string* called = string_at(*function, "name");
    if (called == nullptr || *called != name) continue;
    const std::string* arguments = string_at(*function, "arguments");
    if (arguments == nullptr) return std::nullopt;
    // With no callback and exceptions off, bad input returns a discarded value instead of
    // throwing.
    Json parsed = Json::parse(*arguments, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return std::make_pair(call, std::move(parsed));
  }
  return std::nullopt;
}

}  // namespace tools

namespace eyes {

Json jpeg_image_part(std::string_view jpeg_bytes) { return jpeg_base64_part(ids::base64_encode(jpeg_bytes)); }

Json jpeg_base64_part(std::string_view jpeg_base64) {
  return Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64," + std::string(jpeg_base64)}}}};
}

// Keeps the first n parts whose type is image_url, in order; an n of zero gives none.
std::vector<Json> image_parts(const Json& content, std::size_t n) {
  std::vector<Json> out;
  if (!content.is_array()) return out;
  for (const Json& part : content) {
    if (out.size() >= n) break;
    const std::string* type = string_at(part, "type");
    if (type && *type == "image_url") out.push_back(part);
  }
  return out;
}

std::optional<ReportItem> parse_report_item(const Json& item) {
  const std::string* id = string_at(item, "id");
  if (!id) return std::nullopt;
  const std::string* evidence = string_at(item, "evidence");
  return ReportItem{*id, evidence ? text::take_chars(*evidence, 240) : std::string()};
}

}  // namespace eyes

namespace glance {

// Returns the ids of first's sections that no section of second matches by id and equal hash, in
// first's order. A section without a hash always counts as changed.
std::vector<std::string> changed_sections(const Json& first, const Json& second) {
  std::vector<std::string> out;
  if (!first.is_array()) return out;
  for (const Json& section : first) {
    const std::string* id = string_at(section, "id");
    if (!id) continue;
    const Json* hash = section.contains("hash") ? &section.at("hash") : nullptr;
    bool same = false;
    if (second.is_array()) {
      for (const Json& other : second) {
        const std::string* other_id = string_at(other, "id");
        if (!other_id || *other_id != *id || !hash) continue;
        auto it = other.find("hash");
        if (it != other.end() && *it == *hash) {
          same = true;
          break;
        }
      }
    }
    if (!same) out.push_back(*id);
  }
  return out;
}

}  // namespace glance

namespace page {

std::vector<std::string> section_key(const Json& element_ids) {
  constexpr std::string_view kPrefix = "shopify-section-";
  std::vector<std::string> out;
  if (!element_ids.is_array()) return out;
  for (const Json& value : element_ids) {
    if (!value.is_string()) continue;
    std::string_view id = value.get_ref<const std::string&>();
    if (id.substr(0, kPrefix.size()) != kPrefix) continue;
    auto last = id.rfind("__");
    // The key is what follows the last "__", else everything after the prefix:
    // "shopify-section-template--9__hero" gives "hero", "shopify-section-header" gives "header".
    out.emplace_back(last == std::string_view::npos || last < kPrefix.size() ? id.substr(kPrefix.size())
                                                                              : id.substr(last + 2));
  }
  return out;
}

}  // namespace page

namespace stock {

std::string default_source() { return "unsplash"; }

}  // namespace stock

namespace catalog {

bool is_model_or_auto(std::string_view setting, const Catalog& catalog) {
  // "auto" passes as well as any model the catalog knows.
  return setting == "auto" || catalog.model(setting) != nullptr;
}

bool is_listed_name(std::string_view name, const Catalog& catalog) { return catalog.is_effort(name); }

}  // namespace catalog

}  // namespace quillmark
