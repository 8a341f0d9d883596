#pragma once
// The system message of a turn: fixed instructions, the project's details
// (store, theme, brief, store notes, the author's guide, the theme map and the
// page templates) and, for a big request, extra instructions. The details are
// held per project for a while so that the system text stays the same from
// request to request; changes within that time come back as a separate note.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace quillmark::prompt {

// Details held longer than this (since stored or last reused) are rebuilt.
inline constexpr std::chrono::seconds kReuseWindow{3300};
// A longer project-changes note is not sent: the details are rebuilt instead.
inline constexpr std::size_t kMaxChangesNoteBytes = 3000;
inline constexpr std::size_t kMaxTemplates = 30;
inline constexpr std::uint64_t kProductCountShownUpTo = 249;  // above: "250+"

struct SystemPrompt {
  json::Json message;               // {"role": "system", "content": [text parts]}
  std::optional<std::string> note;  // the project-changes note, when the held details were reused with changes
};

// The fixed instructions (with the web section), always the first text part.
std::string_view instructions();
// The third text part of a big request.
std::string_view big_request_text();

// The project details text as it stands now. Every source is optional.
std::string project_details(const std::filesystem::path& project);

// What the project details are read from, as one text: the path, type, size
// and change times of the .quillmark files, AGENTS.md and every entry of the
// theme folders (one level deep, templates/customers too). Equal texts mean
// the details text would come out the same.
std::string details_fingerprint(const std::filesystem::path& project);

// The system message of a turn in `project`; `big` as the request was classified.
// The project details are built again only when the fingerprint changed.
SystemPrompt build(const std::filesystem::path& project, bool big, const Clock& clock = system_clock());

// The non-blank lines of a text in order, each without its trailing white space.
std::vector<std::string> lines(std::string_view text);

}  // namespace quillmark::prompt
