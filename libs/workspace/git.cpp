// Repository jobs that make commits or read one fact: init, commit of all
// changes, checkpoint commit of given paths, HEAD's short id, file at a commit.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "workspace/git_internal.hpp"

namespace quillmark::git {

namespace {

// True when a folder on the way to `path` is a symbolic link. Such a path is
// not a file of the working folder (git itself refuses it): adding it would
// copy a file from wherever the link points into the project's history.
bool beyond_symlink(const std::string& workdir, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st {};
    if (::lstat((workdir + path.substr(0, slash)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

// What the index's add-all leaves out: a folder that holds a repository of
// its own (libgit2 reports it as "folder/"; adding it fails the whole commit
// with "invalid path"), the paths libgit2 refused to add, and the files that
// cannot be read (unreadable_file). The path offered last is kept, so that a
// refusal can be pinned on it.
struct AddAllSkips {
  const char* workdir = nullptr;  // none: a repository without a working folder
  std::set<std::string> refused;
  std::map<std::string, UnsavedFile> unreadable;
  std::string last;
};

int skip_when_adding(const char* path, const char*, void* payload) {
  auto* skips = static_cast<AddAllSkips*>(payload);
  const std::size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == '/') return 1;
  skips->last.assign(path, n);
  if (skips->refused.contains(skips->last) || skips->unreadable.contains(skips->last)) return 1;
  if (skips->workdir == nullptr) return 0;
  auto file = unreadable_file(skips->workdir, skips->last);
  if (!file) return 0;
  skips->unreadable.emplace(skips->last, std::move(*file));
  return 1;
}

// Adds every file of the working folder that matches `spec`, then updates
// every index entry that matches it (modified files read again, deleted ones
// removed). A file libgit2 refuses (its message names it) is left out of both
// and they run again from the index on disk, so one such file never stops the
// rest from being saved: an untracked one stays out, a tracked one keeps the
// content the index has (a tracked ".gitmodules" turned into a link, say). A
// file that cannot be read is left out the same way: the tracked ones are
// taken out of the index first (`aside`, put back by the caller), since both
// walks would read them.
Status stage_all_it_can(git_index* index, const git_strarray& spec, AddAllSkips& skips, UnreadableEntries& aside) {
  while (true) {
    if (skips.workdir != nullptr) {
      if (auto taken = aside.take_out(index, skips.workdir); !taken) return taken;
      for (const UnsavedFile& file : aside.files()) skips.unreadable.emplace(file.path, file);
    }
    skips.last.clear();
    int done = api().git_index_add_all(index, &spec, GIT_INDEX_ADD_DEFAULT, skip_when_adding, &skips);
    if (done >= 0) {
      skips.last.clear();
      done = api().git_index_update_all(index, &spec, skip_when_adding, &skips);
    }
    if (done >= 0) return {};
    const std::string message = last_error();
    if (skips.last.empty() || skips.refused.contains(skips.last) ||
        message.find(skips.last) == std::string::npos)
      return err(message);
    skips.refused.insert(skips.last);
    if (api().git_index_read(index, 1) < 0) return git_err();
  }
}

Result<Index> repo_index(git_repository* repo) {
  git_index* raw = nullptr;
  if (api().git_repository_index(&raw, repo) < 0) return git_err();
  return Index(raw);
}

Result<Tree> lookup_tree(git_repository* repo, const git_oid& id) {
  git_tree* raw = nullptr;
  if (api().git_tree_lookup(&raw, repo, &id) < 0) return git_err();
  return Tree(raw);
}

// Writes the index to disk and as a tree; returns the tree.
Result<Tree> write_index_tree(git_repository* repo, git_index* index) {
  if (api().git_index_write(index) < 0) return git_err();
  git_oid tree_id;
  if (api().git_index_write_tree(&tree_id, index) < 0) return git_err();
  return lookup_tree(repo, tree_id);
}

}  // namespace

namespace {

// `path` up to and including its first part that is_git_name refuses ("/"
// and "\\" both separate parts, as git on Windows reads them); none when no
// part is such a name.
std::optional<std::string> unusable_part(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (is_git_name(path.substr(start, end - start))) return text::sanitize_utf8(path.substr(0, end));
    start = end + 1;
  }
  return std::nullopt;
}

std::uint32_t big_endian_32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The first part of an entry's path in an index file (versions 2, 3 and 4,
// SHA-1 ids) that unusable_part refuses, as far as the file can be read:
// libgit2 refuses to load an index that holds a name it cannot take, and says
// only that an entry is invalid. Each path is looked at as it is read, and
// reading stops at a path longer than libgit2 takes (GIT_PATH_MAX), which
// fails its own load of the file: version 4 entries that each keep the whole
// previous path would otherwise make paths whose total grows with the square
// of the file's size.
std::optional<std::string> unusable_index_entry(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < 12 || bytes.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = big_endian_32(data + 4);
  const std::uint32_t count = big_endian_32(data + 8);
  if (version < 2 || version > 4) return std::nullopt;
  constexpr std::size_t kFixed = 62;  // stat data, id and flags
  std::size_t at = 12;
  std::string path;  // the previous entry's, then this one's
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t start = at;
    if (at + kFixed > size) break;
    const unsigned flags = (unsigned(data[at + 60]) << 8) | data[at + 61];
    at += kFixed;
    if (version >= 3 && (flags & 0x4000) != 0) at += 2;  // extended flags
    if (version == 4) {
      // The number of bytes to take off the previous path, then the rest.
      if (at >= size) break;
      unsigned char c = data[at++];
      std::size_t strip = c & 0x7F;
      while ((c & 0x80) != 0) {
        if (at >= size || strip > size) return std::nullopt;
        c = data[at++];
        strip = ((strip + 1) << 7) | (c & 0x7F);
      }
      if (strip > path.size()) break;
      path.resize(path.size() - strip);
    } else {
      path.clear();
    }
    const std::size_t nul = bytes.find('\0', at);
    if (nul == std::string_view::npos || path.size() + (nul - at) > GIT_PATH_MAX) break;
    path.append(bytes.substr(at, nul - at));
    at = nul + 1;
    // Versions 2 and 3 pad each entry with NULs to a multiple of 8 bytes.
    if (version < 4) at = start + ((nul - start + 8) & ~std::size_t(7));
    if (auto part = unusable_part(path)) return part;
  }
  return std::nullopt;
}

}  // namespace

Status refuse_unusable_names(git_repository* repo) {
  if (auto head = head_commit_of(repo)) {
    git_tree* raw = nullptr;
    if (api().git_commit_tree(&raw, head->get()) < 0) return git_err();
    // Folders still to look into, each with its path ("" for the root, else
    // ending in "/"); the trees are owned here.
    std::vector<std::pair<Tree, std::string>> pending;
    pending.emplace_back(Tree(raw), std::string());
    while (!pending.empty()) {
      auto [tree, prefix] = std::move(pending.back());
      pending.pop_back();
      const std::size_t count = api().git_tree_entrycount(tree.get());
      for (std::size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = api().git_tree_entry_byindex(tree.get(), i);
        const char* name = entry != nullptr ? api().git_tree_entry_name(entry) : nullptr;
        if (name == nullptr) continue;
        if (auto part = unusable_part(name)) return err(unusable_name_refusal(text::sanitize_utf8(prefix) + *part));
        if (api().git_tree_entry_type(entry) != GIT_OBJECT_TREE) continue;
        git_tree* sub = nullptr;
        if (api().git_tree_lookup(&sub, repo, api().git_tree_entry_id(entry)) < 0) return git_err();
        pending.emplace_back(Tree(sub), prefix + name + "/");
      }
    }
  }
  // A name staged by a git that allowed it, and not committed yet.
  auto index = fs::read_file(Path(api().git_repository_path(repo)) / "index");
  if (index && index->has_value()) {
    if (auto part = unusable_index_entry(**index)) return err(unusable_name_refusal(*part));
  }
  return {};
}

Status init_job(const Path& folder) {
  auto writing = writer_lock(folder);
  if (auto ready = ensure_libgit2(); !ready) return ready;
  // A repository made again: its files are written under the note too.
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(folder / ".git", ec))) writing.note(folder / ".git");
  api().git_error_clear();
  git_repository_init_options opts;
  api().git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  opts.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  opts.mode = GIT_REPOSITORY_INIT_SHARED_UMASK;
  opts.initial_head = "main";
  git_repository* raw = nullptr;
  if (api().git_repository_init_ext(&raw, folder.c_str(), &opts) < 0) return git_err();
  Repo repo(raw);
  ensure_autocrlf_off(repo.get());
  return {};
}

