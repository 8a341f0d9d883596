#pragma once
// project_create: the merchant's choices at the end of onboarding made into a
// project (a folder under <home>/Quillmark with the theme under git, its
// projects.json entry and, for a copied store theme, its first deploy record).
#include <chrono>
#include <filesystem>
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
};

}  // namespace quillmark::commands
