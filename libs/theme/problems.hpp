#pragma once
// Theme Check's JSON report read into sorted offenses, the lines of a file
// around an offense, and the problems a theme already had when its project was
// made (.quillmark/known-problems.json).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::theme::problems {

struct KnownProblem {
  std::string path;
  std::string check;
  std::string message;
  bool operator==(const KnownProblem&) const = default;
};

// Errors sort first, then warnings, then everything else.
enum class Severity { error, warning, info };
std::string_view severity_name(Severity s);  // "error", "warning", "info"

struct ExcerptLine {
  std::uint32_t line = 0;  // from 1
  std::string text;        // at most 300 characters
  bool hit = false;        // inside the offense's lines
  bool operator==(const ExcerptLine&) const = default;
};

struct ThemeCheckOffense {
  std::string path;  // relative to the theme root, forward slashes
  std::string check;
  Severity severity = Severity::info;
  std::uint32_t line = 1;      // from 1
  std::uint32_t end_line = 1;  // from 1, never below line
  std::string message;
  std::vector<ExcerptLine> snippet;
  bool known = false;
};

// The interface's forms: {"line","text","hit"} and
// {"path","check","severity","line","endLine","message","snippet","known"}.
json::OrderedJson to_json(const ExcerptLine& line);
json::OrderedJson to_json(const ThemeCheckOffense& offense);

// The known problems of a project; empty when the file is missing, unreadable or
// not exactly a list of {path, check, message} records.
std::vector<KnownProblem> load_known_problems(const std::filesystem::path& project_root);

// The offenses of Theme Check's JSON report in `output` (which may print text
// before the report), paths made relative to `theme_root`, sorted by severity,
// path and line. Absent when no report can be read.
std::optional<std::vector<ThemeCheckOffense>> parse_theme_check(std::string_view output,
                                                                const std::filesystem::path& theme_root);

// The lines of `text` around an offense on lines line..end_line (from 1): two
// before, at most five of the offense, two after; each cut to 300 characters.
std::vector<ExcerptLine> excerpt(std::string_view text, std::uint32_t line, std::uint32_t end_line);

}  // namespace quillmark::theme::problems
