// history_list and checkpoint_undo: the project's commits for the History view
// and the undo of one of them by a commit that reverses it.
#include "agent/turn/checkpoints.hpp"
#include "commands/agent/agent_control.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"
#include "workspace/git.hpp"

namespace quillmark::commands {
namespace {

// The most commits the History view lists.
constexpr std::size_t kHistoryLimit = 200;
constexpr const char* kInvalidCheckpoint = "invalid checkpoint";

json::OrderedJson log_entry_json(const git::LogEntry& e) {
  json::OrderedJson out = json::OrderedJson::object();
  out["sha"] = e.sha;
  out["subject"] = e.subject;
  out["at"] = e.at;
  out["files"] = e.files;
  out["undone"] = e.undone;
  return out;
}

}  // namespace
}  // namespace quillmark::commands

QM_COMMAND_MODULE(history) {
  using namespace quillmark;
  // Command bodies already run on the executor's pool, so the git jobs run
  // here directly: waiting on a second pool task from inside one could starve
  // the pool.
  registry.add("history_list", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto folder = commands::project_path(inv.args.text("projectId"));
    if (!folder) return err(folder.error());
    auto log = git::log_job(*folder, commands::kHistoryLimit);
    if (!log) return err(log.error());
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& entry : *log) out.push_back(commands::log_entry_json(entry));
    return out;
  });

  registry.add("checkpoint_undo", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const std::string& project = inv.args.text("projectId");
    if (auto idle = commands::agent::ensure_idle(inv.state.get<commands::agent::RunningTurns>(), project); !idle)
      return err(idle.error());
    auto folder = commands::project_path(project);
    if (!folder) return err(folder.error());
    auto saved = checkpoints::save_outside_changes(*folder);
    if (!saved) return err(saved.error());
    const std::string& sha = inv.args.text("sha");
    if (!git::is_commit_id(sha)) return err(std::string(commands::kInvalidCheckpoint));
    auto reverted = git::revert_job(*folder, sha);
    if (!reverted) return err(reverted.error());
    // The revert's short id, and the files git could not save (left as they are).
    json::OrderedJson out = json::OrderedJson::object();
    out["sha"] = *reverted;
    out["unsaved"] = checkpoints::unsaved_paths(*saved);
    return out;
  });
}
