/*
 * Lists every tool the agent knows, in a fixed order, with its definition function, the need that
 * decides when it is offered, its kind and its approval class. registry_find looks a tool up by
 * exact name. available_definitions builds the definitions offered for one request, filtered by
 * need and kept in table order.
 */
#include "agent/tools/table.hpp"

#include "agent/tools/definitions.hpp"
#include "base/json.hpp"

namespace quillmark::tools {

namespace {
using N = ToolNeed;
using K = ToolKind;
using A = ApprovalClass;
}  // namespace

// The size 20 must be raised with each added entry: with more initialisers the build fails, with
// fewer the rest are value-initialised.
const std::array<ToolSpec, 20> TOOLS = {{
    {"list_files", list_files_definition, N::None, K::Read, A::None},
    {"read_file", read_file_definition, N::None, K::Read, A::None},
    {"search", search_definition, N::None, K::Read, A::None},
    {"find_setting", find_setting_definition, N::None, K::Read, A::None},
    {"find_labels", find_labels_definition, N::None, K::Read, A::None},
    {"remember", remember_definition, N::None, K::Other, A::None},
    {"edit_file", edit_file_definition, N::None, K::Change, A::Edit},
    {"set_translations", set_translations_definition, N::None, K::Change, A::Edit},
    {"add_section", add_section_definition, N::None, K::Change, A::Edit},
    {"update_settings", update_settings_definition, N::None, K::Change, A::Edit},
    {"write_file", write_file_definition, N::None, K::Change, A::Edit},
    {"delete_file", delete_file_definition, N::None, K::Change, A::Destructive},
    {"find_image", find_image_definition, N::None, K::Other, A::None},
    {"use_image", use_image_definition, N::None, K::Other, A::None},
    {"ask_user", ask_user_definition, N::None, K::Other, A::None},
    {"theme_check", theme_check_definition, N::None, K::Other, A::None},
    {"search_docs", search_docs_definition, N::None, K::Read, A::None},
    {"view_preview", view_preview_definition, N::Preview, K::Other, A::None},
    {"read_store_data", read_store_data_definition, N::Store, K::Read, A::None},
    {"save_image", save_image_definition, N::Images, K::Other, A::Edit},
}};

// A linear, case-sensitive comparison of names; an unknown name gives nullptr, which callers must
// check.
const ToolSpec* registry_find(std::string_view name) {
  for (const ToolSpec& spec : TOOLS)
    if (spec.name == name) return &spec;
  return nullptr;
}

// Each flag enables one need, and None tools are always offered. With the preview closed, images
// allowed and no store, the 17 None tools plus save_image give 18 definitions.
std::vector<json::Json> available_definitions(bool preview_open, bool images_allowed, bool has_store) {
  std::vector<json::Json> out;
  for (const ToolSpec& spec : TOOLS) {
    bool offered = false;
    switch (spec.need) {
      case ToolNeed::None: offered = true; break;
      case ToolNeed::Preview: offered = preview_open; break;
      case ToolNeed::Images: offered = images_allowed; break;
      case ToolNeed::Store: offered = has_store; break;
    }
    // The definition function is called anew on each call, so each request gets its own JSON
    // values.
    if (offered) out.push_back(spec.definition());
  }
  return out;
}

}  // namespace quillmark::tools
