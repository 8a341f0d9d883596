// Input rules for paths and commit ids that come from outside the module, and
// the containment check for callers that write or delete project files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "workspace/git.hpp"

namespace quillmark::git {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 511) return false;
  const char first = path.front();
  if (first == '/' || first == '\\' || first == '-') return false;
  if (path.find(':') != std::string_view::npos) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

namespace {

// True when one of the code points a file system of the HFS family ignores
// in a name (and libgit2's core.protectHFS with it) starts at `at`: zero-width
// joiners and marks, direction controls, deprecated format characters, the
// byte order mark. Each takes three bytes in UTF-8.
bool hfs_ignored_at(std::string_view name, std::size_t at) {
  if (at + 3 > name.size()) return false;
  const auto lead = static_cast<unsigned char>(name[at]);
  const auto b1 = static_cast<unsigned char>(name[at + 1]);
  const auto b2 = static_cast<unsigned char>(name[at + 2]);
  if ((lead & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
  const char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
  return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x206A && c <= 0x206F) ||
         c == 0xFEFF;
}

// True when `component`, with those code points left out, is ".git" in any
// letter case: what such a file system takes for the repository's own folder.
bool is_hfs_git_name(std::string_view component) {
  std::string kept;
  for (std::size_t at = 0; at < component.size(); ++at) {
    if (hfs_ignored_at(component, at)) {
      at += 2;
    } else if (kept.size() == 4) {
      return false;
    } else {
      kept += component[at];
    }
  }
  return text::ascii_lower(kept) == ".git";
}

}  // namespace

bool is_git_name(std::string_view component) {
  if (is_hfs_git_name(component)) return true;
  const std::string lower = text::ascii_lower(component);
  std::string_view rest = lower;
  if (rest.starts_with(".git")) {
    rest.remove_prefix(4);
  } else if (rest.starts_with("git~1")) {
    rest.remove_prefix(5);
  } else {
    return false;
  }
  return rest.find_first_not_of(". ") == std::string_view::npos;
}

namespace {

// A name git can hold in place of a refused one, for the sentence's example:
// no leading dot, "~" as "-", no closing dots or spaces, no ignored code
// points.
std::string suggested_name(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (hfs_ignored_at(name, at)) {
      at += 2;
    } else {
      out += name[at] == '~' ? '-' : name[at];
    }
  }
  const std::size_t first = out.find_first_not_of('.');
  out.erase(0, first == std::string::npos ? out.size() : first);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty() || is_git_name(out)) out = "renamed";
  return out;
}

// A path as the merchant types it into a shell: quoted unless it is plain.
std::string shell_word(std::string_view path) {
  if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/~-") ==
      std::string_view::npos)
    return std::string(path);
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string unusable_name_refusal(std::string_view entry) {
  const std::size_t slash = entry.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
  const std::string renamed = std::string(folder) + suggested_name(name);
  return "This project's history holds " + std::string(entry) +
         ", a name git can't use, so no change to the project can be saved until it is renamed: rename it with "
         "git, for example `git mv " + shell_word(entry) + " " + shell_word(renamed) + "`, and commit.";
}

bool is_commit_id(std::string_view id) {
  if (id.size() < 4 || id.size() > 40) return false;
  for (char c : id) {
    if (!is_hex(c)) return false;
  }
  return true;
}

std::string short_id(std::string_view full_id) { return std::string(full_id.substr(0, 7)); }

std::string revert_message(std::string_view summary, std::string_view full_id) {
  std::string out = "Revert \"";
  out += summary;
  out += "\"\n\nThis reverts commit ";
  out += full_id;
  out += '.';
  return out;
}

namespace {

// True when a part of `path`, split at "/" and at "\\" (git reads both as
// separators), is a name the repository cannot hold.
bool has_git_name(std::string_view path) {
  for (std::string_view part : text::split(path, '/')) {
    for (std::string_view name : text::split(part, '\\')) {
      if (is_git_name(name)) return true;
    }
  }
  return false;
}

// Resolves a path below `root` (itself free of links) the way the kernel
// walks it: one component at a time, a symbolic link's target put in place of
// the link (an absolute one from "/"), and each ".." taken from the folder
// reached so far, never from the text. Parts that do not exist are kept as
// they are; a ".." after one of them drops it, as it will once it has been
// made as a folder. With `links` Refuse, the first existing link ends the
// walk with the refusal kThroughLink.
Result<Path> resolve_beneath(const Path& root, std::string_view relative, Links links_rule) {
  std::vector<std::string> pending;  // the components still to walk, last one first
  for (auto part : text::split(relative, '/')) pending.emplace(pending.begin(), part);
  Path done = root;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    Path next = done / part;
    if (next.native().size() >= PATH_MAX) return err(std::error_code(ENAMETOOLONG, std::generic_category()).message());
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    if (links_rule == Links::Refuse) return err(std::string(kThroughLink) + std::string(relative));
    if (++links > 40) return err(std::error_code(ELOOP, std::generic_category()).message());
    std::error_code ec;
    const Path target = std::filesystem::read_symlink(next, ec);
    if (ec) return err(ec.message());
    if (target.is_absolute()) done = "/";
    auto parts = text::split(target.native(), '/');
    for (auto it = parts.begin(); it != parts.end(); ++it) pending.emplace_back(*it);
    std::reverse(pending.end() - static_cast<std::ptrdiff_t>(parts.size()), pending.end());
  }
  return done;
}

}  // namespace

Result<Path> contained_path(const Path& project, std::string_view relative) {
  if (!is_safe_relative_path(relative)) return err("invalid path " + std::string(relative));
  std::error_code ec;
  const Path root = std::filesystem::canonical(project, ec);
  if (ec) return err(ec.message());
  return contained_in_resolved(root, relative);
}

Result<Path> contained_in_resolved(const Path& root, std::string_view relative, Links links) {
  if (!is_safe_relative_path(relative)) return err("invalid path " + std::string(relative));
  // A name the repository cannot hold, as written or reached through a link
  // (below).
  if (has_git_name(relative)) return err("path inside .git: " + std::string(relative));
  // The relative part has no "." or ".." part (checked above); links are what
  // could lead out.
  auto resolved_or = resolve_beneath(root, relative, links);
  if (!resolved_or) return resolved_or;
  const Path resolved = std::move(*resolved_or);
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) {
      return err("path leaves the project folder: " + std::string(relative));
    }
  }
  if (p == resolved.end()) return err("path leaves the project folder: " + std::string(relative));
  for (; p != resolved.end(); ++p) {
    if (has_git_name(p->string())) {
      return err("path inside .git: " + std::string(relative));
    }
  }
  return resolved;
}

void exclude_path(const Path& project, std::string_view relative) {
  std::error_code ec;
  const Path git_dir = project / ".git";
  if (!std::filesystem::exists(std::filesystem::symlink_status(git_dir, ec))) return;
  const Path exclude = git_dir / "info" / "exclude";
  std::string old;
  if (auto read = fs::read_file(exclude); read.ok() && read->has_value()) old = std::move(**read);
  std::size_t start = 0;
  while (start < old.size()) {
    std::size_t end = old.find('\n', start);
    if (end == std::string::npos) end = old.size();
    if (text::trim(std::string_view(old).substr(start, end - start)) == relative) return;
    start = end + 1;
  }
  std::filesystem::create_directories(exclude.parent_path(), ec);
  std::string line;
  if (!old.empty() && old.back() != '\n') line += '\n';
  line += relative;
  line += '\n';
  // Appended in one write, so the merchant's own lines stay as they are.
  (void)fs::append_once(exclude, line);
}

}  // namespace quillmark::git
