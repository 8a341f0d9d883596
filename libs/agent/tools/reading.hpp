#pragma once
// The tools that look at the theme without changing it: list_files (theme
// files with their sizes), read_file (one file with numbered lines, in windows,
// with an outline of long files) and search (a phrase, case-insensitively),
// and the folder walk list_files and search share.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/output.hpp"
#include "base/result.hpp"

namespace quillmark::tools {

// Lines read_file shows at once; a file with more lines is long.
inline constexpr std::uint64_t kReadWindow = 250;
// Largest file read_file reads and search searches, in bytes.
inline constexpr std::uint64_t kMaxReadBytes = 2097152;
// Most lines list_files gives.
inline constexpr std::size_t kMaxListedFiles = 2000;
// Most matching lines search gives, and the characters shown of each.
inline constexpr std::size_t kMaxSearchLines = 60;
inline constexpr std::size_t kSearchLineChars = 160;

// The theme folders a "folder" argument covers: all eight, in their order, for
// none (or a value that is not text) and for one that is empty once trimmed of
// white space and slashes; else the top folder of its first component
// ("templates/customers" covers templates). Anything else is refused with
// "“<folder>” isn't a theme folder".
Result<std::vector<std::string_view>> theme_folders(const std::optional<std::string_view>& folder);

// The bytes of the regular file at `path`, opened without following a link
// and without waiting on a FIFO (one swapped in after the caller looked is
// refused too); at most `limit` + 1 bytes are read, so a file grown past the
// limit shows as longer than it. The error is the system's text.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// A file the walk visits.
struct WalkedFile {
  std::filesystem::path path;  // absolute
  std::string display;         // relative_path of it
  std::uint64_t size = 0;      // from its own metadata
  bool regular = false;        // a regular file (not a FIFO, socket or device)
};

// Visits the files of `folders` under `project`: links are never followed
// (a linked theme folder, subfolder or file is skipped), entries that cannot be
// read are skipped, a folder's files come in byte order of their names before
// its subfolders, and sibling subfolders are visited in reverse name order.
// `visit` returns false to stop the walk.
void walk_theme_files(const std::filesystem::path& project, const std::vector<std::string_view>& folders,
                      const std::function<bool(const WalkedFile&)>& visit);

// `file` relative to `project` as text with "/" separators and invalid bytes
// replaced by U+FFFD; the whole path when it is not below the project.
std::string relative_path(const std::filesystem::path& project, const std::filesystem::path& file);

// Where the parts of a Liquid file start: "{% schema %} at line 3" for its
// schema, stylesheet, style, javascript, doc and comment tags (8 at most),
// then "block image at line 40" for the quoted value of each `when` (24 at
// most), joined by ", ".
std::string outline(std::string_view text);

// A line of a file: its number (from 1) and its text.
struct FoundLine {
  std::uint64_t number = 0;
  std::string_view text;
  bool operator==(const FoundLine&) const = default;
};

// The lines of `text` whose full Unicode lower-casing contains
// `lowered_query`, in order, at most `max` of them. Lines end at line
// feeds, without a carriage return before one. Pure-ASCII lines are lowered
// byte by byte; the others through ICU line by line, as the query was.
std::vector<FoundLine> matching_lines(std::string_view text, std::string_view lowered_query, std::size_t max);

namespace list_files {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
}

namespace read_file {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
}

namespace search {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
}

}  // namespace quillmark::tools
