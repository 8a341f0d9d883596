#pragma once
// The project's git repository, through libgit2. Every operation comes twice:
// a synchronous job (`*_job`) that opens the repository afresh, does its work and
// releases everything, and an asynchronous form that runs that job on the
// executor's blocking pool and returns a `git::Task` to await.
//
// Every failure is a text: one of the fixed sentences below or libgit2's own
// message for the failed call. Commits are reported by their short id (the
// first 7 hexadecimal characters).
#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quillmark::git {

using Path = std::filesystem::path;

// Lines a commit added and removed in one file ("/" separators).
struct FileStat {
  std::string path;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  bool operator==(const FileStat&) const = default;
};

// A file of the working folder that a commit had to leave out, and why. A
// tracked one keeps the version the index had; an untracked one stays out.
struct UnsavedFile {
  enum class Why {
    Name,        // libgit2 refused to add it: a name the repository cannot hold
    Unreadable,  // it could not be opened; `detail` is the system's reason, "permission denied"
    NotAFile,    // a tracked file is now none; `detail` says what is there, "a named pipe"
  };
  std::string path;
  Why why = Why::Name;
  std::string detail;
  bool operator==(const UnsavedFile&) const = default;
};

// The result of a checkpoint commit: its short id and its per-file line counts,
// ordered by path.
struct PathsCommit {
  std::string sha;  // empty when no path could be saved: no commit was made
  std::vector<FileStat> files;
  std::vector<UnsavedFile> unsaved;  // the paths left out, in the given order
};

// One commit of the history, newest first.
struct LogEntry {
  std::string sha;      // short id
  std::string subject;  // summary; empty when absent or not UTF-8
  std::int64_t at = 0;  // committer time, Unix seconds
  std::uint32_t files = 0;  // paths changed against the first parent
  bool undone = false;  // a newer commit of the walk reverts it by full id
};

// The merchant's last request to the agent and the diff it produced.
struct AgentChange {
  std::string subject;  // without the "Agent: " prefix
  std::string diff;     // empty when undone
  bool undone = false;
  bool operator==(const AgentChange&) const = default;
};

// Changed paths of the working folder: the blob id (40 hex) of each current
// regular file, none when the file is gone or is not a regular file.
using ChangedFiles = std::unordered_map<std::string, std::optional<std::string>>;

// Fixed texts.
inline constexpr std::string_view kUnknownError = "an unknown git error occurred";
inline constexpr std::string_view kNotWorkingFolder = "not a working folder";
inline constexpr std::string_view kNoCommitsYet = "no commits yet";
inline constexpr std::string_view kInvalidFile = "invalid file";
inline constexpr std::string_view kMissingDelta = "missing delta";
inline constexpr std::string_view kNothingToUndo = "nothing to undo";
inline constexpr std::string_view kRevertConflict =
    "This change can't be undone on its own: later changes edited the same lines.";
inline constexpr std::string_view kAgentPrefix = "Agent: ";

// The program's own records in a project besides the theme. A turn's
// checkpoint takes them whenever they changed; an undo resolves conflicts in
// them instead of refusing (the notes merged note by note, the others kept).
inline constexpr std::string_view kNotesRecord = ".quillmark/notes.json";
inline constexpr std::array<std::string_view, 3> kProgramRecords = {kNotesRecord, ".quillmark/plan.json",
                                                                    ".quillmark/images.json"};

// ---- Input rules -------------------------------------------------------------

// The one rule for a path inside a project: 1 to 511 bytes; not starting with
// "/", "\" or "-"; no ":" and no NUL; split at "/" and "\", no part is empty,
// "." or "..".
bool is_safe_relative_path(std::string_view path);

// A path component the repository cannot hold: ".git" or its short form
// "git~1", in any letter case, alone or followed by any run of dots and
// spaces (names some file systems read as ".git" itself); and ".git" with any
// of the code points HFS ignores (U+200C to U+200F, U+202A to U+202E, U+206A
// to U+206F, U+FEFF) anywhere in it, whatever the repository's configuration
// says. libgit2 refuses to commit any path with such a component (the last
// kind with core.protectHFS on).
bool is_git_name(std::string_view component);

// The sentence a write of a project answers when its history holds `entry`
// (a path whose last part is_git_name refuses): what is wrong, and how to
// rename it with git.
std::string unusable_name_refusal(std::string_view entry);

// 4 to 40 hexadecimal characters (either case).
bool is_commit_id(std::string_view id);

// For callers that write or delete a file of the project: the absolute path of
// `relative` inside `project`, refused unless `relative` passes
// `is_safe_relative_path`, the path resolved through every existing symbolic
// link stays inside the project folder, and no part of it is a name the
// repository cannot hold (`is_git_name`). Errors: "invalid path <p>", "path leaves the project folder: <p>",
// "path inside .git: <p>", or the system's message when the project folder
// cannot be resolved.
Result<Path> contained_path(const Path& project, std::string_view relative);

// How contained_in_resolved treats an existing symbolic link on the way:
// followed (and the place it leads to checked), or refused with the error
// kThroughLink followed by the path.
enum class Links { Follow, Refuse };
inline constexpr std::string_view kThroughLink = "path goes through a link: ";

// contained_path for a project folder that the caller has already resolved
// with std::filesystem::canonical (a caller checking many paths of one
// project resolves it once).
Result<Path> contained_in_resolved(const Path& resolved_project, std::string_view relative,
                                   Links links = Links::Follow);

// Keeps a file of the program's own out of the project's history: adds the
// line `relative` to the repository's .git/info/exclude unless a line of it
// already says so (the file's own lines are kept). Nothing for a project
// without .git; errors are ignored.
void exclude_path(const Path& project, std::string_view relative);

