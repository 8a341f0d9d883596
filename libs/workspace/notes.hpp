#pragma once
// What a project remembers about its store: the brief (.quillmark/brief.md)
// and the notes (.quillmark/notes.json).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files_beneath.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::notes {

inline constexpr std::size_t kMaxBriefChars = 2000;  // the brief as loaded, after trimming
inline constexpr std::size_t kMaxBuiltNotes = 12;    // "built" notes kept by a prune
inline constexpr std::size_t kMaxOtherNotes = 30;    // notes of every other kind kept by a prune
inline constexpr std::size_t kMinBuiltChars = 8;     // a built note's text: 8 to 200 characters
inline constexpr std::size_t kMaxBuiltChars = 200;
inline constexpr std::size_t kMaxNoteChars = 240;    // clip length of the remember tool and the notes editor

struct Note {
  std::string id;
  std::string text;
  std::string kind;  // "built", "preference", "brand", or anything else, passed through
  std::string by;    // "ai" or "you"
  std::uint64_t at = 0;
  bool operator==(const Note&) const = default;
};

struct StoreNotes {
  std::string brief;
  std::vector<Note> notes;  // oldest first
};

// <project>/.quillmark/notes.json and <project>/.quillmark/brief.md
std::filesystem::path notes_path(const std::filesystem::path& project);
std::filesystem::path brief_path(const std::filesystem::path& project);
// The same files as every reader and writer reaches them: from the project
// folder without following a link (a link on the way reads as missing and is
// never written through).
fs::Beneath notes_file(const std::filesystem::path& project);
fs::Beneath brief_file(const std::filesystem::path& project);

// Never fails: a missing, unreadable or invalid notes file gives no notes; a
// missing or unreadable brief an empty one (a link counts as missing). The
// brief is trimmed and cut to its first 2000 characters.
StoreNotes load(const std::filesystem::path& project);

// Writes the list atomically under the file's lock (an unreadable old file is
// kept aside first as "notes.json.unreadable-<time>"). The brief is not written.
Status save(const std::filesystem::path& project, const std::vector<Note>& notes);

// Loads the notes, lets `change` edit them and saves them, all under the file's
// lock, so that writers at the same moment never lose each other's notes.
Status update(const std::filesystem::path& project, const std::function<void(std::vector<Note>&)>& change);

// The first 10 characters of a random id.
std::string new_id();

// Removes the oldest notes beyond 12 "built" and 30 of all other kinds together.
void prune(std::vector<Note>& notes);

// White-space runs made one space, ends trimmed, at most `max_chars` characters.
std::string clip(std::string_view text, std::size_t max_chars);

// Equal once lower-cased and reduced to letters and digits.
bool same_text(std::string_view a, std::string_view b);

// The text of a "built" note taken from an agent's final reply, or none when
// the reply gives fewer than 8 characters.
std::optional<std::string> built_text(std::string_view reply);

// Records what a request built, from the agent's final reply, stamped `at`,
// unless it repeats one of the last three notes that is a built note. Reports nothing.
void record_built(const std::filesystem::path& project, std::string_view reply, std::uint64_t at);

// The notes once a change that turned `before` into `after` is undone, when
// `now` is what they have become since: the notes the change added go, the
// notes it removed come back (after the note they followed), the notes it
// edited get their earlier version back; a note added, edited or removed
// after the change stays as it is now. Notes are matched by id, and notes of
// one id (a note copied by hand) in their order of appearance.
std::vector<Note> undo_change(const std::vector<Note>& before, const std::vector<Note>& after,
                              const std::vector<Note>& now);

// The notes as a JSON array, each with the members id, text, kind, by, at in this order.
json::OrderedJson to_json(const std::vector<Note>& notes);
// The notes file's text: to_json pretty-printed; "[]" when empty.
std::string to_text(const std::vector<Note>& notes);
Result<std::vector<Note>> from_text(std::string_view text);

}  // namespace quillmark::notes
