#pragma once
// project_create: the merchant's choices at the end of onboarding made into a
// project (a folder under <home>/Quillmark with the theme under git, its
// projects.json entry and, for a copied store theme, its first deploy record).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shopify/onboarding.hpp"
#include "shopify/theme_check.hpp"

namespace quillmark::commands {

inline constexpr const char* kNoHomeFolder = "Quillmark couldn't find your home folder.";

// Where projects are made: the folder "Quillmark" in the merchant's home
// folder ($HOME when it is an absolute path), or kNoHomeFolder.
Result<std::filesystem::path> projects_folder();

// What project_create hands onboarding besides the request. Registered only
// by tests; without it onboarding's own defaults hold.
struct ProjectSettings {
  static constexpr const char* kStateName = "commands::ProjectSettings";
  std::optional<std::string> cli_search;  // none: runtime::cli_search_path()
  std::chrono::milliseconds pull_limit{900'000};
  onboarding::DawnSource dawn;
  theme_check::RunOptions check;
  // Runs once the new folder has taken the project's name, before the project
  // is listed (tests stop a creation there).
  std::function<void()> before_listing;
};

// Lists the projects in `projects_folder` whose creation was stopped after
// their folder took its name and before they were listed. Called at start.
void list_stopped_creations(const std::filesystem::path& projects_folder);

}  // namespace quillmark::commands
