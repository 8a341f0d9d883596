#pragma once
// The program's tools and checks behind the turn's ToolsAndChecks seam: the
// theme-file tools, remember, save_image and update_plan of ThemeTools, and
// the checks after a final answer (checks::run_after_answer). The command that
// runs turns makes one per turn:
//
//   agent::ThemeToolsAndChecks tools;   // Theme Check as the application runs it
//   inputs.tools = &tools;
#include <cstdint>
#include <optional>
#include <string>

#include "agent/checks/after_answer.hpp"
#include "agent/tools/theme_tools.hpp"

namespace quillmark::agent {

class ThemeToolsAndChecks final : public ThemeTools {
 public:
  // `theme_check` reach every Theme Check run, of the tool and of the gate;
  // `catalog` names the checker model (null: the compiled-in catalog).
  explicit ThemeToolsAndChecks(theme_check::RunOptions theme_check = {}, const catalog::Catalog* catalog = nullptr);

  std::optional<std::string> run_after_answer(RequestState& state, std::uint64_t step) override;

 private:
  checks::AfterAnswerOptions options_;
};

}  // namespace quillmark::agent
