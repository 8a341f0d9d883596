#pragma once
// The end of a request that finished with a final text: an unused library
// section is removed, one line describing the request is appended to the
// project's request log (which git is told to ignore), and the done event goes
// out.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "agent/turn/request_state.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"

namespace quillmark::turn {

inline constexpr std::string_view kRequestLogPath = ".quillmark/requests.jsonl";

// The request's log record (keys in byte order). `at` in Unix seconds.
json::Json request_record(const agent::RequestState& state, std::string_view final_text, std::uint64_t steps,
                          std::uint64_t at);

// Adds ".quillmark/requests.jsonl" to the repository's .git/info/exclude unless
// a line of it already says so; the file's own lines are kept (the line is
// appended). Nothing for a project without .git. Errors are ignored.
void exclude_request_log(const std::filesystem::path& project);

// Removes the library section the request installed when no JSON template or
// section group (directly in templates/ or sections/) names its type in double
// quotes. Errors are ignored.
void remove_unused_library_section(const agent::RequestState& state);

// What the turn's checkpoint commits (of what changed since the turn began):
// the turn's changed files, the library section it installed (when it was
// kept), and the turn's records under .quillmark/. The last two are not
// changed files: the checks never see them.
std::set<std::string> checkpoint_paths(const agent::RequestState& state);

// Closes a request that ended with `final_text` after `steps` steps: the
// section, the log line, the exclude line, then always the done event.
void finish_request(const agent::RequestState& state, std::string_view final_text, std::uint64_t steps,
                    const Clock& clock = system_clock());

}  // namespace quillmark::turn
