#pragma once
// Small readers of the JSON values the model, the preview and the catalog give
// the engine. A value of another type than expected counts as missing.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/catalog.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::text {

// The text with every run of white space made one space and the ends dropped,
// cut to `max_chars` characters; none when that leaves nothing.
std::optional<std::string> normalize_spaces(std::string_view text, std::size_t max_chars);
inline std::optional<std::string> normalize_spaces(const std::string& text, std::size_t max_chars) {
  return normalize_spaces(std::string_view(text), max_chars);
}
inline std::optional<std::string> normalize_spaces(const char* text, std::size_t max_chars) {
  return normalize_spaces(std::string_view(text), max_chars);
}
// The same for a JSON value: only a string counts.
std::optional<std::string> normalize_spaces(const nlohmann::json& value, std::size_t max_chars);
// Over a JSON list: the non-empty results of its elements, in order (none for
// anything but a list).
std::vector<std::string> normalize_spaces_list(const nlohmann::json& list, std::size_t max_chars);

// "<id> (<type>)" for each object of a list that has a string "id" and a string "type".
std::vector<std::string> id_with_type(const nlohmann::json& list);

}  // namespace quillmark::text

namespace quillmark::ask_user {

using AskOption = turn::QuestionOption;

// One offered answer: "label" trimmed and cut to 80 characters (required, not
// empty), "description" trimmed and cut to 240 (may be empty). None when the
// option has no label.
std::optional<AskOption> parse_option(const nlohmann::json& option);

}  // namespace quillmark::ask_user

namespace quillmark::tools {

// The reply message's first call of the tool `name` and its arguments parsed;
// none when there is no such call or its arguments are not JSON text (a
// forced tool call that did not come back counts as a failed request).
std::optional<std::pair<nlohmann::json, nlohmann::json>> first_call(const nlohmann::json& message,
                                                                    std::string_view name);

}  // namespace quillmark::tools

namespace quillmark::eyes {

// {"type": "image_url", "image_url": {"url": "data:image/jpeg;base64,<the bytes in standard base64>"}}.
nlohmann::json jpeg_image_part(std::string_view jpeg_bytes);
// The same part for a JPEG already in standard base64.
nlohmann::json jpeg_base64_part(std::string_view jpeg_base64);

// Copies of the first `n` parts of a content list whose "type" is "image_url".
std::vector<nlohmann::json> image_parts(const nlohmann::json& content, std::size_t n);

// One item of a check report as the checks keep it.
struct ReportItem {
  std::string id;
  std::string evidence;  // at most 240 characters; empty when missing
  bool operator==(const ReportItem&) const = default;
};
// None when the item has no string "id".
std::optional<ReportItem> parse_report_item(const nlohmann::json& item);

}  // namespace quillmark::eyes

namespace quillmark::glance {

// For two lists of sections {id, hash}: the ids, in order, of the first list's
// sections for which the second has none with an equal id and an equal hash.
// Sections without a string id are skipped.
std::vector<std::string> changed_sections(const nlohmann::json& first, const nlohmann::json& second);

}  // namespace quillmark::glance

namespace quillmark::page {

// For each text of a list that begins with "shopify-section-": its section key,
// the text after the last "__" (the text after the prefix when it has none).
std::vector<std::string> section_key(const nlohmann::json& element_ids);

}  // namespace quillmark::page

namespace quillmark::stock {

// The source of a stock photo record that has none stored.
std::string default_source();

}  // namespace quillmark::stock

namespace quillmark::catalog {

// True when an AI model setting is "auto" or exactly the id of a catalog model.
bool is_model_or_auto(std::string_view setting, const Catalog& catalog = load_catalog());
// True when the text is exactly one of the catalog's effort names.
bool is_listed_name(std::string_view name, const Catalog& catalog = load_catalog());

}  // namespace quillmark::catalog
