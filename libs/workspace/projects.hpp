#pragma once
// The merchant's projects, kept in projects.json in the application's data folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::projects {

struct Project {
  std::string id;
  std::string name;
  std::string path;                         // the project folder, absolute; identity for upsert
  std::optional<std::string> store_domain;  // JSON "storeDomain"; null when no store is linked
  std::uint64_t created_at = 0;             // JSON "createdAt", Unix seconds

  bool operator==(const Project&) const = default;
};

// The list in file order. Never fails: a missing, unreadable, non-UTF-8 or
// invalid file gives an empty list.
std::vector<Project> load(const std::filesystem::path& projects_json);

// Replaces every entry with the same path (byte for byte) by `project`, which
// goes to the end of the list, and writes the whole list atomically. Upserts of
// one file are serialised. A file that exists but cannot be read or parsed is
// first kept aside as "projects.json.unreadable-<time>"; when that copy cannot
// be made nothing is written. The error is the system's message.
Status upsert(const std::filesystem::path& projects_json, const Project& project);

// One project as JSON, as the file and the commands show it: members in the
// order id, name, path, storeDomain (null when none), createdAt.
json::OrderedJson to_json(const Project& project);
// The file's text for a list: pretty-printed, each entry as to_json gives it;
// "[]" for an empty list; no final line feed.
std::string to_text(const std::vector<Project>& list);
// Parses the file's text; the error names the fault.
Result<std::vector<Project>> from_text(std::string_view text);

}  // namespace quillmark::projects
