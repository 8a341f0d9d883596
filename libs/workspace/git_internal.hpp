#pragma once
// libgit2 handles and the pieces every git job shares. Only the module's own
// .cpp files (and its tests) include this header.
#include <git2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "workspace/git.hpp"

namespace quillmark::git {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) Free(p);
  }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repo = Handle<git_repository, git_repository_free>;
using Index = Handle<git_index, git_index_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Object = Handle<git_object, git_object_free>;
using Signature = Handle<git_signature, git_signature_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Patch = Handle<git_patch, git_patch_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Config = Handle<git_config, git_config_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Reference = Handle<git_reference, git_reference_free>;

// libgit2's message for the call that just failed on this thread, or the fixed
// text when it left none.
std::string last_error();
// Err with last_error().
inline Err<std::string> git_err() { return err(last_error()); }

// The 40-character hexadecimal form of an id.
std::string hex(const git_oid& id);

// Plain open of `folder` (no search of parent folders).
Result<Repo> open(const Path& folder);
// Sets core.autocrlf to false in the repository's own configuration when it is
// not a boolean there. Never fails.
void ensure_autocrlf_off(git_repository* repo);
// open + ensure_autocrlf_off: the start of every job.
Result<Repo> open_job_repo(const Path& folder);
// The lock every job that writes the index, HEAD or the working folder holds
// for its whole run, one per repository (keyed by the canonical folder, so two
// spellings of one folder share it). Readers take none. Without it two writers
// at once fail on libgit2's index.lock, or one commits the other's half-done
// checkout.
std::unique_lock<std::mutex> writer_lock(const Path& folder);

// Before every write, with the writer lock held and the repository open: what
// an earlier, killed run of the program left in the project. Once per project
// and run, the atomic writer's temporary files are kept out of git (through
// .git/info/exclude) and those changed before this run started are removed.
// Then each git lock file a write meets (the index's, HEAD's, the current
// branch's) is removed when it is older than this run and no process of this
// user has it open, saying so on standard error; any other lock refuses the
// write with locked_by_another_program.
Status clear_leftovers(const Path& folder, git_repository* repo);
// "Another program is using this project's history: ..." naming the lock file.
std::string locked_by_another_program(const Path& lock);

// The repository's default signature, else "Quillmark" with a placeholder
// address, made now.
Result<Signature> signature(git_repository* repo);
// HEAD peeled to a commit; none for any failure.
std::optional<Commit> head_commit_of(git_repository* repo);
// A commit on HEAD with `tree`, the signature as author and committer, the
// message unchanged, and HEAD's commit as parent when there is one.
Result<git_oid> make_commit(git_repository* repo, const git_signature* sig, const std::string& message,
                            const git_tree* tree, const git_commit* parent);
// The tree of a commit and of its first parent (none for a root commit).
Result<std::pair<Tree, std::optional<Tree>>> commit_trees(const git_commit* commit);
// Lines added and removed per file between two trees (none: the empty tree),
// sorted by path.
Result<std::vector<FileStat>> line_stats(git_repository* repo, const git_tree* old_tree,
                                         const git_tree* new_tree);
// A revision walker in libgit2's default order (newest first), HEAD pushed.
// `head_missing` (when given) is set when the failure was pushing HEAD (a
// repository without commits, a broken HEAD) rather than making the walker.
Result<Revwalk> head_walk(git_repository* repo, bool* head_missing = nullptr);
// The next commit of a walk; none at its end.
Result<std::optional<Commit>> next_commit(git_repository* repo, git_revwalk* walk);
// A revision (full or abbreviated id) parsed and peeled to `type`.
Result<Object> resolve_peeled(git_repository* repo, const std::string& revision, git_object_t type);
// The object of the tree entry at `path`, peeled to `type`; none when the path
// is not in the tree.
Result<std::optional<Object>> tree_path_peeled(git_repository* repo, const git_tree* tree,
                                               const std::string& path, git_object_t type);
// True when `path` is a regular file (symbolic links followed).
bool is_regular_file(const std::string& path);
// A commit's summary, or "" when absent or not valid UTF-8.
std::string summary_of(const git_commit* commit);

// One (path, text) group of the diff text.
using DiffGroups = std::vector<std::pair<std::string, std::string>>;
// Line callback of the diff printer: appends one line to `groups`. Always 0.
int collect_diff_line(DiffGroups& groups, const git_diff_delta* delta, const git_diff_line* line);
// The bounded diff text made from the groups.
std::string diff_text(const DiffGroups& groups);

}  // namespace quillmark::git
