#pragma once
// Reading the files a request changed. Their paths come from the model, so a
// path is opened only when it is a safe relative path that stays inside the
// project; anything else counts as unreadable.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::checks {

// Whether `path` is a safe relative path contained in the project (links
// resolved); a missing file may still pass.
bool is_safe_changed(const std::filesystem::path& project, std::string_view path);

// The current text of a project file, read only when it passes is_safe_changed;
// none for anything else, a missing or an unreadable file.
std::optional<std::string> read_changed(const std::filesystem::path& project, std::string_view path);

// The file's text at `commit`; none when it was not in that commit or the
// lookup fails (the file then counts as new).
std::optional<std::string> text_at(const std::filesystem::path& project, const std::string& commit,
                                   const std::string& path);

// The lines of `text`, split at line feeds, a carriage return before one dropped;
// nothing follows a final line feed.
std::vector<std::string_view> lines_of(std::string_view text);

// The findings as the checks list them: "- " before each, "\n" between.
std::string bullet_list(const std::vector<std::string>& findings);

// "{intro}\n{the first `max` findings as a bullet list}\n{outro}"; none without findings.
std::optional<std::string> findings_message(std::vector<std::string> findings, std::size_t max,
                                            std::string_view intro, std::string_view outro);

}  // namespace quillmark::checks
