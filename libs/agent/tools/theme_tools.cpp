/*
 * Implements ThemeTools by forwarding each call to the tool code it names. Theme-file calls go to
 * tools::execute together with the Theme Check options given at construction. remember, save_image
 * and update_plan each run inside tools::guarded under their tool name, which takes the lambda's
 * Result and returns a ToolOutput.
 */
#include "agent/tools/theme_tools.hpp"

#include "agent/planning/plan_update.hpp"
#include "agent/tools/dispatch.hpp"
#include "agent/tools/remember.hpp"
#include "agent/tools/save_image.hpp"

namespace quillmark::agent {

tools::ToolOutput ThemeTools::execute(const std::filesystem::path& folder, std::string_view name,
                                      const json::Json& args, const CancelToken& cancel) {
  // theme_check_ goes into every execute call, so each theme_check run uses the options this
  // object was built with.
  return tools::execute(folder, name, args, cancel, theme_check_);
}

tools::ToolOutput ThemeTools::remember(const std::filesystem::path& folder, const json::Json& args, std::int64_t now) {
  return tools::guarded("remember", [&]() -> Result<tools::ToolOutput> { return tools::remember::run(folder, args, now); });
}

tools::ToolOutput ThemeTools::save_image(const std::filesystem::path& folder, const json::Json& args,
                                         const std::vector<attachments::Attachment>& attachments) {
  return tools::guarded("save_image",
                        [&]() -> Result<tools::ToolOutput> { return tools::save_image::run(folder, args, attachments); });
}

tools::ToolOutput ThemeTools::apply_update(const std::filesystem::path& folder, const json::Json& args,
                                           std::optional<std::vector<planning::PlanItem>>& plan,
                                           std::set<std::string>& nudges_given, bool design_attached,
                                           const turn::EventSink& emit) {
  // The lambda captures by reference, so the changes apply_update makes to plan and nudges_given
  // reach the caller's request state.
  return tools::guarded("update_plan", [&]() -> Result<tools::ToolOutput> {
    return planning::plan::apply_update(folder, args, plan, nudges_given, design_attached, emit);
  });
}

}  // namespace quillmark::agent
