/*
 * Joins ThemeTools to the after-answer checks: both get the same Theme Check options, and
 * run_after_answer forwards the state with them.
 */
#include "agent/checks/theme_tools_and_checks.hpp"

namespace quillmark::agent {

ThemeToolsAndChecks::ThemeToolsAndChecks(theme_check::RunOptions theme_check, const catalog::Catalog* catalog)
    : ThemeTools(theme_check) {
  options_.theme_check = std::move(theme_check);
  options_.catalog = catalog;
}

std::optional<std::string> ThemeToolsAndChecks::run_after_answer(RequestState& state, std::uint64_t step) {
  return checks::run_after_answer(state, step, options_);
}

}  // namespace quillmark::agent