// ---- Shared pieces -----------------------------------------------------------

// A note naming this process for as long as it runs: "pid <n>\nstart <n>\nboot
// <id>\n" (its start time from /proc/self/stat, the boot id), so that a pid
// used again by another process, or after a reboot, is never taken for it.
std::string writing_note_text();
// True when the note's text names a process that runs now (the same pid,
// start time and boot, not a zombie); a text that is no such note counts as
// running, so that what it guards is never taken for a leftover.
bool writer_still_runs(std::string_view note);

// The first 7 characters of a hexadecimal commit id.
std::string short_id(std::string_view full_id);

// "Revert \"<summary>\"\n\nThis reverts commit <full id>."
std::string revert_message(std::string_view summary, std::string_view full_id);

// Opens and initialises libgit2 once per process, with fsync of the
// repository's files on; the loader's message when the library cannot be
// opened. Every job starts with it; tests call it before changing libgit2's
// global options.
Status ensure_libgit2();

// ---- Synchronous jobs --------------------------------------------------------

// The three that write (commit_all_job, commit_paths_job, revert_job) first
// refuse, before anything is staged or written, with a sentence that gives the
// way out: a history holding a name git refuses, and git's own unfinished
// work (a merge, rebase, cherry-pick, revert or `git am` it stopped, a bisect,
// conflicts it left in the index, a sparse checkout).

// Creates (or opens again) a repository in `folder`, creating missing folders;
// a new repository starts on branch `main`.
Status init_job(const Path& folder);
// Commits every change of the working folder (ignored files skipped unless
// tracked). None when the tree equals HEAD's; a new repository always gets a
// root commit, even an empty one. A file libgit2 refuses to add (a name the
// repository cannot hold) or that cannot be read (no permission, a pipe where
// a tracked file was) is left out and everything else is committed: a tracked
// one keeps the version the index has, an untracked one stays out. Such files
// are added to `unsaved` when it is given, in byte order of their paths.
Result<std::optional<std::string>> commit_all_job(const Path& folder, const std::string& message,
                                                  std::vector<UnsavedFile>* unsaved = nullptr);
// Commits exactly the given paths as they are in the working folder (a path
// that is no regular file is removed from the index), even when nothing
// changed. Fails with "invalid path <p>" before writing anything. A file
// libgit2 refuses to add or that cannot be read is left out (a tracked one
// keeps the version the index has) and listed in `unsaved`; when every path
// was left out, no commit is made and `sha` is empty.
Result<PathsCommit> commit_paths_job(const Path& folder, const std::vector<std::string>& paths,
                                     const std::string& message);
// Short id of HEAD's commit; "no commits yet" when there is none.
Result<std::string> head_commit_job(const Path& folder);
// The file's text at a commit (invalid UTF-8 replaced by U+FFFD); none when the
// path was not in that commit. "invalid file" when the revision is no commit id
// or the path is not a safe relative path.
Result<std::optional<std::string>> file_at_commit_job(const Path& folder, const std::string& revision,
                                                      const std::string& path);
// Newest first, at most `limit` entries; empty for a repository without commits.
Result<std::vector<LogEntry>> log_job(const Path& folder, std::size_t limit);
// Undoes one commit by a new commit that reverses it; returns its short id.
// Later changes to the program's records (.quillmark/notes.json, plan.json,
// images.json) never stop it: the notes are merged note by note
// (notes::undo_change), the others keep their current text. A conflict in any
// other file refuses the undo with kRevertConflict.
Result<std::string> revert_job(const Path& folder, const std::string& commit_id);
// The last agent change among the 8 newest commits, or none.
Result<std::optional<AgentChange>> last_agent_change_job(const Path& folder);
// Every path that differs from HEAD (staged or not, untracked included),
// except the files that cannot be read (as commit_all_job leaves them out).
Result<ChangedFiles> changed_files_job(const Path& folder);
// Entry names of `subfolder` in the first commit's tree, in tree order.
Result<std::vector<std::string>> root_tree_names_job(const Path& folder, const std::string& subfolder);

// ---- Asynchronous operations -------------------------------------------------

// A job running on the blocking pool. `get()` waits and gives the job's result;
// a job that threw or was dropped before it ran gives an error text.
template <class T>
class Task {
 public:
  explicit Task(std::future<Result<T>> future) : future_(std::move(future)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  Result<T> get() {
    try {
      return future_.get();
    } catch (const std::future_error&) {
      return err("the git task was cancelled before it finished");
    } catch (const std::exception& e) {
      return err(std::string("the git task failed: ") + e.what());
    } catch (...) {
      return err("the git task failed");
    }
  }
  void wait() const { future_.wait(); }
  template <class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period>& d) const {
    return future_.wait_for(d);
  }

 private:
  std::future<Result<T>> future_;
};

Task<void> init(Path folder);
Task<std::optional<std::string>> commit_all(Path folder, std::string message);
// commit_all with the files that could not be saved, in byte order of their paths.
struct AllCommit {
  std::optional<std::string> sha;
  std::vector<UnsavedFile> unsaved;
};
Task<AllCommit> commit_all_saving_what_it_can(Path folder, std::string message);
Task<PathsCommit> commit_paths(Path folder, std::vector<std::string> paths, std::string message);
Task<std::string> head_commit(Path folder);
Task<std::optional<std::string>> file_at_commit(Path folder, std::string revision, std::string path);
Task<std::vector<LogEntry>> log(Path folder, std::size_t limit);
Task<std::string> revert(Path folder, std::string commit_id);
Task<std::optional<AgentChange>> last_agent_change(Path folder);
Task<ChangedFiles> changed_files(Path folder);
Task<std::vector<std::string>> root_tree_names(Path folder, std::string subfolder);

}  // namespace quillmark::git
