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

// libgit2 is opened by the first git job rather than linked (base/dynlib.hpp):
// linked, it and the libraries it needs in turn (mbed TLS, libssh2, OpenSSL's
// libcrypto, Kerberos) are mapped and relocated before main on every start,
// while the first screens open no project. Each function the module calls is
// listed once; it is called as api().<its name>, with the header's type.
#define QM_GIT_FUNCTIONS(X) \
  X(git_blob_create_from_buffer) \
  X(git_blob_free) \
  X(git_blob_lookup) \
  X(git_blob_rawcontent) \
  X(git_blob_rawsize) \
  X(git_checkout_options_init) \
  X(git_checkout_tree) \
  X(git_commit_create) \
  X(git_commit_free) \
  X(git_commit_id) \
  X(git_commit_lookup) \
  X(git_commit_message) \
  X(git_commit_parent) \
  X(git_commit_parentcount) \
  X(git_commit_summary) \
  X(git_commit_time) \
  X(git_commit_tree) \
  X(git_commit_tree_id) \
  X(git_config_free) \
  X(git_config_get_bool) \
  X(git_config_open_level) \
  X(git_config_open_ondisk) \
  X(git_config_set_bool) \
  X(git_diff_free) \
  X(git_diff_get_delta) \
  X(git_diff_num_deltas) \
  X(git_diff_options_init) \
  X(git_diff_print) \
  X(git_diff_tree_to_tree) \
  X(git_error_clear) \
  X(git_error_last) \
  X(git_index_add) \
  X(git_index_add_all) \
  X(git_index_add_bypath) \
  X(git_index_conflict_iterator_free) \
  X(git_index_conflict_iterator_new) \
  X(git_index_conflict_next) \
  X(git_index_conflict_remove) \
  X(git_index_entrycount) \
  X(git_index_free) \
  X(git_index_get_byindex) \
  X(git_index_has_conflicts) \
  X(git_index_path) \
  X(git_index_read) \
  X(git_index_read_tree) \
  X(git_index_remove) \
  X(git_index_remove_bypath) \
  X(git_index_update_all) \
  X(git_index_write) \
  X(git_index_write_tree) \
  X(git_index_write_tree_to) \
  X(git_libgit2_init) \
  X(git_libgit2_opts) \
  X(git_merge_options_init) \
  X(git_object_free) \
  X(git_object_peel) \
  X(git_odb_hashfile) \
  X(git_oid_equal) \
  X(git_oid_tostr) \
  X(git_patch_free) \
  X(git_patch_from_diff) \
  X(git_patch_line_stats) \
  X(git_reference_free) \
  X(git_reference_lookup) \
  X(git_reference_peel) \
  X(git_reference_symbolic_target) \
  X(git_repository_config) \
  X(git_repository_free) \
  X(git_repository_head) \
  X(git_repository_head_unborn) \
  X(git_repository_index) \
  X(git_repository_init_ext) \
  X(git_repository_init_options_init) \
  X(git_repository_open_ext) \
  X(git_repository_path) \
  X(git_repository_state) \
  X(git_repository_workdir) \
  X(git_revert_commit) \
  X(git_revparse_single) \
  X(git_revwalk_free) \
  X(git_revwalk_new) \
  X(git_revwalk_next) \
  X(git_revwalk_push_head) \
  X(git_signature_default) \
  X(git_signature_free) \
  X(git_signature_now) \
  X(git_status_byindex) \
  X(git_status_list_entrycount) \
  X(git_status_list_free) \
  X(git_status_list_new) \
  X(git_status_options_init) \
  X(git_tree_entry_byindex) \
  X(git_tree_entry_bypath) \
  X(git_tree_entry_free) \
  X(git_tree_entry_id) \
  X(git_tree_entry_name) \
  X(git_tree_entry_to_object) \
  X(git_tree_entry_type) \
  X(git_tree_entrycount) \
  X(git_tree_free) \
  X(git_tree_id) \
  X(git_tree_lookup)

struct Api {
#define QM_GIT_MEMBER(name) decltype(&::name) name = nullptr;
  QM_GIT_FUNCTIONS(QM_GIT_MEMBER)
#undef QM_GIT_MEMBER
  std::string error;  // why libgit2 cannot be used; empty once it can
};

// libgit2's functions, opened and initialised by the first call. Only for code
// that ensure_libgit2() has let through: with the library missing, it ends
// the process with the loader's message rather than calling a null function.
const Api& api();

