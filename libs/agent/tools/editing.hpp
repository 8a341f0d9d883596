#pragma once
// The tools that change theme files directly: write_file, edit_file and
// delete_file, the one write routine of theme text files behind them (the
// edit guard first, an atomic write, then the problems of what was written).
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/output.hpp"
#include "agent/tools/validate.hpp"
#include "base/cancel.hpp"
#include "base/result.hpp"

namespace quillmark::tools {

// Largest content written, and largest file edit_file changes, in bytes.
inline constexpr std::size_t kMaxWriteBytes = 1048576;

// The writers' refusal of a text of `bytes` bytes, "too large (N bytes, max
// 1048576)", or none when it is within kMaxWriteBytes.
std::optional<std::string> too_large(std::size_t bytes);

// Appended to each problem the value checks find.
inline constexpr std::string_view kRejectedFileNote = " (Shopify rejects the whole file until this is fixed)";

// Writes a theme text file: `path` is the argument as the model sent it (for
// messages), `resolved` what tools::theme_path made of it inside `project`.
// Content over kMaxWriteBytes and a change the edit guard refuses write
// nothing; otherwise the file is written atomically (an existing file keeps
// its permission bits) and then checked. Without problems the result is
// `message`; with problems it fails, lists them under "Problems to fix:" and
// names the file in `changed`, and the file stays written. A JSON file is read
// once and its value shared by the guard and the checks; a caller that already
// holds that value passes it as `parsed`.
Result<ToolOutput> write_theme_file(const std::filesystem::path& project, std::string_view path,
                                    const std::filesystem::path& resolved, std::string_view content,
                                    std::string_view message, const nlohmann::json* parsed = nullptr);

// Writes `text` over the theme file `resolved` atomically (a crash never
// leaves half a file, and a link put in its place is replaced, not written
// through); an existing file keeps its permission bits, a new one is 0644.
// Its folder must exist. The error is the system's text.
Status write_theme_text(const std::filesystem::path& resolved, std::string_view text);

// What a file holds now, for the edit guard: its text, bytes that are not
// UTF-8 replaced by U+FFFD (a protected file holding one stray byte is still
// recognised); no text when nothing is there (or a folder, which no write
// replaces); `unreadable` when something is there that cannot be read as a
// regular file (no permission, a FIFO, a device): the guard cannot tell what
// it holds, so it is neither replaced nor deleted.
struct CurrentFile {
  std::optional<std::string> text;
  bool unreadable = false;
};
CurrentFile current_file(const std::filesystem::path& resolved);

namespace write_file {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
}

namespace edit_file {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
// The same, ended before it writes once `cancel` is set: the answer is then
// kStopped.
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args, const CancelToken& cancel);
}

namespace delete_file {
Result<ToolOutput> run(const std::filesystem::path& project, const nlohmann::json& args);
}

}  // namespace quillmark::tools