Result<std::optional<std::string>> commit_all_job(const Path& folder, const std::string& message,
                                                  std::vector<UnsavedFile>* unsaved) {
  auto writing = writer_lock(folder);
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  if (auto usable = refuse_unusable_names(r); !usable) return err(std::move(usable).error());
  if (auto idle = refuse_unfinished_git_work(r); !idle) return err(std::move(idle).error());
  if (auto cleared = clear_leftovers(folder, r, writing); !cleared) return err(std::move(cleared).error());
  auto index = repo_index(r);
  if (!index) return err(std::move(index).error());

  char star[] = "*";
  char* patterns[] = {star};
  const git_strarray spec{patterns, 1};
  AddAllSkips skips;
  skips.workdir = api().git_repository_workdir(r);
  UnreadableEntries aside;
  if (auto added = stage_all_it_can(index->get(), spec, skips, aside); !added) return err(std::move(added).error());
  if (auto back = aside.put_back(index->get()); !back) return err(std::move(back).error());
  if (unsaved) {
    const std::size_t start = unsaved->size();
    for (const std::string& path : skips.refused) unsaved->push_back({path, UnsavedFile::Why::Name, {}});
    for (const auto& [path, file] : skips.unreadable) unsaved->push_back(file);
    std::sort(unsaved->begin() + static_cast<std::ptrdiff_t>(start), unsaved->end(),
              [](const UnsavedFile& a, const UnsavedFile& b) { return a.path < b.path; });
  }
  auto tree = write_index_tree(r, index->get());
  if (!tree) return err(std::move(tree).error());

  auto head = head_commit_of(r);
  if (head && api().git_oid_equal(api().git_commit_tree_id(head->get()), api().git_tree_id(tree->get()))) {
    return std::optional<std::string>();
  }
  auto sig = signature(r);
  if (!sig) return err(std::move(sig).error());
  auto id = make_commit(r, sig->get(), message, tree->get(), head ? head->get() : nullptr);
  if (!id) return err(std::move(id).error());
  return std::optional<std::string>(short_id(hex(*id)));
}

