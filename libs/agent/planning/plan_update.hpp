#pragma once
// update_plan: the model closes an item of the request's plan as done or
// blocked. Two premature answers are sent back once each, with a nudge.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/plan.hpp"
#include "agent/tools/output.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::planning::plan {

// Looked for in the lower-cased note of a "done" item when the merchant
// attached a design, and of a "blocked" one.
inline constexpr std::string_view PLAN_DONE_EXCUSES[] = {"already", "no change", "existing",  "unchanged",
                                                         "as it is", "left it",  "left them", "kept"};
inline constexpr std::string_view PLAN_BLOCK_EXCUSES[] = {"send ",   "install",  "needs your", "from you", "provide",
                                                          "upload", "add them", "you add",    "once you"};

// Closes the item named by the arguments: its status and note set, plan_item
// sent through `emit`, the plan saved, its progress returned. A nudge not yet
// in `nudges_given` is added there and returned instead (only with a plan);
// the same call repeated is applied.
tools::ToolOutput apply_update(const std::filesystem::path& project, const nlohmann::json& args,
                               std::optional<std::vector<PlanItem>>& plan, std::set<std::string>& nudges_given,
                               bool design_attached, const turn::EventSink& emit);

}  // namespace quillmark::planning::plan
