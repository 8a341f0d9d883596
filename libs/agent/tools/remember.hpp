#pragma once
// remember: a lasting note about the store (a preference or a brand fact) in
// the project's store notes, refused when it holds a link or code.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "agent/tools/output.hpp"

namespace quillmark::tools::remember {

// Looked for in the lower-cased note; "script" only where no ASCII letter
// comes before it (so "subscriptions" and "descriptions" are words).
inline constexpr std::string_view NOTE_CODE_MARKERS[] = {"<", ">", "{{", "{%", "`", "script", "=", ";"};

// Whether the note holds a link, a web address or code.
bool looks_like_link_or_code(std::string_view note);

// Keeps the "note" argument as a note by "ai" stamped `now` (Unix seconds),
// unless the store notes already have its text; the load, the addition, the
// prune and the save happen under the notes file's lock.
ToolOutput run(const std::filesystem::path& project, const nlohmann::json& args, std::int64_t now);

}  // namespace quillmark::tools::remember
