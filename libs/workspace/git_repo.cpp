// The frame every git job shares: libgit2 set-up, opening, the line-ending
// setting, the signature, making commits and the per-file line counts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/atomic_file.hpp"
#include "base/dynlib.hpp"
#include "base/text.hpp"
#include "workspace/git_internal.hpp"

namespace quillmark::git {

namespace {

// The address of the fallback signature when the user configured none.
constexpr const char* kFallbackName = "Quillmark";
constexpr const char* kFallbackEmail = "quillmark@localhost";

// Binds every function QM_GIT_FUNCTIONS names from the shared library and initialises libgit2 only
// when all of them bound. Any failure ends up as text in the Api's error field rather than being
// thrown. Callers then choose between aborting (api) and reporting it (ensure_libgit2).
Api open_libgit2() {
  Api a;
  dynlib::Library lib(QM_LIBGIT2_SONAME);
#define QM_GIT_BIND(name) lib.bind(a.name, #name);
  QM_GIT_FUNCTIONS(QM_GIT_BIND)
#undef QM_GIT_BIND
  if (lib.error().empty()) {
    if (a.git_libgit2_init() < 0) {
      // A negative result from init is recorded on the library, so it reaches a.error below like a
      // failed bind.
      lib.fail("libgit2 could not be initialised");
    } else {
      // Without this libgit2 never fsyncs: a commit lost in a power cut is
      // lost undo history.
      a.git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    }
  }
  // Copied last, after binding and init, so an empty error means everything is ready to use.
  a.error = lib.error();
  return a;
}

// Opened once, by whichever thread comes first.
const Api& loaded() {
  // A function-local static is initialised exactly once even under concurrent first calls, and a
  // failed load is kept: it is never retried.
  static const Api a = open_libgit2();
  return a;
}

}  // namespace

// For paths that cannot go on without libgit2: a failed load is printed and the process aborts
// instead of returning.
const Api& api() {
  const Api& a = loaded();
  if (!a.error.empty()) {
    std::fprintf(stderr, "[git] %s\n", a.error.c_str());
    std::abort();
  }
  return a;
}

// The non-aborting check: open() calls it first so that a missing library comes back as an error
// Result.
Status ensure_libgit2() {
  const Api& a = loaded();
  if (!a.error.empty()) return err(a.error);
  return {};
}

std::string last_error() {
  const git_error* e = api().git_error_last();
  // kUnknownError stands in when libgit2 has no message or an empty one, so the returned text is
  // never blank.
  if (e == nullptr || e->message == nullptr || e->message[0] == '\0') return std::string(kUnknownError);
  return e->message;
}

std::string hex(const git_oid& id) {
  // One byte past the hex digits leaves room for the closing NUL that git_oid_tostr writes.
  char buf[GIT_OID_HEXSZ + 1];
  api().git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

Result<Repo> open(const Path& folder) {
  if (auto ready = ensure_libgit2(); !ready) return err(std::move(ready).error());
  api().git_error_clear();
  git_repository* raw = nullptr;
  // NO_SEARCH opens only the folder given; parent folders are not searched, so a project nested
  // inside another repository never opens the outer one.
  if (api().git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    return git_err();
  }
  return Repo(raw);
}

// Writes core.autocrlf as false at the local level only when that level has no usable value. An
// existing local true or false stays as it is, and a global setting is overridden by the local
// false.
void ensure_autocrlf_off(git_repository* repo) {
  git_config* all_raw = nullptr;
  if (api().git_repository_config(&all_raw, repo) == 0) {
    Config all(all_raw);
    git_config* local_raw = nullptr;
    if (api().git_config_open_level(&local_raw, all.get(), GIT_CONFIG_LEVEL_LOCAL) == 0) {
      Config local(local_raw);
      int value = 0;
      // A negative result covers both a missing key and a value that is not a boolean; either one
      // is replaced with false.
      if (api().git_config_get_bool(&value, local.get(), "core.autocrlf") < 0) {
        api().git_config_set_bool(local.get(), "core.autocrlf", 0);
      }
    }
  }
  // Nothing here may fail a job, nor leave a message behind for a later call.
  api().git_error_clear();
}

// An open plus the autocrlf setting; a failed open returns its error unchanged.
Result<Repo> open_job_repo(const Path& folder) {
  auto repo = open(folder);
  if (repo) ensure_autocrlf_off(repo->get());
  return repo;
}

// Keyed by the repository's git folder: "/p" and "/p/" name one lock, and
// the key is never a file some other writer locks.
WriterLock::WriterLock(const Path& folder) : lock_(fs::lock_for(folder / ".git")) {}

WriterLock::~WriterLock() {
  // note_ is set only when note() wrote the whole note, so a failed or skipped note is never
  // unlinked here.
  if (!note_.empty()) ::unlink(note_.c_str());
}

// Writes writing_note_text (pid, start time, boot id) into the git folder. A later run's
// clear_leftovers reads it to tell whether this writer is gone. When the file cannot be opened,
// note_ stays empty and nothing is written.
void WriterLock::note(const Path& git_dir) {
  const Path path = git_dir / kWritingNote;
  // Written in place, not renamed over: a note cut short by a kill reads as no
  // note, and its lock is then refused rather than removed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = fs::write_all(fd, writing_note_text()).ok();
  ::close(fd);
  // A note that failed part way is unlinked, so nothing half-written stays behind for
  // clear_leftovers to misread.
  if (written) {
    note_ = path;
  } else {
    ::unlink(path.c_str());
  }
}

WriterLock writer_lock(const Path& folder) { return WriterLock(folder); }

// Uses the identity the repository's configuration gives. Without one, it uses the fallback name
// and address, clearing the first error so a later last_error does not report it.
Result<Signature> signature(git_repository* repo) {
  git_signature* raw = nullptr;
  if (api().git_signature_default(&raw, repo) == 0) return Signature(raw);
  api().git_error_clear();
  if (api().git_signature_now(&raw, kFallbackName, kFallbackEmail) < 0) return git_err();
  return Signature(raw);
}

// Empty for a repository with no commits yet, or when HEAD cannot be peeled to a commit. Errors
// are cleared so they do not leak into a later last_error.
std::optional<Commit> head_commit_of(git_repository* repo) {
  git_reference* ref_raw = nullptr;
  if (api().git_repository_head(&ref_raw, repo) < 0) {
    api().git_error_clear();
    return std::nullopt;
  }
  Reference ref(ref_raw);
  git_object* obj = nullptr;
  if (api().git_reference_peel(&obj, ref.get(), GIT_OBJECT_COMMIT) < 0) {
    api().git_error_clear();
    return std::nullopt;
  }
  // The object was peeled to GIT_OBJECT_COMMIT, so it really is a commit.
  return Commit(reinterpret_cast<git_commit*>(obj));
}

// Writes the commit and moves HEAD to it; author and committer are both sig. A null parent makes a
// root commit, because the count passed is 0.
Result<git_oid> make_commit(git_repository* repo, const git_signature* sig, const std::string& message,
                            const git_tree* tree, const git_commit* parent) {
  git_oid id;
  const git_commit* parents[1] = {parent};
  if (api().git_commit_create(&id, repo, "HEAD", sig, sig, nullptr, message.c_str(), tree,
                        parent != nullptr ? 1 : 0, parents) < 0) {
    return git_err();
  }
  return id;
}

// Returns the commit's tree and its first parent's tree; a merge's other parents are ignored. For
// a root commit the optional is empty.
Result<std::pair<Tree, std::optional<Tree>>> commit_trees(const git_commit* commit) {
  git_tree* raw = nullptr;
  if (api().git_commit_tree(&raw, commit) < 0) return git_err();
  Tree tree(raw);
  std::optional<Tree> parent_tree;
  if (api().git_commit_parentcount(commit) > 0) {
    git_commit* parent_raw = nullptr;
    if (api().git_commit_parent(&parent_raw, commit, 0) < 0) return git_err();
    Commit parent(parent_raw);
    git_tree* ptree = nullptr;
    if (api().git_commit_tree(&ptree, parent.get()) < 0) return git_err();
    parent_tree.emplace(ptree);
  }
  return std::pair<Tree, std::optional<Tree>>(std::move(tree), std::move(parent_tree));
}

Result<std::vector<FileStat>> line_stats(git_repository* repo, const git_tree* old_tree,
                                         const git_tree* new_tree) {
  git_diff* diff_raw = nullptr;
  if (api().git_diff_tree_to_tree(&diff_raw, repo, const_cast<git_tree*>(old_tree),
                            const_cast<git_tree*>(new_tree), nullptr) < 0) {
    return git_err();
  }
  Diff diff(diff_raw);
  std::vector<FileStat> out;
  const std::size_t count = api().git_diff_num_deltas(diff.get());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = api().git_diff_get_delta(diff.get(), i);
    if (delta == nullptr) return err(std::string(kMissingDelta));
    // Uses the new side's path, and the old side's when the new one is null.
    const char* p = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    FileStat stat;
    stat.path = p != nullptr ? text::sanitize_utf8(p) : std::string();
    std::replace(stat.path.begin(), stat.path.end(), '\\', '/');
    git_patch* patch_raw = nullptr;
    if (api().git_patch_from_diff(&patch_raw, diff.get(), i) < 0) return git_err();
    // Without a patch the entry is still kept, with added and removed as FileStat sets them.
    if (patch_raw != nullptr) {
      Patch patch(patch_raw);
      std::size_t added = 0;
      std::size_t removed = 0;
      if (api().git_patch_line_stats(nullptr, &added, &removed, patch.get()) < 0) return git_err();
      // Clamped instead of wrapping: 5,000,000,000 added lines read as 4,294,967,295.
      stat.added = static_cast<std::uint32_t>(std::min<std::size_t>(added, UINT32_MAX));
      stat.removed = static_cast<std::uint32_t>(std::min<std::size_t>(removed, UINT32_MAX));
    }
    out.push_back(std::move(stat));
  }
  // Byte order, so "B.txt" sorts before "a.txt".
  std::sort(out.begin(), out.end(), [](const FileStat& a, const FileStat& b) { return a.path < b.path; });
  return out;
}

// head_missing is set true whenever pushing HEAD fails, which includes a repository without
// commits. Failing to create the walk leaves it false.
Result<Revwalk> head_walk(git_repository* repo, bool* head_missing) {
  if (head_missing != nullptr) *head_missing = false;
  git_revwalk* raw = nullptr;
  if (api().git_revwalk_new(&raw, repo) < 0) return git_err();
  Revwalk walk(raw);
  if (api().git_revwalk_push_head(walk.get()) < 0) {
    if (head_missing != nullptr) *head_missing = true;
    return git_err();
  }
  return walk;
}

Result<std::optional<Commit>> next_commit(git_repository* repo, git_revwalk* walk) {
  git_oid id;
  const int rc = api().git_revwalk_next(&id, walk);
  // The end of the walk is an empty optional, kept apart from an error.
  if (rc == GIT_ITEROVER) return std::optional<Commit>();
  if (rc < 0) return git_err();
  git_commit* raw = nullptr;
  if (api().git_commit_lookup(&raw, repo, &id) < 0) return git_err();
  return std::optional<Commit>(Commit(raw));
}

// Parses the revision by git's rules (an id prefix, "HEAD~1"), then peels it, for example a tag to
// its commit when type is GIT_OBJECT_COMMIT.
Result<Object> resolve_peeled(git_repository* repo, const std::string& revision, git_object_t type) {
  git_object* raw = nullptr;
  if (api().git_revparse_single(&raw, repo, revision.c_str()) < 0) return git_err();
  Object obj(raw);
  git_object* peeled = nullptr;
  if (api().git_object_peel(&peeled, obj.get(), type) < 0) return git_err();
  return Object(peeled);
}

Result<std::optional<Object>> tree_path_peeled(git_repository* repo, const git_tree* tree,
                                               const std::string& path, git_object_t type) {
  git_tree_entry* entry_raw = nullptr;
  // A path absent from the tree is an empty optional, not an error; its message is cleared.
  if (api().git_tree_entry_bypath(&entry_raw, tree, path.c_str()) < 0) {
    api().git_error_clear();
    return std::optional<Object>();
  }
  TreeEntry entry(entry_raw);
  git_object* raw = nullptr;
  if (api().git_tree_entry_to_object(&raw, repo, entry.get()) < 0) return git_err();
  Object obj(raw);
  git_object* peeled = nullptr;
  if (api().git_object_peel(&peeled, obj.get(), type) < 0) return git_err();
  return std::optional<Object>(Object(peeled));
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // Uses stat, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string summary_of(const git_commit* commit) {
  const char* s = api().git_commit_summary(const_cast<git_commit*>(commit));
  if (s == nullptr) {
    api().git_error_clear();
    return {};
  }
  std::string_view v(s);
  // Empty when libgit2 gives no summary or the summary is not valid UTF-8.
  return text::is_valid_utf8(v) ? std::string(v) : std::string();
}

}  // namespace quillmark::git
