#pragma once
// What the turn needs of the agent's tools and of the checks after a final
// answer, behind one interface: the definitions the model is offered, the
// theme-file tools, the synchronous tools the turn runs itself, and the checks.
// The program's implementation runs the real tools; engine tests fill it with
// a double (tests/fakes/fake_tools_and_checks.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/planning/plan.hpp"
#include "agent/tools/output.hpp"
#include "base/cancel.hpp"
#include "base/json.hpp"
#include "protocol/turn_event.hpp"
#include "workspace/attachments.hpp"

namespace quillmark::agent {

struct RequestState;

class ToolsAndChecks {
 public:
  virtual ~ToolsAndChecks() = default;

  // The definition of a tool as the model is offered it; none when the tool
  // is not offered. By default the tool table's definitions and update_plan's.
  virtual std::optional<json::Json> definition(std::string_view name);
  // The update_plan definition, offered once a request has a plan.
  virtual json::Json update_plan_definition();

  // Runs one theme-file tool call on the project folder. A name it does not
  // run gets its own refusal; it never fails otherwise. Only theme_check waits
  // for long, and `cancel` (over the turn's interrupt flag) stops it.
  virtual tools::ToolOutput execute(const std::filesystem::path& folder, std::string_view name,
                                    const json::Json& args, const CancelToken& cancel) = 0;

  // remember: a lasting store note; `now` in Unix seconds.
  virtual tools::ToolOutput remember(const std::filesystem::path& folder, const json::Json& args,
                                     std::int64_t now) = 0;
  // save_image: copies an image attached to the request into assets/.
  virtual tools::ToolOutput save_image(const std::filesystem::path& folder, const json::Json& args,
                                       const std::vector<attachments::Attachment>& attachments) = 0;
  // update_plan: closes an item of the request's plan (none when the request
  // has no plan), sends plan_item through `emit`, saves the plan and answers
  // with its progress. `nudges_given` holds the nudge texts already sent in
  // this request; `design_attached` says the merchant attached a design to match.
  virtual tools::ToolOutput apply_update(const std::filesystem::path& folder, const json::Json& args,
                                         std::optional<std::vector<planning::PlanItem>>& plan,
                                         std::set<std::string>& nudges_given, bool design_attached,
                                         const turn::EventSink& emit) = 0;

  // The checks after a model reply without tool calls, at step `step`: none
  // when all pass, else the user message (beginning "[Quillmark]") that sends
  // the model back to work. They count their rounds in the state.
  virtual std::optional<std::string> run_after_answer(RequestState& state, std::uint64_t step) = 0;
};

}  // namespace quillmark::agent
