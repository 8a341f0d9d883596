#pragma once
// The commits around an agent turn: the merchant's own edits are committed
// before it, and afterwards exactly the paths the turn changed are committed as
// one change the merchant can undo. The git work runs on the blocking pool.
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "protocol/turn_event.hpp"
#include "workspace/git.hpp"

namespace quillmark::checkpoints {

// A committed AI change: its short id and the lines added and removed per file.
using Checkpoint = turn::TurnEvent::Checkpoint;

inline constexpr std::string_view kOutsideChangesMessage = "Changes made outside Quillmark";
inline constexpr std::string_view kNoSubject = "AI change";
inline constexpr std::string_view kContextPrefix = "Context: ";
inline constexpr std::size_t kSubjectChars = 72;


// Commits every change of the working folder as "Changes made outside
// Quillmark"; nothing happens when nothing changed. A file git cannot hold
// (a name like ".git." or "git~1") or that cannot be read is left out and
// everything else is committed: the result lists such files, in byte order,
// and standard error logs each. The error is git's text.
Result<std::vector<git::UnsavedFile>> save_outside_changes(const std::filesystem::path& project);

// Logs each file a commit had to leave out on standard error.
void log_unsaved(const std::vector<git::UnsavedFile>& files);

// The sentences that tell the merchant which files could not be saved, why,
// and what to do: one for the names git can't hold, one for the files that
// couldn't be read, one for the tracked files that are no file now.
std::string unsaved_note(const std::vector<git::UnsavedFile>& files);

// The paths of the files, in their order.
std::vector<std::string> unsaved_paths(const std::vector<git::UnsavedFile>& files);

// The working folder's changed paths against HEAD (untracked files included).
Result<git::ChangedFiles> changed_files(const std::filesystem::path& project);

// "Agent: " and the first line of the request that is not blank and does not
// begin with "Context: ", trimmed and cut to 72 characters ("AI change" when
// there is none).
std::string commit_message(std::string_view request);

// The paths that differ between the turn's start (`before`) and `now`, in
// ascending byte order: a path changed either way; two deletions are equal.
std::vector<std::string> paths_changed_since(const git::ChangedFiles& before, const git::ChangedFiles& now);

// Commits the paths the turn changed with the message of `request`: those of
// `written` (what the turn wrote) that differ from `before`. Any other change
// of the folder (a merchant's edit, a file synced from the theme editor while
// the turn ran) is left for the next outside-changes commit. None when
// nothing is left to commit; the error is git's text. A path git refuses to
// add or that cannot be read is left out of the commit (none when every path
// was left out), logged, and added to `unsaved` when it is given.
Result<std::optional<Checkpoint>> commit_ai_change(const std::filesystem::path& project, std::string_view request,
                                                   const git::ChangedFiles& before,
                                                   const std::set<std::string>& written,
                                                   std::vector<git::UnsavedFile>* unsaved = nullptr);

}  // namespace quillmark::checkpoints
