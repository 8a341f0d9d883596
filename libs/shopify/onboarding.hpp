#pragma once
// A new project: a folder in the merchant's projects folder holding a theme
// under git, filled from one of the store's themes (pulled with the CLI) or
// from the reference theme Dawn at a pinned commit, checked, and given its
// settings files. Every step is announced to every page as "setup:progress".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "client/events.hpp"
#include "shopify/setup_error.hpp"
#include "shopify/theme_check.hpp"
#include "workspace/projects.hpp"

namespace quillmark::runtime {
// Runs unpack_tar_gz on the blocking pool; a task that fails to finish gives
// its failure text.
std::future<Status> spawn_unpack(std::string bytes, std::filesystem::path folder);
}  // namespace quillmark::runtime

namespace quillmark::onboarding {

inline constexpr std::string_view DAWN_COMMIT = "bc39a7d2024f1e5c14c42f855bd3552b4913e204";
inline constexpr std::string_view DAWN_SHA256 = "db4273342a532499e31adfb9fb2836d4394b0d8dc58c531a21254e03b19e86e0";
inline constexpr std::string_view DAWN_VERSION = "16.0.0";

// Where the reference theme comes from; tests point it at a local server.
struct DawnSource {
  std::string origin;                    // https origin of the archive site; empty: the build's
  std::string sha256{DAWN_SHA256};
  std::optional<std::string> ca_file;
  std::chrono::milliseconds limit{600'000};
};

// <origin>/Shopify/dawn/tar.gz/<DAWN_COMMIT>
std::string dawn_url(std::string_view origin);

// Downloads the pinned archive, checks its digest and unpacks it into
// `project_folder`. Any failure up to the unpack removes the folder; an
// archive without layout/theme.liquid gives "layout/theme.liquid missing
// after download" and keeps its files. Blocks.
Status download_dawn(const std::filesystem::path& project_folder, const DawnSource& source = {});

struct SourceTheme {
  std::uint64_t id = 0;
  std::string name;
  std::string role;
};

struct CreateRequest {
  std::string name;
  std::optional<std::string> store_domain;  // "storeDomain", as typed
  std::optional<std::string> brief;
  std::optional<SourceTheme> source_theme;  // "sourceTheme"
};

struct SetupContext {
  client::EventEmitter* events = nullptr;  // every page; none: nothing is announced
  std::filesystem::path projects_folder;
  std::optional<std::string> password;     // the store's Theme Access password
  // What tests replace: the CLI search PATH (none: runtime::cli_search_path()),
  // the store copy's limit, the reference theme's source, Theme Check's
  // options, and the commit of the folder (default git::commit_all).
  std::optional<std::string> cli_search;
  std::chrono::milliseconds pull_limit{900'000};
  DawnSource dawn;
  theme_check::RunOptions check;
  std::function<Result<std::optional<std::string>>(const std::filesystem::path&, const std::string&)> commit;
};

struct SetupResult {
  projects::Project project;
  std::string sha;
  std::optional<SourceTheme> source;
};

struct SetupProgress {
  std::string step;    // clone, git, check, context
  std::string label;
  std::string status;  // running, done, failed
  std::optional<std::string> detail;
  std::optional<std::uint64_t> ms;
  // {"step", "label", "status", "detail", "ms"}
  nlohmann::ordered_json serialize() const;
};

// Emits "setup:progress"; a failure to emit changes nothing.
void emit_progress(const SetupContext& context, const SetupProgress& progress);

// Checks the request, then runs the four steps in a hidden staging folder
// beside the project's place (".quillmark-new-<pid>-<name>", made
// exclusively), which the last step renames to the project's name unless a
// folder of that name exists by then; the moved folder holds a note (see
// unlisted_projects) until the caller has listed the project and called
// finish_listing. Any failure removes the staging folder and nothing else, so
// the merchant can retry with the same name; a creation stopped on the way
// leaves only the staging folder. Blocks.
Result<SetupResult, shopify::SetupError> set_up_project(const SetupContext& context, const CreateRequest& request,
                                                        std::uint64_t created_at);

// The projects in `projects_folder` whose creation moved them into place and
// stopped before they were listed: each folder that holds the note this
// program writes in a new project's .git folder just before the move (for
// that very folder, by a process that no longer runs: the note names it by
// pid, start time and boot). Call it at start; list each, then finish_listing.
std::vector<SetupResult> unlisted_projects(const std::filesystem::path& projects_folder);
// Removes the note of a new project once it is listed.
Status finish_listing(const std::filesystem::path& project);

// Removes the staging folders in `projects_folder` left by creations that
// were stopped: those of this process (call it at start, before any
// creation) and of processes that no longer run. Says so on standard error.
void remove_stale_staging(const std::filesystem::path& projects_folder);

}  // namespace quillmark::onboarding
