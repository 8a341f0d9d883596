// The refusal of a write while git itself is in the middle of something in the
// project: an operation it stopped (a merge, rebase, cherry-pick, revert,
// `git am` or bisect), conflicts it left in the index, or a sparse checkout.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "workspace/git_internal.hpp"

namespace quillmark::git {

namespace {

constexpr std::string_view kSparseCheckoutRefusal =
    "This project is a sparse checkout, which Quillmark can't save changes in: run `git sparse-checkout disable`, "
    "then try again.";

// The sentence for an operation git stopped in the middle of, with the way to
// finish or stop it; none when git does nothing a commit would break into.
// `conflicts` tells whether the index holds conflicts: git also stops with
// none (a rebase at a commit to edit, a merge made with --no-commit), and the
// way out then has nothing to resolve.
std::optional<std::string> unfinished_operation(int state, bool conflicts) {
  std::string what;
  std::string way_out;
  // An operation git stopped and goes on with `command`. With no conflicts,
  // `git am` stopped at a patch it could not apply, which is then applied by
  // hand; the others stopped where they were asked to.
  const auto stopped = [&](std::string_view name, std::string_view command, bool patches = false) {
    what = name;
    const char* first = conflicts ? "resolve the conflicts, `git add` each file and run `"
                        : patches ? "apply the patch it stopped at, `git add` each file and run `"
                                  : "`";
    way_out = "finish it with git (" + std::string(first) + std::string(command) + " --continue`) or stop it with `" +
              std::string(command) + " --abort`";
  };
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE:
      return std::nullopt;
    case GIT_REPOSITORY_STATE_MERGE:
      what = "a merge";
      way_out = std::string("finish it with git (") + (conflicts ? "resolve the conflicts and commit" : "`git commit`") +
                ") or stop it with `git merge --abort`";
      break;
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE:
      stopped("a rebase", "git rebase");
      break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      stopped("a cherry-pick", "git cherry-pick");
      break;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      stopped("a revert", "git revert");
      break;
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX:
      stopped("applying patches (`git am`)", "git am", true);
      break;
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE:
      // A .git/rebase-apply folder that says neither.
      what = "a rebase or `git am`";
      way_out =
          "finish it with git (`git rebase --continue` or `git am --continue`) or stop it with `git rebase --abort` "
          "or `git am --abort`";
      break;
    case GIT_REPOSITORY_STATE_BISECT:
      what = "a bisect";
      way_out = "end it with `git bisect reset`";
      break;
    default:
      what = "an operation of its own";
      way_out = "finish or stop it with git (`git status` says which)";
      break;
  }
  return "git is in the middle of " + what +
         " in this project, so no change can be saved until it is finished: " + way_out + ", then try again.";
}

// A boolean setting of `config`; none when it is not set or not a boolean.
std::optional<bool> bool_setting(git_config* config, const char* name) {
  int value = 0;
  if (api().git_config_get_bool(&value, config, name) < 0) {
    api().git_error_clear();
    return std::nullopt;
  }
  return value != 0;
}

// True when core.sparseCheckout is on: libgit2 reads every file outside the
// sparse set as deleted, so adding all would stage their deletion. git writes
// the setting into the working folder's own configuration (config.worktree,
// read when extensions.worktreeConfig is on), which this libgit2 does not
// read, so that file is read first, as git does. A configuration that cannot
// be read counts as no sparse checkout.
bool sparse_checkout(git_repository* repo) {
  git_config* raw = nullptr;
  if (api().git_repository_config(&raw, repo) < 0) {
    api().git_error_clear();
    return false;
  }
  Config config(raw);
  if (bool_setting(config.get(), "extensions.worktreeConfig").value_or(false)) {
    const Path own = Path(api().git_repository_path(repo)) / "config.worktree";
    git_config* worktree_raw = nullptr;
    std::error_code ec;
    if (std::filesystem::is_regular_file(own, ec) && api().git_config_open_ondisk(&worktree_raw, own.c_str()) == 0) {
      Config worktree(worktree_raw);
      if (auto on = bool_setting(worktree.get(), "core.sparseCheckout")) return *on;
    }
    api().git_error_clear();
  }
  return bool_setting(config.get(), "core.sparseCheckout").value_or(false);
}

// The paths of the index's conflicts, in index order.
Result<std::vector<std::string>> conflicted_paths(git_index* index) {
  git_index_conflict_iterator* raw = nullptr;
  if (api().git_index_conflict_iterator_new(&raw, index) < 0) return git_err();
  Handle<git_index_conflict_iterator, &Api::git_index_conflict_iterator_free> it(raw);
  std::vector<std::string> paths;
  for (;;) {
    const git_index_entry* sides[3] = {nullptr, nullptr, nullptr};
    const int got = api().git_index_conflict_next(&sides[0], &sides[1], &sides[2], it.get());
    if (got == GIT_ITEROVER) break;
    if (got < 0) return git_err();
    const auto side = std::find_if(std::begin(sides), std::end(sides), [](const git_index_entry* e) { return e != nullptr; });
    if (side == std::end(sides)) continue;
    std::string path = text::sanitize_utf8((*side)->path);
    if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
  }
  return paths;
}

// "<path>, ... still have conflicts git left unresolved, ...": the first few
// paths named, the rest counted.
std::string conflicts_refusal(const std::vector<std::string>& paths) {
  constexpr std::size_t kNamed = 5;
  std::string names;
  for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) names += (i == 0 ? "" : ", ") + paths[i];
  if (paths.size() > kNamed) names += " and " + std::to_string(paths.size() - kNamed) + " more files";
  const bool one = paths.size() == 1;
  return names + (one ? " still has" : " still have") +
         " conflicts git left unresolved, so no change can be saved: resolve them and `git add` " +
         (one ? "the file" : "each file") + ", then try again.";
}

}  // namespace

Status refuse_unfinished_git_work(git_repository* repo) {
  // The index on disk, as git left it (not an index made in memory).
  git_index* raw = nullptr;
  if (api().git_repository_index(&raw, repo) < 0) return git_err();
  Index index(raw);
  const bool conflicts = api().git_index_has_conflicts(index.get()) != 0;
  if (auto doing = unfinished_operation(api().git_repository_state(repo), conflicts)) return err(std::move(*doing));
  if (sparse_checkout(repo)) return err(std::string(kSparseCheckoutRefusal));
  if (!conflicts) return {};
  auto paths = conflicted_paths(index.get());
  if (!paths) return err(std::move(paths).error());
  return err(conflicts_refusal(*paths));
}

}  // namespace quillmark::git
