#include "commands/store/store_notes.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "agent/turn/checkpoints.hpp"
#include "base/files_beneath.hpp"
#include "base/text.hpp"
#include "client/api.hpp"
#include "commands/agent/agent_control.hpp"
#include "commands/agent/state.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"
#include "workspace/git.hpp"

namespace quillmark::commands {

json::OrderedJson store_notes_json(const notes::StoreNotes& store_notes) {
  json::OrderedJson out = json::OrderedJson::object();
  out["brief"] = store_notes.brief;
  out["notes"] = notes::to_json(store_notes.notes);  // as the notes file holds them
  return out;
}

namespace {

constexpr std::array<std::string_view, 3> kKinds = {"preference", "brand", "built"};

// The merchant's edit of the notes, tidied, against the notes on disk: a note
// found on disk by its id with the same text and kind is kept as it was (its
// author and time stay); any other is the merchant's, stamped `now`.
std::vector<notes::Note> merge_edit(const json::Json& given, const std::vector<notes::Note>& on_disk,
                                    std::uint64_t now) {
  std::vector<notes::Note> out;
  for (const auto& g : given) {
    std::string text = notes::clip(g["text"].get_ref<const std::string&>(), notes::kMaxNoteChars);
    if (text.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const notes::Note& n) { return notes::same_text(n.text, text); }))
      continue;
    const auto& given_kind = g["kind"].get_ref<const std::string&>();
    std::string kind(std::find(kKinds.begin(), kKinds.end(), given_kind) != kKinds.end() ? given_kind : kKinds[0]);
    const auto& id = g["id"].get_ref<const std::string&>();
    auto same_id = std::find_if(on_disk.begin(), on_disk.end(), [&](const notes::Note& n) { return n.id == id; });
    if (same_id != on_disk.end() && same_id->text == text && same_id->kind == kind) {
      out.push_back(*same_id);
      continue;
    }
    out.push_back({id.empty() ? notes::new_id() : id, std::move(text), std::move(kind), "you", now});
  }
  return out;
}

// Writes the trimmed brief, at most 2000 characters, or removes the file when
// nothing is left of it (a failure to remove is ignored: a link in its place
// reads as no brief and stays). A link in the brief's place, or for the
// .quillmark folder, is never written through.
Status save_brief(const std::filesystem::path& project, std::string_view given) {
  std::string brief = text::take_chars(text::trim(given), notes::kMaxBriefChars);
  const fs::Beneath file = notes::brief_file(project);
  if (brief.empty()) {
    (void)fs::remove_file(file);
    return {};
  }
  return fs::write_atomic(file, brief);
}

// Why the brief was not saved, naming it (the writer's refusals name it
// already: ".quillmark/brief.md was not saved: ...").
std::string brief_refusal(const std::string& why) {
  const std::string file = notes::brief_file({}).relative;
  return why.rfind(file, 0) == 0 ? why : file + " was not saved: " + why;
}

}  // namespace
}  // namespace quillmark::commands

QM_COMMAND_MODULE(store_notes) {
  using namespace quillmark;
  registry.add("store_notes", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto project = commands::find_project(inv.args.text("projectId"));
    if (!project) return err(project.error());
    return commands::store_notes_json(notes::load(project->path));
  });

  // A save while the project's turn runs would commit the agent's half-done
  // edits as outside changes and could drop a note the agent just remembered,
  // so it waits for the turn like undo does.
  registry.add("store_notes_save", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const std::string& id = inv.args.text("projectId");
    if (auto idle = commands::agent::ensure_idle(inv.state.get<commands::agent::RunningTurns>(), id); !idle)
      return err(idle.error());
    auto folder = commands::project_path(id);
    if (!folder) return err(folder.error());
    auto saved = checkpoints::save_outside_changes(*folder);
    if (!saved) return err(saved.error());

    const json::Json& given = inv.args.value("notes");
    const std::uint64_t now = client::unix_now();
    // Read, merge, prune and write under the notes file's lock, so that a note
    // the agent writes at the same moment is not lost in between.
    auto written = notes::update(*folder, [&](std::vector<notes::Note>& list) {
      list = commands::merge_edit(given["notes"], list, now);
      notes::prune(list);
    });
    if (!written) return err(written.error());
    // From here on the notes are written: whatever fails, what was written is
    // committed as this save (never left for a later commit of outside
    // changes), and the answer says what was not saved.
    const Status brief = commands::save_brief(*folder, given["brief"].get_ref<const std::string&>());

    const notes::StoreNotes read_back = notes::load(*folder);
    std::vector<git::UnsavedFile> left_out;
    auto committed = git::commit_all_job(*folder, "Updated store notes", &left_out);
    if (!committed)
      return err(brief ? committed.error() : committed.error() + " " + commands::brief_refusal(brief.error()));
    if (!brief) return err("The notes were saved. " + commands::brief_refusal(brief.error()));
    checkpoints::log_unsaved(left_out);
    // The notes, and the files git could not save (left as they are).
    std::set<std::string> unsaved;
    for (const git::UnsavedFile& file : *saved) unsaved.insert(file.path);
    for (const git::UnsavedFile& file : left_out) unsaved.insert(file.path);
    json::OrderedJson out = commands::store_notes_json(read_back);
    out["unsaved"] = unsaved;
    return out;
  });
}
