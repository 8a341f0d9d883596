#pragma once
// The program's tools behind the turn's ToolsAndChecks seam: the theme-file
// tools through tools::execute, and remember, save_image and update_plan.
// The checks after a final answer are added by ThemeToolsAndChecks
// (agent/checks/theme_tools_and_checks.hpp).
#include "agent/tools/tools_and_checks.hpp"
#include "shopify/theme_check.hpp"

namespace quillmark::agent {

class ThemeTools : public ToolsAndChecks {
 public:
  // `theme_check` reach every Theme Check run of the theme_check tool.
  explicit ThemeTools(theme_check::RunOptions theme_check = {}) : theme_check_(std::move(theme_check)) {}

  tools::ToolOutput execute(const std::filesystem::path& folder, std::string_view name, const json::Json& args,
                            const CancelToken& cancel) override;
  tools::ToolOutput remember(const std::filesystem::path& folder, const json::Json& args, std::int64_t now) override;
  tools::ToolOutput save_image(const std::filesystem::path& folder, const json::Json& args,
                               const std::vector<attachments::Attachment>& attachments) override;
  tools::ToolOutput apply_update(const std::filesystem::path& folder, const json::Json& args,
                                 std::optional<std::vector<planning::PlanItem>>& plan,
                                 std::set<std::string>& nudges_given, bool design_attached,
                                 const turn::EventSink& emit) override;

 private:
  theme_check::RunOptions theme_check_;
};

}  // namespace quillmark::agent
