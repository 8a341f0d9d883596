#pragma once
// The result of one tool call and the readers every tool shares: the model's
// JSON arguments read with their length limits, and long results cut to a size
// the model can take.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillmark::tools {

// What the model reads back from one tool call.
struct ToolOutput {
  std::string text;
  // Project-relative paths the call changed besides the file named by its own
  // "path" argument (the turn records that one itself).
  std::vector<std::string> changed;
  // False for every refusal and error, for a file written with problems left in
  // it, and for a Theme Check run that found errors.
  bool ok = true;

  // A failed result made of a text only, with no changed paths.
  static ToolOutput failed(std::string text) { return ToolOutput{std::move(text), {}, false}; }
  bool operator==(const ToolOutput&) const = default;
};

// The answer of a tool that changes files when the turn's Stop came before it
// wrote any.
inline constexpr std::string_view kStopped = "Stopped before any file was written.";

// Longest tool result the model gets, in bytes.
inline constexpr std::size_t kOutputLimit = 24000;
// Appended to a result that was cut.
inline constexpr std::string_view kOutputCutNote = "\n… (output cut; read a smaller range)";

// A result of at most kOutputLimit bytes comes back unchanged; a longer one is
// cut at the last character boundary at or before that byte and gets
// kOutputCutNote appended.
std::string cut_output(std::string text);
// The same with any limit and note.
std::string cut_text(std::string text, std::size_t limit, std::string_view note);

// The string at `key` of the arguments, exactly as sent (untrimmed); any other
// value, or none, is the error "missing “<key>”".
Result<std::string> required_str(const nlohmann::json& args, std::string_view key);

// The string at `key` trimmed and cut to `max_chars` characters; empty when
// missing or not a string.
std::string json_text_clipped(const nlohmann::json& object, std::string_view key, std::size_t max_chars);

// The "id" string of an object, or none.
std::optional<std::string> json_id(const nlohmann::json& object);

// The paths, as text and in byte order, of the files under `folder` (searched
// through its subfolders, links not followed) whose path ends in ".json".
// Entries that cannot be read are skipped; a missing folder gives none.
std::vector<std::string> json_files(const std::filesystem::path& folder);

}  // namespace quillmark::tools
