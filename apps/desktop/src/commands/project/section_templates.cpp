// section_templates_list: the ready-made sections offered for a project, with
// whether each is already in the theme and whether the theme can take them.
#include "agent/section_library.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"

QM_COMMAND_MODULE(section_templates) {
  using namespace quillmark;
  registry.add("section_templates_list", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto folder = commands::project_path(inv.args.text("projectId"));
    if (!folder) return err(folder.error());
    return section_library::section_templates_list(*folder);
  });
}
