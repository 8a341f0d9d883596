/*
 * Resolves a tool's path argument to an absolute file inside the project, or to the refusal text
 * the model reads back. theme_path builds a one-off ThemePaths, while ThemePaths::resolve runs the
 * cheap textual rules first: a safe relative path, a theme folder as its first component, and a
 * text extension when writing. Only a path that passes them makes resolve canonicalize the project
 * folder, and that outcome is kept in root_ for every later call on the same object. The
 * repository's containment rule, with links refused, runs last.
 */
#include "agent/tools/theme_path.hpp"

#include <system_error>

#include "base/text.hpp"
#include "theme/theme_files.hpp"
#include "workspace/git.hpp"

namespace quillmark::tools {

namespace {

namespace fs = std::filesystem;

// Joins the names for refusal texts, so {"a", "b"} gives "a, b".
template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string out;
  for (auto name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string not_a_theme_path(std::string_view path) {
  return "“" + std::string(path) + "” isn't a theme path. Use paths like sections/header.liquid.";
}

}  // namespace

Result<fs::path> theme_path(const fs::path& project, std::string_view path, bool writing) {
  return ThemePaths(project).resolve(path, writing);
}

Result<fs::path> ThemePaths::resolve(std::string_view path, bool writing) {
  std::string trimmed = text::trim(path);
  while (trimmed.starts_with("./")) trimmed.erase(0, 2);

  if (!git::is_safe_relative_path(trimmed)) return err(not_a_theme_path(trimmed));

  // The text before the first '/', or the whole path when it has none: "sections/header.liquid"
  // gives "sections".
  std::string_view first = std::string_view(trimmed).substr(0, trimmed.find('/'));
  bool is_folder = false;
  for (auto folder : theme::THEME_FOLDERS) is_folder = is_folder || folder == first;
  if (!is_folder) return err("Only theme folders are available (" + joined(theme::THEME_FOLDERS) + ").");

  if (writing) {
    // The extension is what follows the last dot, lower-cased, so "Header.LIQUID" passes as
    // liquid; a path with no dot gets an empty extension, which matches no entry.
    auto dot = trimmed.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : text::ascii_lower(trimmed.substr(dot + 1));
    bool allowed = false;
    for (auto e : TEXT_EXTENSIONS) allowed = allowed || e == ext;
    if (!allowed)
      return err("Can't write ." + ext + " files; theme text files only (" + joined(TEXT_EXTENSIONS) + ").");
  }

  std::error_code ec;
  // The canonical root is cached even when it fails, so a missing project folder gives the same
  // error for each later path without being retried.
  if (!root_) {
    fs::path resolved = fs::canonical(project_, ec);
    root_ = ec ? Result<fs::path>(err("project folder: " + ec.message())) : Result<fs::path>(std::move(resolved));
  }
  if (!root_->ok()) return err(root_->error());
  const fs::path& root = root_->value();

  // The repository's own rule last, with links refused: nothing under .git,
  // nothing outside, no existing component a link.
  auto contained = git::contained_in_resolved(root, trimmed, git::Links::Refuse);
  // A failure starting with git::kThroughLink gets its own link message; any other containment
  // failure reads as an ordinary non-theme path.
  if (!contained.ok()) {
    if (contained.error().starts_with(git::kThroughLink))
      return err("“" + trimmed + "” goes through a link; links aren't followed.");
    return err(not_a_theme_path(trimmed));
  }
  return root / trimmed;
}

}  // namespace quillmark::tools
