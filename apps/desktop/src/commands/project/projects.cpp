/*
 * The project commands: they list the projects of projects.json, set a project's store, open one
 * of its files in the system viewer, list its deploy records, and open one of its store's
 * addresses in the browser. Each finds its project by id through the lookups of
 * projects/lookup.hpp, and project_set_store writes the changed entry back through
 * projects::upsert.
 */
#include <system_error>

#include "commands/store/stores_url.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/shell_port.hpp"
#include "projects/lookup.hpp"
#include "shopify/deploy_records.hpp"
#include "shopify/store_domain.hpp"
#include "workspace/git.hpp"

QM_COMMAND_MODULE(projects) {
  using namespace quillmark;
  using namespace quillmark::commands;
  using dispatch::Invocation;
  using dispatch::Reply;

  registry.add("projects_list", [](Invocation&) -> Reply {
    auto path = projects_json_path();
    if (!path) return err(path.error());
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& p : projects::load(*path)) list.push_back(projects::to_json(p));
    return list;
  });

  registry.add("project_set_store", [](Invocation& inv) -> Reply {
    // The store is checked before the project is looked up.
    auto domain = shopify::normalize_store_domain(inv.args.text("store"));
    if (!domain) return err(domain.error().text());
    auto project = find_project(inv.args.text("projectId"));
    if (!project) return err(project.error());
    // The normalized domain is kept, not the typed text, so deploy_open's exact host comparison
    // matches it.
    project->store_domain = *domain;
    auto path = projects_json_path();
    if (!path) return err(path.error());
    if (auto written = projects::upsert(*path, *project); !written) return err(written.error());
    return projects::to_json(*project);
  });

  registry.add("project_open_file", [](Invocation& inv) -> Reply {
    const std::string& path = inv.args.text("path");
    // The path is refused before the project is looked up, so a bad path never reaches
    // project_file_to_view.
    if (!git::is_safe_relative_path(path)) return err(kInvalidPath);
    auto folder = project_path(inv.args.text("projectId"));
    if (!folder) return err(folder.error());
    auto file = project_file_to_view(*folder, path);
    if (!file) return err(file.error());
    if (auto opened = app::shell_port(inv.state)->view_file(*file); !opened) return err(opened.error());
    return json::OrderedJson();
  });

  registry.add("deploy_history", [](Invocation& inv) -> Reply {
    auto path = commands::deploy::deploys_path();
    if (!path) return err(path.error());
    auto ledger = quillmark::deploy::load_deploys(*path);
    json::OrderedJson list = json::OrderedJson::array();
    // A project with no records gets an empty array, not an error.
    if (auto it = ledger.find(inv.args.text("projectId")); it != ledger.end())
      for (const auto& r : it->second) list.push_back(r.to_json());
    return list;
  });

  registry.add("deploy_open", [](Invocation& inv) -> Reply {
    auto project = find_project(inv.args.text("projectId"));
    if (!project) return err(project.error());
    auto url = parse_https_url(inv.args.text("url"));
    // Only an https address with no explicit port and a host equal to the project's stored domain
    // opens; a project without a store gets kNotOnStore for any address.
    if (!url || url->port || !project->store_domain || url->host != *project->store_domain) return err(kNotOnStore);
    if (auto opened = app::shell_port(inv.state)->open_url(url->href()); !opened) return err(opened.error());
    return json::OrderedJson();
  });
}
