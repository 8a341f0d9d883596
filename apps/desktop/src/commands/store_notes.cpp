/*
 * Answers store_notes with a project's brief and notes, read from its folder and shaped by
 * store_notes_json with "brief" before "notes"; an unknown project id gives the lookup's error
 * instead.
 */
#include "commands/store_notes.hpp"

#include "commands/projects.hpp"
#include "dispatch/dispatcher.hpp"

namespace quillmark::commands {

json::OrderedJson store_notes_json(const notes::StoreNotes& store_notes) {
  json::OrderedJson out = json::OrderedJson::object();
  out["brief"] = store_notes.brief;
  out["notes"] = notes::to_json(store_notes.notes);  // as the notes file holds them
  return out;
}

}  // namespace quillmark::commands

QM_COMMAND_MODULE(store_notes) {
  using namespace quillmark;
  registry.add("store_notes", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto project = commands::find_project(inv.args.text("projectId"));
    if (!project) return err(project.error());
    return commands::store_notes_json(notes::load(project->path));
  });
}
