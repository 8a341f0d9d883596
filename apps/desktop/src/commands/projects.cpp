/*
 * Finds the application data folder, the projects.json and deploys.json files in it, and projects
 * by id, and registers the project and deploy-history commands. Each lookup reads projects.json
 * again, so every command sees the file as it is now. Commands go from an id through find_project
 * or project_path to a folder. project_set_store writes the changed record back through
 * projects::upsert. project_open_file lets the viewer open a file only once project_file_to_view
 * has confirmed it is a regular file inside the project folder, and deploy_open lets the browser
 * open only links on the project's own store.
 */
#include "commands/projects.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/shell_port.hpp"
#include "base/text.hpp"
#include "commands/stores_url.hpp"
#include "dispatch/dispatcher.hpp"
#include "protocol/cells.hpp"
#include "shopify/deploy_records.hpp"
#include "shopify/store_domain.hpp"
#include "workspace/git.hpp"

namespace quillmark::commands {

namespace stdfs = std::filesystem;

// The folder comes only from secrets::DATA_DIR; while that is unset, every path built from it
// fails with kNoDataDir, so no command here touches a file.
Result<stdfs::path> data_dir() {
  if (const auto* dir = secrets::DATA_DIR.get()) return *dir;
  return err(kNoDataDir);
}

Result<stdfs::path> projects_json_path() {
  auto dir = data_dir();
  if (!dir) return err(dir.error());
  return *dir / "projects.json";
}

// Reads the whole list on each call and returns the first project whose id is exactly equal; an id
// that matches no entry gives kUnknownProject.
Result<projects::Project> find_project(std::string_view project_id) {
  auto path = projects_json_path();
  if (!path) return err(path.error());
  for (auto& p : projects::load(*path))
    if (p.id == project_id) return std::move(p);
  return err(kUnknownProject);
}

Result<stdfs::path> project_path(std::string_view project_id) {
  auto project = find_project(project_id);
  if (!project) return err(project.error());
  return stdfs::path(project->path);
}

// Both paths are made canonical before they are compared, so ".." parts and symbolic links are
// resolved first; a file that does not exist fails to resolve and is reported by the path the
// caller gave.
Result<stdfs::path> project_file_to_view(const stdfs::path& project_folder, std::string_view path) {
  if (!git::is_safe_relative_path(path)) return err(kInvalidPath);
  std::error_code ec;
  stdfs::path folder = stdfs::canonical(project_folder, ec);
  if (ec) return err(ec.message());
  stdfs::path file = stdfs::canonical(folder / stdfs::path(std::string(path)), ec);
  if (ec) return err(fmt::format("{} doesn't exist", path));
  // Inside, part by part: every part of the folder starts the file's path.
  auto f = file.begin();
  // Parts are compared, not string prefixes: for folder /p/theme the file
  // /p/theme/sections/a.liquid matches p and theme and goes on, while /p/themes/a fails because
  // "themes" differs from "theme".
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
    if (f == file.end() || *f != *d) return err(kInvalidPath);
  if (f == file.end()) return err(kInvalidPath);  // the folder itself
  // Folders, devices and other entries that are not regular files are refused even when they lie
  // inside the project.
  if (!stdfs::is_regular_file(file, ec)) return err(kInvalidPath);
  // A desktop entry is a launcher, never a theme file: it is not handed to the
  // viewer at all (the viewer itself never runs what it opens).
  if (text::ascii_lower(file.filename().string()).ends_with(".desktop")) return err(kInvalidPath);
  return file;
}

}  // namespace quillmark::commands

namespace quillmark::commands::deploy {
// The deploy ledger sits in the same data folder as projects.json, so it needs DATA_DIR too.
Result<std::filesystem::path> deploys_path() {
  auto dir = data_dir();
  if (!dir) return err(dir.error());
  return *dir / "deploys.json";
}
}  // namespace quillmark::commands::deploy

QM_COMMAND_MODULE(projects) {
  using namespace quillmark;
  using namespace quillmark::commands;
  using dispatch::Invocation;
  using dispatch::Reply;

  // The array is created before the loop, so a file with no projects answers [] and not null.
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
    // The normalized domain is the one stored, and deploy_open later compares link hosts against
    // this stored value.
    project->store_domain = *domain;
    auto path = projects_json_path();
    if (!path) return err(path.error());
    // The reply is the project as it was written, so the page sees the normalized store.
    if (auto written = projects::upsert(*path, *project); !written) return err(written.error());
    return projects::to_json(*project);
  });

  registry.add("project_open_file", [](Invocation& inv) -> Reply {
    const std::string& path = inv.args.text("path");
    // The path is checked before the project is looked up, so a bad path gets kInvalidPath even
    // for an unknown project.
    if (!git::is_safe_relative_path(path)) return err(kInvalidPath);
    auto folder = project_path(inv.args.text("projectId"));
    if (!folder) return err(folder.error());
    auto file = project_file_to_view(*folder, path);
    if (!file) return err(file.error());
    if (auto opened = app::shell_port(inv.state)->view_file(*file); !opened) return err(opened.error());
    return json::OrderedJson();
  });

  // An id with no entry in the ledger, known or not, gets an empty list rather than an error.
  registry.add("deploy_history", [](Invocation& inv) -> Reply {
    auto path = commands::deploy::deploys_path();
    if (!path) return err(path.error());
    auto ledger = quillmark::deploy::load_deploys(*path);
    json::OrderedJson list = json::OrderedJson::array();
    if (auto it = ledger.find(inv.args.text("projectId")); it != ledger.end())
      for (const auto& r : it->second) list.push_back(r.to_json());
    return list;
  });

  registry.add("deploy_open", [](Invocation& inv) -> Reply {
    auto project = find_project(inv.args.text("projectId"));
    if (!project) return err(project.error());
    auto url = parse_https_url(inv.args.text("url"));
    // A link is opened only when it parses as https, names no port and has a host equal to the
    // project's stored store domain; a project with no store set refuses every link.
    if (!url || url->port || !project->store_domain || url->host != *project->store_domain) return err(kNotOnStore);
    if (auto opened = app::shell_port(inv.state)->open_url(url->href()); !opened) return err(opened.error());
    return json::OrderedJson();
  });
}