Result<PathsCommit> commit_paths_job(const Path& folder, const std::vector<std::string>& paths,
                                     const std::string& message) {
  auto writing = writer_lock(folder);
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();
  if (auto usable = refuse_unusable_names(r); !usable) return err(std::move(usable).error());
  if (auto idle = refuse_unfinished_git_work(r); !idle) return err(std::move(idle).error());
  if (auto cleared = clear_leftovers(folder, r, writing); !cleared) return err(std::move(cleared).error());
  const char* workdir = api().git_repository_workdir(r);
  if (workdir == nullptr) return err(std::string(kNotWorkingFolder));
  auto index = repo_index(r);
  if (!index) return err(std::move(index).error());

  for (const std::string& path : paths) {
    if (!is_safe_relative_path(path)) return err("invalid path " + path);
  }
  std::vector<UnsavedFile> unsaved;
  for (const std::string& path : paths) {
    const bool inside = !beyond_symlink(workdir, path);
    if (auto unreadable = inside ? unreadable_file(workdir, path) : std::nullopt) {
      // Left out: a tracked one keeps the version the index has.
      unsaved.push_back(std::move(*unreadable));
    } else if (inside && is_regular_file(std::string(workdir) + path)) {
      // A file libgit2 refuses (a name the repository cannot hold) is left
      // out; the others are still saved.
      if (api().git_index_add_bypath(index->get(), path.c_str()) < 0) {
        unsaved.push_back({path, UnsavedFile::Why::Name, {}});
        api().git_error_clear();
      }
    } else {
      // Deleted, a folder, or nothing: drop it from the index if it is there.
      api().git_index_remove_bypath(index->get(), path.c_str());
      api().git_error_clear();
    }
  }
  if (!unsaved.empty() && unsaved.size() == paths.size()) return PathsCommit{{}, {}, std::move(unsaved)};
  auto tree = write_index_tree(r, index->get());
  if (!tree) return err(std::move(tree).error());

  auto head = head_commit_of(r);
  auto sig = signature(r);
  if (!sig) return err(std::move(sig).error());
  auto id = make_commit(r, sig->get(), message, tree->get(), head ? head->get() : nullptr);
  if (!id) return err(std::move(id).error());

  std::optional<Tree> parent_tree;
  if (head) {
    git_tree* raw = nullptr;
    if (api().git_commit_tree(&raw, head->get()) < 0) return git_err();
    parent_tree.emplace(raw);
  }
  auto stats = line_stats(r, parent_tree ? parent_tree->get() : nullptr, tree->get());
  if (!stats) return err(std::move(stats).error());
  return PathsCommit{short_id(hex(*id)), std::move(*stats), std::move(unsaved)};
}

Result<std::string> head_commit_job(const Path& folder) {
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  auto head = head_commit_of(repo->get());
  if (!head) return err(std::string(kNoCommitsYet));
  return short_id(hex(*api().git_commit_id(head->get())));
}

Result<std::optional<std::string>> file_at_commit_job(const Path& folder, const std::string& revision,
                                                      const std::string& path) {
  if (!is_commit_id(revision) || !is_safe_relative_path(path)) return err(std::string(kInvalidFile));
  auto repo = open_job_repo(folder);
  if (!repo) return err(std::move(repo).error());
  git_repository* r = repo->get();

  auto tree = resolve_peeled(r, revision, GIT_OBJECT_TREE);
  if (!tree) return err(std::move(tree).error());
  auto blob_obj = tree_path_peeled(r, reinterpret_cast<const git_tree*>(tree->get()), path, GIT_OBJECT_BLOB);
  if (!blob_obj) return err(std::move(blob_obj).error());
  if (!blob_obj->has_value()) return std::optional<std::string>();
  const auto* blob = reinterpret_cast<const git_blob*>((*blob_obj)->get());
  const auto* bytes = static_cast<const char*>(api().git_blob_rawcontent(blob));
  const auto size = static_cast<std::size_t>(api().git_blob_rawsize(blob));
  return std::optional<std::string>(text::sanitize_utf8(std::string_view(bytes, size)));
}

}  // namespace quillmark::git
