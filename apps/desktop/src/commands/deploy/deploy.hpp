#pragma once
// Sending the project's theme to its store: the lookups every deploy command
// shares (the store and its Theme Access password, the typed confirmation of
// a publish), the one-deploy-at-a-time guard of a project, and the limits the
// commands give the store CLI.
//   deploy_push, deploy_publish, deploy_preflight, deploy_pull_editor (deploy.cpp)
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shopify/cli.hpp"
#include "workspace/projects.hpp"

namespace quillmark::app {
class AppState;
}

namespace quillmark::commands::deploy {

inline constexpr const char* kNoStore = "Connect a store to this project first.";
inline constexpr const char* kDeployRunning = "Wait for the current deploy of this project to finish.";
inline constexpr const char* kBadThemeName = "Theme names are 1\u201350 characters";
inline constexpr const char* kChooseTheme = "Choose a theme to update";
inline constexpr const char* kThemeGone = "That theme isn't on the store anymore";
inline constexpr const char* kNotPushedHere = "Only themes pushed from this project can be published here.";
inline constexpr const char* kNeverPublished = "This project hasn't been published yet.";
inline constexpr const char* kEditorPullRunning = "Wait for the theme editor changes to finish coming in.";
// The longest theme name, in characters.
inline constexpr std::size_t kMaxThemeNameChars = 50;

// What the deploy and store commands give the CLI. Registered only by tests;
// the commands use these defaults without it.
struct DeploySettings {
  static constexpr const char* kStateName = "commands::deploy::DeploySettings";
  std::optional<std::string> search;  // the CLI search PATH; none: runtime::cli_search_path()
  std::optional<std::filesystem::path> temp_root;  // the CLI's temporary folder; none: the system's
  std::chrono::milliseconds push_limit{900'000};
  std::chrono::milliseconds publish_limit{120'000};
  std::chrono::milliseconds list_limit{60'000};
  std::chrono::milliseconds check_limit{180'000};
  std::chrono::milliseconds pull_limit{300'000};
  std::chrono::milliseconds store_check_limit{60'000};   // store_check
  std::chrono::milliseconds store_auth_limit{600'000};   // store_data_connect, from the start to the exit
  std::chrono::milliseconds store_auth_list_limit{30'000};  // store_data_status
};

// The registered settings, else the defaults.
const DeploySettings& settings_of(const app::AppState& state);
// The CLI search PATH of the settings, else runtime::cli_search_path().
std::string search_of(const DeploySettings& settings);
// The settings' temporary folder, else the system's (its error's text).
Result<std::filesystem::path> temp_root_of(const DeploySettings& settings);

// A runner error of store_check and store_data_status: the time limit as
// "Shopify CLI timed out" (without the runner's "The"), a start failure as
// the system's text alone, anything else unchanged.
std::string store_cli_error(std::string_view error);

// The store's Theme Access password read from the secret store under
// "theme-access:<domain>": "secret store: {}" when it cannot be read; no
// password when none is stored.
Result<quillmark::deploy::StoreAccess> store_access(const std::string& domain);

// The project's store domain and its Theme Access password: "Connect a store
// to this project first." without a store; "secret store: {}" when the secret
// cannot be read; no password when none is stored.
Result<quillmark::deploy::StoreAccess> project_store(const projects::Project& project);

// Whether `typed`, trimmed, is the project's store handle exactly (letter case
// counts). Absent never passes: "Type {handle} to publish to the live store.".
// A project without a store gets "Connect a store to this project first."
// instead, never a request to type an empty handle.
Status check_publish_confirmation(const projects::Project& project, const std::optional<std::string>& typed);

// The theme name a push uses: trimmed, 1 to 50 characters, no control
// character (C0, DEL, C1); else "Theme names are 1–50 characters".
Result<std::string> theme_name(std::string_view name);

// What a deploy command does with the project.
enum class DeployWork {
  Push,        // commits the project, then sends it
  Publish,     // only asks the store to publish an earlier push
  EditorPull,  // writes the theme editor's files into the project
};

// Held while a push, a publish or an editor pull of one project runs; a second
// one for the same project is refused at once.
class DeployGuard {
 public:
  // The guard of `project_id`, or "Wait for the current deploy of this
  // project to finish." while another holds it.
  static Result<DeployGuard> take(const std::string& project_id, DeployWork work);
  DeployGuard(DeployGuard&& other) noexcept : project_(std::move(other.project_)) { other.project_.reset(); }
  DeployGuard& operator=(DeployGuard&&) = delete;
  DeployGuard(const DeployGuard&) = delete;
  ~DeployGuard();

 private:
  explicit DeployGuard(std::string project) : project_(std::move(project)) {}
  std::optional<std::string> project_;
};

// Asked by agent_send once it holds the project's turn: "Wait for the theme
// editor changes to finish coming in." while an editor pull of the project
// runs, so the pull's files and a turn's never mix in one commit. A push or a
// publish does not stop a turn. An editor pull takes its guard before it asks
// whether a turn runs, and a turn claims the project before it asks this, so
// of a pull and a turn starting together one always sees the other.
Status ensure_no_editor_pull(const std::string& project_id);

}  // namespace quillmark::commands::deploy