template <class T, void (*Api::*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) (api().*Free)(p);
  }
};
template <class T, void (*Api::*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repo = Handle<git_repository, &Api::git_repository_free>;
using Index = Handle<git_index, &Api::git_index_free>;
using Tree = Handle<git_tree, &Api::git_tree_free>;
using TreeEntry = Handle<git_tree_entry, &Api::git_tree_entry_free>;
using Commit = Handle<git_commit, &Api::git_commit_free>;
using Object = Handle<git_object, &Api::git_object_free>;
using Signature = Handle<git_signature, &Api::git_signature_free>;
using Diff = Handle<git_diff, &Api::git_diff_free>;
using Patch = Handle<git_patch, &Api::git_patch_free>;
using Revwalk = Handle<git_revwalk, &Api::git_revwalk_free>;
using Config = Handle<git_config, &Api::git_config_free>;
using StatusList = Handle<git_status_list, &Api::git_status_list_free>;
using Blob = Handle<git_blob, &Api::git_blob_free>;
using Reference = Handle<git_reference, &Api::git_reference_free>;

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
//
// Its holder also keeps a note beside git's own locks while it writes,
// .git/quillmark-writing: this process's id, its start time and the boot's
// id. A lock that a killed write of this program left is known by it (the
// note names a process that no longer runs); no other lock is ever removed.
class WriterLock {
 public:
  explicit WriterLock(const Path& folder);
  ~WriterLock();  // removes the note it wrote
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Writes the note into the repository's folder `git_dir`, before the
  // write's first change. Errors are ignored: without a note a lock the write
  // leaves is refused later, never removed.
  void note(const Path& git_dir);

 private:
  std::unique_lock<std::mutex> lock_;
  Path note_;  // the note written, empty before
};
WriterLock writer_lock(const Path& folder);

// The note's name in the repository's folder.
inline constexpr std::string_view kWritingNote = "quillmark-writing";
// writing_note_text() and writer_still_runs() are in git.hpp.

// Before every write, with the writer lock held and the repository open: what
// an earlier, killed run of the program left in the project. Once per project
// and run, the atomic writer's temporary files are kept out of git (through
// .git/info/exclude) and those changed before this run started are removed.
// Then each git lock file a write meets (the index's, HEAD's, the current
// branch's) is removed only when this program's own killed write left it:
// the writing note names a process that no longer runs, the lock is no older
// than the note, nobody has it open and no `git` of this user works in the
// project; the note goes with it. Any other lock refuses the write with
// locked_by_another_program. Last, `writing` notes this write.
Status clear_leftovers(const Path& folder, git_repository* repo, WriterLock& writing);
// "Another program is using this project's history: ..." naming the lock file
// and what to do.
std::string locked_by_another_program(const Path& lock);

// Before every write, before anything is written: a refusal when HEAD's tree
// or the index holds a path with a name the repository cannot hold
// (is_git_name), such as a teammate's commit of
// "snippets/git~1/legacy.liquid" made by a git that allowed it. libgit2 can
// then neither read such an index, nor rebuild one from HEAD's tree, nor
// revert or diff it against the working folder, and leaving the entry out
// would delete it from the history with the next commit. The refusal is
// unusable_name_refusal for the first such entry.
Status refuse_unusable_names(git_repository* repo);

// Before every write, beside refuse_unusable_names: a refusal while git itself
// is in the middle of something a commit would break into. An operation git
// stopped (a merge, a rebase of any kind, a cherry-pick, a revert, `git am`, a
// bisect) is named with the way to finish or stop it: a commit then would drop
// the merge's second parent or land on the rebase's detached HEAD. Conflicts
// git left in the index on disk (a `git stash pop` or `git merge --squash`
// stopped on them) are named by path, so that no conflicted entry is ever
// staged. A sparse checkout is refused too: libgit2 reads every file outside
// it as deleted. A detached HEAD or a stash alone is nothing unfinished.
Status refuse_unfinished_git_work(git_repository* repo);

// Why the file at `path` (relative to the working folder `workdir`, which
// ends in "/") cannot be read, when it cannot: opening it fails (no
// permission, a folder on the way that may not be searched), or something
// that is no file is there (a named pipe, a socket, a device). None when it
// opens, is gone, or is a link or a folder, which libgit2 reads its own way.
// The file is opened without following a link or waiting on a pipe, and not
// read. A tracked file whose stat data is what its index entry `indexed`
// recorded before the index was written (at `index_written`, Unix seconds)
// is not opened: libgit2 takes it for unchanged without opening it either.
std::optional<UnsavedFile> unreadable_file(const char* workdir, const std::string& path,
                                           const git_index_entry* indexed = nullptr,
                                           std::int64_t index_written = 0);

// The index entries whose files cannot be read, taken out of an index in
// memory for a walk of the working folder and put back before the tree is
// written: libgit2's status list, add-all and update-all would stop at the
// first such file (or read it as deleted), and the entry put back keeps the
// version the index had.
class UnreadableEntries {
 public:
  // Takes out of `index` every entry of stage 0 whose file unreadable_file
  // refuses, and keeps it (forgetting any taken out before, for an index read
  // again).
  Status take_out(git_index* index, const char* workdir);
  // Puts every entry taken out back into `index`.
  Status put_back(git_index* index) const;
  // The files taken out, in the index's order (by path).
  const std::vector<UnsavedFile>& files() const { return files_; }
  bool holds(std::string_view path) const;

 private:
  struct Kept {
    git_index_entry entry;  // its path is `path`
    std::string path;
  };
  std::vector<Kept> kept_;
  std::vector<UnsavedFile> files_;
};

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
