/*
 * Runs a theme-file tool call by name and turns every outcome into one ToolOutput. execute picks
 * the executor through fixed name checks and two tables, and guarded wraps each call so that an
 * error result or a thrown exception becomes a failed output. theme_check runs the CLI through
 * theme_check::run with the turn's cancel token, then from_report formats its counts and offenses.
 */
#include "agent/tools/dispatch.hpp"

#include <exception>
#include <fmt/format.h>
#include <string>

#include "agent/tools/add_section.hpp"
#include "agent/tools/editing.hpp"
#include "agent/tools/reading.hpp"
#include "agent/tools/settings_tools.hpp"
#include "base/json.hpp"

namespace quillmark::tools {

namespace theme_check_tool {

namespace {
// Any severity other than error or warning is worded "Info".
std::string_view severity_word(theme::problems::Severity s) {
  switch (s) {
    case theme::problems::Severity::error: return "Error";
    case theme::problems::Severity::warning: return "Warning";
    default: return "Info";
  }
}
}  // namespace

ToolOutput from_report(const theme_check::ThemeCheckReport& report) {
  std::string text = fmt::format("Theme Check: {} errors, {} warnings, {} suggestions.\n", report.errors,
                                 report.warnings, report.suggestions);
  std::size_t listed = 0;
  for (const auto& o : report.offenses) {
    // The post-increment compares before counting, so offenses 0 to kThemeCheckListed-1 are
    // listed; with 45 offenses and a cap of 40, five are left out while the header still counts
    // all of them.
    if (listed++ == kThemeCheckListed) break;
    text += fmt::format("{} {}:{} {}: {}\n", severity_word(o.severity), o.path, o.line, o.check, o.message);
  }
  // Warnings and suggestions alone still give an ok output; only remaining errors mark it not ok.
  return ToolOutput{cut_output(std::move(text)), {}, report.errors == 0};
}

ToolOutput run(const std::filesystem::path& project, const CancelToken& cancel,
               const theme_check::RunOptions& options) {
  auto report = theme_check::run(project, &cancel, options);
  // A run that didn't produce a report gives its error text as a failed output.
  if (!report.ok()) return ToolOutput::failed("Theme Check couldn't run: " + report.error());
  return from_report(*report);
}

}  // namespace theme_check_tool

ToolOutput guarded(std::string_view name, const std::function<Result<ToolOutput>()>& executor) {
  try {
    auto result = executor();
    if (!result.ok()) return ToolOutput::failed(result.error());
    return std::move(*result);
  } catch (...) {
    return ToolOutput::failed(fmt::format("the {} tool failed unexpectedly", name));
  }
}

ToolOutput execute(const std::filesystem::path& project, std::string_view name, const json::Json& args,
                   const CancelToken& cancel, const theme_check::RunOptions& options) {
  using Executor = Result<ToolOutput> (*)(const std::filesystem::path&, const json::Json&);
  // Plain executors take only the project and the arguments, without the cancel token.
  static constexpr std::pair<std::string_view, Executor> kExecutors[] = {
      {"list_files", list_files::run},
      {"read_file", read_file::run},
      {"search", search::run},
      {"find_setting", find_setting::run},
      {"find_labels", find_labels::run},
      {"write_file", write_file::run},
      {"delete_file", delete_file::run},
  };
  // The tools that can take long enough to be stopped get the turn's token.
  using Stoppable = Result<ToolOutput> (*)(const std::filesystem::path&, const json::Json&, const CancelToken&);
  static constexpr std::pair<std::string_view, Stoppable> kStoppable[] = {
      {"update_settings", update_settings::run},
      {"set_translations", set_translations::run},
      {"edit_file", edit_file::run},
  };
  // theme_check and add_section are matched before the tables because their calls have other
  // shapes; the explicit return type turns theme_check_tool::run's ToolOutput into a Result for
  // guarded.
  if (name == "theme_check")
    return guarded(name, [&]() -> Result<ToolOutput> { return theme_check_tool::run(project, cancel, options); });
  if (name == "add_section")
    return guarded(name, [&] { return add_section::run(project, args); });
  // The lambdas capture by reference, which holds because guarded calls them before it returns.
  for (const auto& [known, executor] : kStoppable)
    if (known == name) return guarded(name, [&] { return executor(project, args, cancel); });
  for (const auto& [known, executor] : kExecutors)
    if (known == name) return guarded(name, [&] { return executor(project, args); });
  // A name found in no check or table, an empty one included, ends here, quoted as sent.
  return ToolOutput::failed(fmt::format(
      "There is no “{}” tool. Available: list_files, read_file, search, find_setting, edit_file, set_translations, "
      "update_settings, write_file, delete_file, theme_check.",
      name));
}

}  // namespace quillmark::tools
