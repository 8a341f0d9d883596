// History (newest first, with the undone mark) and undo by a revert commit.
#include <unordered_set>

#include "base/text.hpp"
#include "workspace/git_internal.hpp"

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

}  // namespace

Result<std::vector<LogEntry>> log_job(const Path& folder, std::size_t limit) {
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  std::vector<LogEntry> out;
  bool head_missing = false;
  auto walk = head_walk(r, &head_missing);
  if (!walk) {
    if (!head_missing) return err(std::move(walk).error());
    git_error_clear();
    return out;
  }
  if (limit == 0) return out;

  std::unordered_set<std::string> reverted;
  while (out.size() < limit) {
    auto next = next_commit(r, walk->get());
    if (!next) return err(std::move(next).error());
    if (!next->has_value()) break;
    const Commit& commit = **next;
    const char* message = git_commit_message(commit.get());
    std::string_view text_view = message != nullptr ? std::string_view(message) : std::string_view();
    if (!text::is_valid_utf8(text_view)) text_view = {};
    if (std::string run = reverted_id(text_view); !run.empty()) reverted.insert(std::move(run));

    auto trees = commit_trees(commit.get());
    if (!trees) return err(std::move(trees).error());
    git_diff* diff_raw = nullptr;
    if (git_diff_tree_to_tree(&diff_raw, r, trees->second ? trees->second->get() : nullptr,
                              trees->first.get(), nullptr) < 0) {
      return git_err();
    }
    Diff diff(diff_raw);

    LogEntry entry;
    const std::string full = hex(*git_commit_id(commit.get()));
    entry.sha = short_id(full);
    entry.subject = summary_of(commit.get());
    entry.at = static_cast<std::int64_t>(git_commit_time(commit.get()));
    entry.files = static_cast<std::uint32_t>(git_diff_num_deltas(diff.get()));
    entry.undone = reverted.count(full) > 0;
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::string> revert_job(const Path& folder, const std::string& commit_id) {
  // Callers check the id first; a revision expression (a branch name,
  // "HEAD~1", ...) is never resolved here either.
  if (!is_commit_id(commit_id)) return err("invalid commit id " + commit_id);
  const auto writing = writer_lock(folder);
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  if (auto cleared = clear_leftovers(folder, r); !cleared) return err(std::move(cleared).error());

  auto target_obj = resolve_peeled(r, commit_id, GIT_OBJECT_COMMIT);
  if (!target_obj) return err(std::move(target_obj).error());
  auto* target = reinterpret_cast<git_commit*>(target_obj->get());

  auto head = head_commit_of(r);
  if (!head) return err(std::string(kNothingToUndo));

  git_merge_options merge_opts;
  git_merge_options_init(&merge_opts, GIT_MERGE_OPTIONS_VERSION);
  git_index* reverted_raw = nullptr;
  if (git_revert_commit(&reverted_raw, r, target, head->get(), 0, &merge_opts) < 0) return git_err();
  Index reverted(reverted_raw);
  if (git_index_has_conflicts(reverted.get())) return err(std::string(kRevertConflict));

  git_oid tree_id;
  if (git_index_write_tree_to(&tree_id, reverted.get(), r) < 0) return git_err();
  git_tree* tree_raw = nullptr;
  if (git_tree_lookup(&tree_raw, r, &tree_id) < 0) return git_err();
  Tree tree(tree_raw);

  // Safe checkout: a file whose working copy differs from HEAD stops it
  // before anything is written.
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  checkout.checkout_strategy = GIT_CHECKOUT_SAFE;
  if (git_checkout_tree(r, reinterpret_cast<const git_object*>(tree.get()), &checkout) < 0) return git_err();

  auto sig = signature(r);
  if (!sig) return err(std::move(sig).error());
  const std::string message = revert_message(summary_of(target), hex(*git_commit_id(target)));
  auto id = make_commit(r, sig->get(), message, tree.get(), head->get());
  if (!id) return err(std::move(id).error());

  git_index* index_raw = nullptr;
  if (git_repository_index(&index_raw, r) < 0) return git_err();
  Index index(index_raw);
  if (git_index_read_tree(index.get(), tree.get()) < 0) return git_err();
  if (git_index_write(index.get()) < 0) return git_err();
  return short_id(hex(*id));
}

}  // namespace quillmark::git
