#pragma once
// The one rule for a path argument of any tool: which files of the project a
// tool may read or write.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace quillmark::tools {

// The only file types a tool may write, in this order.
inline constexpr std::array<std::string_view, 6> TEXT_EXTENSIONS = {"liquid", "json", "css", "js", "svg", "txt"};

// The absolute file a tool's path argument names inside `project`, or the
// refusal text the model reads back. The path is trimmed and loses every
// leading "./"; it must be a safe relative path whose first component is a
// theme folder, with a text extension when `writing`; no existing component
// may be a symbolic link (also for reading), and no component may be a name
// the repository cannot hold (".git", ".git.", "git~1" and the like, in any
// letter case, `git::is_git_name`) nor lead out of the project.
Result<std::filesystem::path> theme_path(const std::filesystem::path& project, std::string_view path, bool writing);

// theme_path for many paths of one project in one call: the project folder is
// resolved once, when the first path that passes the rules needs it.
class ThemePaths {
 public:
  explicit ThemePaths(std::filesystem::path project) : project_(std::move(project)) {}
  Result<std::filesystem::path> resolve(std::string_view path, bool writing);

 private:
  std::filesystem::path project_;
  std::optional<Result<std::filesystem::path>> root_;
};

}  // namespace quillmark::tools
