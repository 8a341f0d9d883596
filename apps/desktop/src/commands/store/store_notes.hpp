#pragma once
// store_notes: what a project remembers about its store (the brief and the
// notes), in the form the store notes editor reads and store_notes_save takes.
#include "base/json.hpp"
#include "workspace/notes.hpp"

namespace quillmark::commands {

// {"brief": text, "notes": [{"id","text","kind","by","at"}, ...]}, keys in
// exactly this order.
json::OrderedJson store_notes_json(const notes::StoreNotes& store_notes);

}  // namespace quillmark::commands
