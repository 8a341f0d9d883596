/*
 * Helpers shared by the post-answer checks. They read a changed file only after its path passes
 * both the relative-path test and the containment test, fetch a file's text at a commit, split
 * text into lines, and turn findings into a capped bullet-list message.
 */
#include "agent/checks/changed.hpp"

#include "theme/theme_files.hpp"
#include "workspace/git.hpp"

namespace quillmark::checks {

bool is_safe_changed(const std::filesystem::path& project, std::string_view path) {
  return git::is_safe_relative_path(path) && git::contained_path(project, path).ok();
}

std::optional<std::string> read_changed(const std::filesystem::path& project, std::string_view path) {
  // The relative-path test runs first, so contained_path is only asked about paths that already
  // passed it.
  if (!git::is_safe_relative_path(path)) return std::nullopt;
  auto full = git::contained_path(project, path);
  if (!full) return std::nullopt;
  return theme::read_text(*full);
}

std::optional<std::string> text_at(const std::filesystem::path& project, const std::string& commit,
                                   const std::string& path) {
  auto text = git::file_at_commit_job(project, commit, path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return is dropped only when a line feed follows it, so "a\r\nb\r" gives "a" and
    // "b\r".
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    out.push_back(line);
    // The loop also stops when the text runs out, so "a\n" gives only "a" and never an empty last
    // line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string bullet_list(const std::vector<std::string>& findings) {
  std::string out;
  for (const auto& f : findings) {
    if (!out.empty()) out += '\n';
    out += "- ";
    out += f;
  }
  return out;
}

std::optional<std::string> findings_message(std::vector<std::string> findings, std::size_t max,
                                            std::string_view intro, std::string_view outro) {
  if (findings.empty()) return std::nullopt;
  // Findings past `max` are dropped. With a max of 0 the message keeps the intro and outro around
  // an empty list.
  if (findings.size() > max) findings.resize(max);
  std::string out(intro);
  out += '\n';
  out += bullet_list(findings);
  out += '\n';
  out += outro;
  return out;
}

}  // namespace quillmark::checks
