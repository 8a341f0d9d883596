/*
 * Closes a request that ended with a final text. It removes the installed library section when no
 * top-level JSON in templates/ or sections/ names its type. It turns the request's counters into
 * one log record and makes sure the log is excluded from git before appending the record as one
 * compact line beneath the project folder. Then it emits the done event with the elapsed
 * milliseconds. `checkpoint_paths` gives the caller the set of paths the turn's commit may
 * include.
 */
#include "agent/turn/finish_request.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "agent/turn/checkpoints.hpp"
#include "base/files_beneath.hpp"
#include "base/text.hpp"
#include "workspace/git.hpp"

namespace quillmark::turn {

namespace stdfs = std::filesystem;

namespace {

// Whether any .json file directly inside one of the folders holds `needle`.
bool named_in_json_files(const stdfs::path& project, const std::string& needle) {
  // Only the files directly in these two folders are read. A folder that is missing or cannot be
  // opened is skipped.
  for (const char* folder : {"templates", "sections"}) {
    std::error_code ec;
    stdfs::directory_iterator it(project / folder, ec);
    if (ec) continue;
    for (const auto& entry : it) {
      if (entry.path().extension() != ".json") continue;
      std::error_code type_ec;
      // Entries that are not regular files, or whose type can't be read, are skipped.
      if (!entry.is_regular_file(type_ec)) continue;
      auto text = fs::read_file(entry.path());
      // A failed or absent read counts as not naming the type.
      if (text.ok() && text->has_value() && (*text)->find(needle) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace

void remove_unused_library_section(const agent::RequestState& state) {
  if (!state.library_section) return;
  const auto& section = *state.library_section;
  // The quotes keep the type "qm-1" from matching inside "qm-12".
  if (named_in_json_files(state.project_folder, "\"" + section.type + "\"")) return;
  auto path = git::contained_path(state.project_folder, section.path);
  // When no contained path comes back, nothing is removed.
  if (!path) return;
  std::error_code ec;
  stdfs::remove(*path, ec);
}

std::set<std::string> checkpoint_paths(const agent::RequestState& state) {
  // The section path and the records are added to a set, so a path that is already there is kept
  // once.
  std::set<std::string> paths = state.changed_files;
  if (state.library_section) paths.insert(state.library_section->path);
  for (std::string_view record : git::kProgramRecords) paths.emplace(record);
  return paths;
}

json::Json request_record(const agent::RequestState& state, std::string_view final_text, std::uint64_t steps,
                          std::uint64_t at) {
  json::Json record = json::Json::object();
  record["at"] = at;
  record["big"] = state.limits.big;
  record["changed"] = static_cast<std::uint64_t>(state.changed_files.size());
  record["fixRounds"] = {{"page", state.fix_rounds.page},
                         {"plan", state.fix_rounds.plan},
                         {"themeCheck", state.fix_rounds.theme_check}};
  record["looked"] = state.looked;
  // The effort suffix is dropped, so "name@high" is logged as "name".
  record["model"] = state.model.substr(0, state.model.find('@'));
  if (state.plan) {
    const std::size_t done = planning::plan::count_done(*state.plan);
    record["parts"] = static_cast<std::uint64_t>(state.plan->size());
    // count_closed includes the done parts. With 3 parts closed and 2 done, one part is blocked.
    record["partsBlocked"] = static_cast<std::uint64_t>(planning::plan::count_closed(*state.plan) - done);
    record["partsDone"] = static_cast<std::uint64_t>(done);
  } else {
    // Without a plan the keys are still written, as null, so every record has the same keys.
    record["parts"] = nullptr;
    record["partsBlocked"] = nullptr;
    record["partsDone"] = nullptr;
  }
  // A paused request is told apart only by its final text starting with "Paused".
  record["paused"] = final_text.starts_with("Paused");
  json::Json refused = json::Json::array();
  for (const auto& name : state.failed_services) refused.push_back(name);  // a set: sorted, once each
  record["refusedTools"] = std::move(refused);
  record["steps"] = steps;
  return record;
}

void exclude_request_log(const stdfs::path& project) { git::exclude_path(project, kRequestLogPath); }

void finish_request(const agent::RequestState& state, std::string_view final_text, std::uint64_t steps,
                    const Clock& clock) {
  remove_unused_library_section(state);
  const json::Json record = request_record(state, final_text, steps, clock.unix_seconds());
  // Only the .quillmark folder is made: a project folder removed during the
  // turn is not brought back. A link in the log's place (or the folder's)
  // skips the line.
  exclude_request_log(state.project_folder);
  (void)fs::append_once(fs::Beneath{state.project_folder, std::string(kRequestLogPath)},
                        json::compact(record) + "\n");

  const auto elapsed = clock.steady_now() - state.started;
  // A negative elapsed time is reported as 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  state.emit(TurnEvent::Done{true, std::string(final_text), static_cast<std::uint64_t>(ms < 0 ? 0 : ms), steps});
}

}  // namespace quillmark::turn
