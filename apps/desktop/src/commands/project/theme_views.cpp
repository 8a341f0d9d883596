// sections_outline and theme_check: what the workspace shows of a project's
// theme (the sections on each page and the addable types, and Theme Check's
// problems with the rows around each).
#include <set>

#include "commands/deploy/deploy.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"
#include "shopify/theme_check.hpp"
#include "theme/outline.hpp"
#include "workspace/git.hpp"

namespace quillmark::commands {
namespace {

constexpr std::string_view kLiquid = ".liquid";

// The section types of the project's first commit; none when there is no
// repository, no commit or no sections/ folder in it.
std::set<std::string> initial_section_types(const std::filesystem::path& folder) {
  std::set<std::string> out;
  auto names = git::root_tree_names_job(folder, "sections");
  if (!names) return out;
  for (const auto& name : *names) {
    if (name.size() > kLiquid.size() && name.ends_with(kLiquid)) out.insert(name.substr(0, name.size() - kLiquid.size()));
  }
  return out;
}

}  // namespace
}  // namespace quillmark::commands

QM_COMMAND_MODULE(theme_views) {
  using namespace quillmark;
  // Both walk the theme on the executor's pool where command bodies run, as
  // the history commands do.
  registry.add("sections_outline", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto folder = commands::project_path(inv.args.text("projectId"));
    if (!folder) return err(folder.error());
    return theme::to_json(theme::sections_and_templates(*folder, commands::initial_section_types(*folder)));
  });

  // Tests give the CLI's search path and limit through the deploy commands' settings.
  registry.add("theme_check", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto folder = commands::project_path(inv.args.text("projectId"));
    if (!folder) return err(folder.error());
    theme_check::RunOptions options;
    if (const auto* settings = inv.state.try_get<commands::deploy::DeploySettings>()) {
      options.limit = settings->check_limit;
      options.search = settings->search;
    }
    auto report = theme_check::run(*folder, nullptr, options);
    if (!report) return err(report.error());
    return json::OrderedJson(report->serialize());
  });
}
