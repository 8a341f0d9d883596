#pragma once
// The project lookup that nearly every per-project command starts with, and
// the paths of the application's own files. The commands that answer with
// them at once (projects_list, project_set_store, project_open_file,
// deploy_history, deploy_open) are commands/project/projects.cpp.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "workspace/projects.hpp"

namespace quillmark::commands {

// The data folder's error while the set-up hook has not fixed it.
inline constexpr const char* kNoDataDir = "the app's data folder isn't available";
inline constexpr const char* kUnknownProject = "unknown project";
inline constexpr const char* kInvalidPath = "invalid path";

// The application's data folder, asked afresh on every call.
Result<std::filesystem::path> data_dir();
// <data folder>/projects.json
Result<std::filesystem::path> projects_json_path();
// A copy of the first project of projects.json whose id is `project_id`,
// byte for byte; "unknown project"; the data-folder error.
Result<projects::Project> find_project(std::string_view project_id);
// The project's folder (its `path`), or find_project's error.
Result<std::filesystem::path> project_path(std::string_view project_id);

// The file of a project that project_open_file may hand to the viewer: the
// canonical path of a regular file inside the canonical project folder.
// Errors: "invalid path" (an unsafe path, a folder, anything that resolves
// outside the project, also through a symbolic link, a desktop entry),
// "{path} doesn't exist",
// the system's text when the project folder cannot be resolved.
Result<std::filesystem::path> project_file_to_view(const std::filesystem::path& project_folder,
                                                   std::string_view path);

}  // namespace quillmark::commands

namespace quillmark::commands::deploy {
// <data folder>/deploys.json
Result<std::filesystem::path> deploys_path();
}  // namespace quillmark::commands::deploy
