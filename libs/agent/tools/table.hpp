#pragma once
// The tool table: every tool the model may be offered, in the order it is
// offered, with when it may be offered, what kind of work it does and what the
// merchant may have to approve. update_plan is not in it: the turn adds that
// definition itself.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillmark::tools {

// When a tool may be offered.
enum class ToolNeed : std::uint8_t {
  None = 0,     // always
  Preview = 1,  // while the store preview is open
  Images = 2,   // when placing an attached image is allowed
  Store = 3,    // when the project has a store
};

enum class ToolKind : std::uint8_t {
  Read = 0,    // a look-around: it only reads
  Change = 1,  // it changes theme files, naming the file in "path" where it has one
  Other = 2,
};

// What a permission mode may ask the merchant to approve.
enum class ApprovalClass : std::uint8_t {
  None = 0,
  Edit = 1,         // changes a file
  Destructive = 2,  // deletes a file
};

struct ToolSpec {
  std::string_view name;
  nlohmann::json (*definition)();
  ToolNeed need;
  ToolKind kind;
  ApprovalClass approval;
};

extern const std::array<ToolSpec, 20> TOOLS;

// The row named `name`, or nullptr.
const ToolSpec* registry_find(std::string_view name);

// The definitions of the tools available now, in table order: a tool whose
// need is None, or whose condition holds.
std::vector<nlohmann::json> available_definitions(bool preview_open, bool images_allowed, bool has_store);

}  // namespace quillmark::tools
