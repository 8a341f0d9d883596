#include "projects/lookup.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/text.hpp"
#include "protocol/cells.hpp"
#include "workspace/git.hpp"

namespace quillmark::commands {

namespace stdfs = std::filesystem;

Result<stdfs::path> data_dir() {
  if (const auto* dir = secrets::DATA_DIR.get()) return *dir;
  return err(kNoDataDir);
}

Result<stdfs::path> projects_json_path() {
  auto dir = data_dir();
  if (!dir) return err(dir.error());
  return *dir / "projects.json";
}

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

Result<stdfs::path> project_file_to_view(const stdfs::path& project_folder, std::string_view path) {
  if (!git::is_safe_relative_path(path)) return err(kInvalidPath);
  std::error_code ec;
  stdfs::path folder = stdfs::canonical(project_folder, ec);
  if (ec) return err(ec.message());
  stdfs::path file = stdfs::canonical(folder / stdfs::path(std::string(path)), ec);
  if (ec) return err(fmt::format("{} doesn't exist", path));
  // Inside, part by part: every part of the folder starts the file's path.
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
    if (f == file.end() || *f != *d) return err(kInvalidPath);
  if (f == file.end()) return err(kInvalidPath);  // the folder itself
  if (!stdfs::is_regular_file(file, ec)) return err(kInvalidPath);
  // A desktop entry is a launcher, never a theme file: it is not handed to the
  // viewer at all (the viewer itself never runs what it opens).
  if (text::ascii_lower(file.filename().string()).ends_with(".desktop")) return err(kInvalidPath);
  return file;
}

}  // namespace quillmark::commands

namespace quillmark::commands::deploy {
Result<std::filesystem::path> deploys_path() {
  auto dir = data_dir();
  if (!dir) return err(dir.error());
  return *dir / "deploys.json";
}
}  // namespace quillmark::commands::deploy
