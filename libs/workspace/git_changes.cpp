// Read-only descriptions of what changed: the last agent change with its bounded
// diff text, the changed files of the working folder, and the names of a folder
// of the first commit.
#include "base/text.hpp"
#include "workspace/git_internal.hpp"

namespace quillmark::git {

namespace {

// Only the 8 newest commits from HEAD are searched for an agent change.
constexpr std::size_t kAgentWalkLimit = 8;
// Both limits count characters (`text::char_count`), not bytes: 2500 for one file's body and 7000
// for the whole text.
constexpr std::size_t kFileTextLimit = 2500;
constexpr std::size_t kDiffTextLimit = 7000;
constexpr std::string_view kMoreInFile = "\n\u2026 (more changes in this file)\n";
constexpr std::string_view kMoreFiles = "\u2026 (more files changed)\n";
constexpr std::string_view kRevertOpen = "Revert \"";

// A summary of the form Revert "Revert "...Agent: x..."" peeled down to the
// agent subject: how many revert layers wrap it. None when the core is not an
// agent subject or the summary is no revert.
struct RevertLayers {
  int depth = 0;
  std::string_view core;
};
// Trace: `Revert "Revert "Agent: fix""` peels to `Revert "Agent: fix"` (depth 1), then to `Agent:
// fix` (depth 2). The size test keeps the substring length non-negative, since at least the
// opening text plus one closing quote must be present.
std::optional<RevertLayers> agent_revert_layers(std::string_view summary) {
  RevertLayers out{0, summary};
  while (out.core.size() > kRevertOpen.size() && out.core.starts_with(kRevertOpen) && out.core.back() == '"') {
    out.core = out.core.substr(kRevertOpen.size(), out.core.size() - kRevertOpen.size() - 1);
    ++out.depth;
    if (out.core.starts_with(kAgentPrefix)) break;
  }
  if (out.depth == 0 || !out.core.starts_with(kAgentPrefix)) return std::nullopt;
  return out;
}

// Adapts `collect_diff_line` to libgit2's print callback, with the `DiffGroups` passed as the
// payload; it always returns 0, so printing is never stopped.
int print_line(const git_diff_delta* delta, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  return collect_diff_line(*static_cast<DiffGroups*>(payload), delta, line);
}

// The diff text of one commit against its first parent (one line of context).
Result<std::string> commit_diff_text(git_repository* repo, const git_commit* commit) {
  // `first` is the commit's tree and `second` is its first parent's tree, if any. A root commit
  // passes a null old tree, so all of its files show as added.
  auto trees = commit_trees(commit);
  if (!trees) return err(std::move(trees).error());
  git_diff_options opts;
  api().git_diff_options_init(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.context_lines = 1;
  git_diff* raw = nullptr;
  if (api().git_diff_tree_to_tree(&raw, repo, trees->second ? trees->second->get() : nullptr, trees->first.get(),
                            &opts) < 0) {
    return git_err();
  }
  Diff diff(raw);
  DiffGroups groups;
  if (api().git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, print_line, &groups) < 0) return git_err();
  return diff_text(groups);
}

}  // namespace

// Lines arrive file by file, so a new group starts whenever the path differs from the last
// group's. Program records under `.quillmark/` and every locale except `locales/en.default*` are
// dropped, and no group is created for them.
int collect_diff_line(DiffGroups& groups, const git_diff_delta* delta, const git_diff_line* line) {
  const char* raw_path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
  std::string path = raw_path != nullptr ? text::sanitize_utf8(raw_path) : std::string();
  if (path.starts_with(".quillmark/")) return 0;
  if (path.starts_with("locales/") && !path.starts_with("locales/en.default")) return 0;
  if (groups.empty() || groups.back().first != path) groups.emplace_back(std::move(path), std::string());
  std::string& out = groups.back().second;
  const std::string content = text::sanitize_utf8(std::string_view(line->content, line->content_len));
  switch (line->origin) {
    case GIT_DIFF_LINE_ADDITION:
    case GIT_DIFF_LINE_DELETION:
      // Additions and deletions keep their origin character (`+` or `-`) as prefix; the default
      // case gives context lines a leading space, as in a patch.
      out += line->origin;
      out += content;
      break;
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY:
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      out += content;
      break;
    // libgit2's file header is dropped because `diff_text` writes its own `--- <path>` line.
    case GIT_DIFF_LINE_FILE_HDR:
      break;
    default:
      out += ' ';
      out += content;
      break;
  }
  return 0;
}

// Each file's section is all or nothing. A 3000-character body is cut to 2500 characters plus
// `kMoreInFile`. If adding a section would push the running count past 7000, `kMoreFiles` replaces
// it and all later files. That marker is not counted.
std::string diff_text(const DiffGroups& groups) {
  std::string out;
  std::size_t out_chars = 0;
  for (const auto& [path, body] : groups) {
    std::string section = "--- " + path + "\n";
    if (text::char_count(body) > kFileTextLimit) {
      section += text::take_chars(body, kFileTextLimit);
      section += kMoreInFile;
    } else {
      section += body;
    }
    const std::size_t section_chars = text::char_count(section);
    if (out_chars + section_chars > kDiffTextLimit) {
      out += kMoreFiles;
      break;
    }
    out += section;
    out_chars += section_chars;
  }
  return out;
}

Result<std::optional<AgentChange>> last_agent_change_job(const Path& folder) {
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  auto walk = head_walk(r);
  if (!walk) return err(std::move(walk).error());

  // The loop ends early when the history holds fewer commits than the limit.
  for (std::size_t seen = 0; seen < kAgentWalkLimit; ++seen) {
    auto next = next_commit(r, walk->get());
    if (!next) return err(std::move(next).error());
    if (!next->has_value()) break;
    const Commit& commit = **next;
    const std::string summary = summary_of(commit.get());

    if (auto layers = agent_revert_layers(summary)) {
      // An odd number of revert layers means the agent's change is currently undone; an even
      // number means it was re-applied.
      if (layers->depth % 2 == 1) {
        // The merchant undid the agent's change.
        std::string_view subject = layers->core;
        while (subject.starts_with(kAgentPrefix)) subject.remove_prefix(kAgentPrefix.size());
        // Every leading "Agent: " is stripped here, and the diff is left empty because the change
        // is not in effect.
        return std::optional<AgentChange>(AgentChange{std::string(subject), {}, true});
      }
      // An undo that was itself undone: the agent's change is in effect again,
      // and this commit re-applies exactly its diff.
      auto diff = commit_diff_text(r, commit.get());
      if (!diff) return err(std::move(diff).error());
      // Only one prefix is stripped here, unlike the undone case above.
      return std::optional<AgentChange>(
          AgentChange{std::string(layers->core.substr(kAgentPrefix.size())), std::move(*diff), false});
    }
    // A plain agent commit. Any other commit is skipped and the walk goes on.
    if (std::string_view(summary).starts_with(kAgentPrefix)) {
      auto diff = commit_diff_text(r, commit.get());
      if (!diff) return err(std::move(diff).error());
      return std::optional<AgentChange>(AgentChange{summary.substr(kAgentPrefix.size()), std::move(*diff), false});
    }
  }
  // No agent commit was found among the commits walked.
  return std::optional<AgentChange>();
}

Result<ChangedFiles> changed_files_job(const Path& folder) {
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  const char* workdir = api().git_repository_workdir(r);
  // A repository without a working folder (a bare one) is refused.
  if (workdir == nullptr) return err(std::string(kNotWorkingFolder));
  // The files that cannot be read are left out: the tracked ones are taken
  // out of the repository's index in memory (never written), which the walk
  // then uses as it is.
  git_index* index_raw = nullptr;
  if (api().git_repository_index(&index_raw, r) < 0) return git_err();
  Index index(index_raw);
  UnreadableEntries unreadable;
  if (auto taken = unreadable.take_out(index.get(), workdir); !taken) return err(std::move(taken).error());

  git_status_options opts;
  api().git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Recursing into untracked folders lists each new file by its own path, not its folder.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS | GIT_STATUS_OPT_NO_REFRESH;
  git_status_list* list_raw = nullptr;
  if (api().git_status_list_new(&list_raw, r, &opts) < 0) return git_err();
  StatusList list(list_raw);

  ChangedFiles out;
  const std::size_t count = api().git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = api().git_status_byindex(list.get(), i);
    if (entry == nullptr) break;
    // A staged change is preferred over an unstaged one. The key is the old side's path, taken
    // from whichever delta is used.
    const git_diff_delta* delta = entry->head_to_index != nullptr ? entry->head_to_index : entry->index_to_workdir;
    if (delta == nullptr || delta->old_file.path == nullptr) continue;
    std::string path = delta->old_file.path;
    // Non-UTF-8 paths and the unreadable entries taken out above never appear in the result.
    if (!text::is_valid_utf8(path) || unreadable.holds(path)) continue;
    std::optional<std::string> blob;
    // libgit2 gives the working folder with a trailing "/", so the two parts join directly.
    const std::string full = std::string(workdir) + path;
    // A deleted path, or one that is no longer a regular file, keeps an empty blob id.
    if (is_regular_file(full)) {
      git_oid oid;
      if (api().git_odb_hashfile(&oid, full.c_str(), GIT_OBJECT_BLOB) < 0) {
        // A new file that cannot be read.
        api().git_error_clear();
        continue;
      }
      blob = hex(oid);
    }
    // If a path comes up twice, the later entry's blob id replaces the earlier one.
    out.insert_or_assign(std::move(path), std::move(blob));
  }
  return out;
}

