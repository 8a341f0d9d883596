// History (newest first, with the undone mark) and undo by a revert commit.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text.hpp"
#include "workspace/git_internal.hpp"
#include "workspace/notes.hpp"

namespace quillmark::git {

namespace {

constexpr std::string_view kRevertsMarker = "This reverts commit ";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The hexadecimal run after the first "This reverts commit " of a message
// (empty when there is none).
std::string reverted_id(std::string_view message) {
  const std::size_t at = message.find(kRevertsMarker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = message.substr(at + kRevertsMarker.size());
  const std::size_t next = rest.find(kRevertsMarker);
  if (next != std::string_view::npos) rest = rest.substr(0, next);
  std::size_t n = 0;
  while (n < rest.size() && is_hex(rest[n])) ++n;
  return std::string(rest.substr(0, n));
}

// One conflicted path of a revert's index. In a revert the common ancestor is
// the undone commit, "ours" is HEAD and "theirs" is the undone commit's parent.
struct Conflict {
  std::string path;
  std::optional<git_index_entry> undone, head, parent;  // each none when the side has no file
};

bool is_record(std::string_view path) { return std::find(kProgramRecords.begin(), kProgramRecords.end(), path) != kProgramRecords.end(); }

bool is_file_mode(std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// The index's conflicts, or none when one of them lies outside the records
// (or is a record moved to or from another path).
Result<std::optional<std::vector<Conflict>>> record_conflicts(git_index* index) {
  git_index_conflict_iterator* raw = nullptr;
  if (api().git_index_conflict_iterator_new(&raw, index) < 0) return git_err();
  Handle<git_index_conflict_iterator, &Api::git_index_conflict_iterator_free> it(raw);
  std::vector<Conflict> out;
  for (;;) {
    const git_index_entry* sides[3] = {nullptr, nullptr, nullptr};
    const int got = api().git_index_conflict_next(&sides[0], &sides[1], &sides[2], it.get());
    if (got == GIT_ITEROVER) break;
    if (got < 0) return git_err();
    Conflict conflict;
    for (const git_index_entry* side : sides) {
      if (side == nullptr) continue;
      if (!is_record(side->path) || (!conflict.path.empty() && conflict.path != side->path))
        return std::optional<std::vector<Conflict>>{};
      conflict.path = side->path;
    }
    // The entries' paths belong to the index; only the path above is kept.
    for (auto [side, kept] : {std::pair{sides[0], &conflict.undone}, {sides[1], &conflict.head}, {sides[2], &conflict.parent}}) {
      if (side == nullptr) continue;
      *kept = *side;
      (*kept)->path = nullptr;
    }
    out.push_back(std::move(conflict));
  }
  return std::optional<std::vector<Conflict>>(std::move(out));
}

// The notes file of one side of a revert.
struct NotesSide {
  bool file = false;      // the side has a notes file
  bool readable = false;  // ... that is a regular file holding a list of notes
  std::vector<notes::Note> notes;
};

Result<NotesSide> notes_of(git_repository* repo, const std::optional<git_index_entry>& side) {
  if (!side) return NotesSide{};
  NotesSide out;
  out.file = true;
  if (!is_file_mode(side->mode)) return out;
  git_blob* raw = nullptr;
  if (api().git_blob_lookup(&raw, repo, &side->id) < 0) return git_err();
  Blob blob(raw);
  const std::string_view text(static_cast<const char*>(api().git_blob_rawcontent(blob.get())),
                              static_cast<std::size_t>(api().git_blob_rawsize(blob.get())));
  auto list = notes::from_text(text);
  if (!list) return out;
  out.readable = true;
  out.notes = std::move(*list);
  return out;
}

// The notes file once the undone commit's notes are taken out of HEAD's:
// none when it stays as HEAD has it (HEAD's file is no list of notes, so there
// is nothing to take them out of). An older side whose file is no list of
// notes (a hand edit) counts as no notes: the undone commit's notes still go.
Result<std::optional<std::string>> undone_notes(git_repository* repo, const Conflict& conflict) {
  auto now = notes_of(repo, conflict.head);
  if (!now) return err(std::move(now).error());
  if (now->file && !now->readable) return std::optional<std::string>{};
  auto before = notes_of(repo, conflict.parent);
  if (!before) return err(std::move(before).error());
  auto after = notes_of(repo, conflict.undone);
  if (!after) return err(std::move(after).error());
  std::vector<notes::Note> merged = notes::undo_change(before->notes, after->notes, now->notes);
  if (merged.empty() && !now->file) return std::optional<std::string>{};
  return std::optional<std::string>(notes::to_text(merged));
}

// Resolves a revert whose conflicts all lie in the records; false (and the
// index left as it is) when a conflict lies anywhere else.
Result<bool> resolve_record_conflicts(git_repository* repo, git_index* index) {
  auto conflicts = record_conflicts(index);
  if (!conflicts) return err(std::move(conflicts).error());
  if (!*conflicts) return false;
  for (const Conflict& conflict : **conflicts) {
    std::optional<git_index_entry> result = conflict.head;
    if (conflict.path == kNotesRecord) {
      auto merged = undone_notes(repo, conflict);
      if (!merged) return err(std::move(merged).error());
      if (*merged) {
        git_index_entry entry{};
        entry.mode = GIT_FILEMODE_BLOB;
        if (api().git_blob_create_from_buffer(&entry.id, repo, (*merged)->data(), (*merged)->size()) < 0) return git_err();
        result = entry;
      }
    }
    if (api().git_index_conflict_remove(index, conflict.path.c_str()) < 0) return git_err();
    if (!result) continue;
    result->path = conflict.path.c_str();
    result->flags = 0;
    result->flags_extended = 0;
    if (api().git_index_add(index, &*result) < 0) return git_err();
  }
  return true;
}

}  // namespace

Result<std::vector<LogEntry>> log_job(const Path& folder, std::size_t limit) {
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  std::vector<LogEntry> out;
  bool head_missing = false;
  auto walk = head_walk(r, &head_missing);
  if (!walk) {
    // Only a repository without commits has an empty history: a HEAD that
    // names a missing object is git's error.
    if (!head_missing || api().git_repository_head_unborn(r) != 1) return err(std::move(walk).error());
    api().git_error_clear();
    return out;
  }
  if (limit == 0) return out;

  std::unordered_set<std::string> reverted;
  while (out.size() < limit) {
    auto next = next_commit(r, walk->get());
    if (!next) return err(std::move(next).error());
    if (!next->has_value()) break;
    const Commit& commit = **next;
    const char* message = api().git_commit_message(commit.get());
    std::string_view text_view = message != nullptr ? std::string_view(message) : std::string_view();
    if (!text::is_valid_utf8(text_view)) text_view = {};
    if (std::string run = reverted_id(text_view); !run.empty()) reverted.insert(std::move(run));

    auto trees = commit_trees(commit.get());
    if (!trees) return err(std::move(trees).error());
    git_diff* diff_raw = nullptr;
    if (api().git_diff_tree_to_tree(&diff_raw, r, trees->second ? trees->second->get() : nullptr,
                              trees->first.get(), nullptr) < 0) {
      return git_err();
    }
    Diff diff(diff_raw);

    LogEntry entry;
    const std::string full = hex(*api().git_commit_id(commit.get()));
    entry.sha = short_id(full);
    entry.subject = summary_of(commit.get());
    entry.at = static_cast<std::int64_t>(api().git_commit_time(commit.get()));
    entry.files = static_cast<std::uint32_t>(api().git_diff_num_deltas(diff.get()));
    entry.undone = reverted.count(full) > 0;
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::string> revert_job(const Path& folder, const std::string& commit_id) {
  // Callers check the id first; a revision expression (a branch name,
  // "HEAD~1", ...) is never resolved here either.
  if (!is_commit_id(commit_id)) return err("invalid commit id " + commit_id);
  auto writing = writer_lock(folder);
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  if (auto usable = refuse_unusable_names(r); !usable) return err(std::move(usable).error());
  if (auto idle = refuse_unfinished_git_work(r); !idle) return err(std::move(idle).error());
  if (auto cleared = clear_leftovers(folder, r, writing); !cleared) return err(std::move(cleared).error());

  auto target_obj = resolve_peeled(r, commit_id, GIT_OBJECT_COMMIT);
  if (!target_obj) return err(std::move(target_obj).error());
  auto* target = reinterpret_cast<git_commit*>(target_obj->get());

  auto head = head_commit_of(r);
  if (!head) return err(std::string(kNothingToUndo));

  git_merge_options merge_opts;
  api().git_merge_options_init(&merge_opts, GIT_MERGE_OPTIONS_VERSION);
  git_index* reverted_raw = nullptr;
  if (api().git_revert_commit(&reverted_raw, r, target, head->get(), 0, &merge_opts) < 0) return git_err();
  Index reverted(reverted_raw);
  if (api().git_index_has_conflicts(reverted.get())) {
    auto resolved = resolve_record_conflicts(r, reverted.get());
    if (!resolved) return err(std::move(resolved).error());
    if (!*resolved || api().git_index_has_conflicts(reverted.get())) return err(std::string(kRevertConflict));
  }

  git_oid tree_id;
  if (api().git_index_write_tree_to(&tree_id, reverted.get(), r) < 0) return git_err();
  git_tree* tree_raw = nullptr;
  if (api().git_tree_lookup(&tree_raw, r, &tree_id) < 0) return git_err();
  Tree tree(tree_raw);

  // Safe checkout of the paths the undo changes (a file whose working copy
  // differs from HEAD stops it before anything is written). Only those are
  // looked at: a walk of the whole working folder would stop at a folder the
  // program may not list, though the undo writes nothing there.
  git_tree* head_tree_raw = nullptr;
  if (api().git_commit_tree(&head_tree_raw, head->get()) < 0) return git_err();
  Tree head_tree(head_tree_raw);
  git_diff* diff_raw = nullptr;
  if (api().git_diff_tree_to_tree(&diff_raw, r, head_tree.get(), tree.get(), nullptr) < 0) return git_err();
  Diff diff(diff_raw);
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < api().git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = api().git_diff_get_delta(diff.get(), i);
    for (const char* path : {delta->old_file.path, delta->new_file.path})
      if (path != nullptr && (changed.empty() || changed.back() != path)) changed.emplace_back(path);
  }
  if (!changed.empty()) {
    std::vector<char*> paths;
    for (std::string& path : changed) paths.push_back(path.data());
    git_checkout_options checkout;
    api().git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
    checkout.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    checkout.paths = git_strarray{paths.data(), paths.size()};
    if (api().git_checkout_tree(r, reinterpret_cast<const git_object*>(tree.get()), &checkout) < 0) return git_err();
  }

  auto sig = signature(r);
  if (!sig) return err(std::move(sig).error());
  const std::string message = revert_message(summary_of(target), hex(*api().git_commit_id(target)));
  auto id = make_commit(r, sig->get(), message, tree.get(), head->get());
  if (!id) return err(std::move(id).error());

  git_index* index_raw = nullptr;
  if (api().git_repository_index(&index_raw, r) < 0) return git_err();
  Index index(index_raw);
  if (api().git_index_read_tree(index.get(), tree.get()) < 0) return git_err();
  if (api().git_index_write(index.get()) < 0) return git_err();
  return short_id(hex(*id));
}

}  // namespace quillmark::git
