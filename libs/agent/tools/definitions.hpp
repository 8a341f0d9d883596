#pragma once
// The tool definitions the model sees: one JSON object per tool,
// {"type": "function", "function": {"name", "description", "parameters"}},
// built by one function per tool. These are the program's only copies of the
// model-facing descriptions.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace quillmark::tools {

// The definition object of a tool whose parameters are `properties`, with
// "required" (always written, also when empty) and "additionalProperties": false.
nlohmann::json definition(std::string_view name, std::string_view description, nlohmann::json properties,
                          const std::vector<std::string_view>& required);

// One builder per tool.
nlohmann::json list_files_definition();
nlohmann::json read_file_definition();
nlohmann::json search_definition();
nlohmann::json find_setting_definition();
nlohmann::json find_labels_definition();
nlohmann::json remember_definition();
nlohmann::json edit_file_definition();
nlohmann::json set_translations_definition();
nlohmann::json add_section_definition();
nlohmann::json update_settings_definition();
nlohmann::json write_file_definition();
nlohmann::json delete_file_definition();
nlohmann::json find_image_definition();
nlohmann::json use_image_definition();
nlohmann::json ask_user_definition();
nlohmann::json theme_check_definition();
nlohmann::json search_docs_definition();
nlohmann::json view_preview_definition();
nlohmann::json read_store_data_definition();
nlohmann::json save_image_definition();

// The definition of a tool of the tool table or of update_plan; none for any
// other name.
std::optional<nlohmann::json> definition_of(std::string_view name);

}  // namespace quillmark::tools

namespace quillmark::planning::plan {

// The update_plan tool, which the turn offers after the tool table's tools once
// a request has a plan. It has no "additionalProperties" member.
nlohmann::json update_plan_definition();

// The make_plan tool, forced in the prelude's plan request of a big request
// (never offered in the step loop). Neither it nor its items carry
// "additionalProperties".
nlohmann::json make_plan_definition();

}  // namespace quillmark::planning::plan