Result<std::vector<std::string>> root_tree_names_job(const Path& folder, const std::string& subfolder) {
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  auto walk = head_walk(r);
  if (!walk) return err(std::move(walk).error());

  // The walk from HEAD runs to its end; when the history has several parentless commits, the one
  // met last wins.
  Commit root;  // the last commit without parents met in the walk
  while (true) {
    auto next = next_commit(r, walk->get());
    if (!next) return err(std::move(next).error());
    if (!next->has_value()) break;
    if (api().git_commit_parentcount(next->value().get()) == 0) root = std::move(next->value());
  }
  if (!root) return err(std::string(kNoCommitsYet));

  git_tree* tree_raw = nullptr;
  if (api().git_commit_tree(&tree_raw, root.get()) < 0) return git_err();
  Tree tree(tree_raw);
  std::vector<std::string> names;
  auto sub_obj = tree_path_peeled(r, tree.get(), subfolder, GIT_OBJECT_TREE);
  if (!sub_obj) return err(std::move(sub_obj).error());
  // A subfolder missing from the first commit's tree gives an empty list, not an error.
  if (!sub_obj->has_value()) return names;
  const auto* sub = reinterpret_cast<const git_tree*>((*sub_obj)->get());
  const std::size_t count = api().git_tree_entrycount(sub);
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = api().git_tree_entry_name(api().git_tree_entry_byindex(sub, i));
    // Entries with no name or with a non-UTF-8 name are skipped.
    if (name != nullptr && text::is_valid_utf8(name)) names.emplace_back(name);
  }
  return names;
}

}  // namespace quillmark::git
