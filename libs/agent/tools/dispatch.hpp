#pragma once
// The dispatcher of the theme-file tools: a tool call by name runs its
// executor and every outcome becomes one ToolOutput, and theme_check, the one
// executor that waits (for the Theme Check run).
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <string_view>

#include "agent/tools/output.hpp"
#include "base/cancel.hpp"
#include "base/result.hpp"
#include "shopify/theme_check.hpp"

namespace quillmark::tools {

// Most problems theme_check lists after its header.
inline constexpr std::size_t kThemeCheckListed = 40;

namespace theme_check_tool {
// The result text of a finished run: the counts, then the first 40 problems
// in report order, cut with cut_output; ok when no error is left.
ToolOutput from_report(const theme_check::ThemeCheckReport& report);
// Runs Theme Check on the project and waits for it; a set `cancel` ends the
// CLI at once. A run that fails gives "Theme Check couldn't run: <why>".
ToolOutput run(const std::filesystem::path& project, const CancelToken& cancel,
               const theme_check::RunOptions& options = {});
}  // namespace theme_check_tool

// Runs `executor` as the tool `name`: its error text becomes a failed output
// with no changed paths, and an exception "the <name> tool failed
// unexpectedly", so a tool never fails the turn.
ToolOutput guarded(std::string_view name, const std::function<Result<ToolOutput>()>& executor);

// Runs one theme-file tool call. The twelve names are matched exactly; any
// other (remember included, which the turn runs itself) gets the no-such-tool
// text with the name as sent. `options` reach the Theme Check run.
ToolOutput execute(const std::filesystem::path& project, std::string_view name, const nlohmann::json& args,
                   const CancelToken& cancel, const theme_check::RunOptions& options = {});

}  // namespace quillmark::tools
