#pragma once
// The theme author's own instructions for editing the theme: AGENTS.md at the
// top of the project folder.
#include <filesystem>
#include <optional>

namespace quillmark::tools {

// The path of AGENTS.md in the project folder when that entry itself is a
// regular file (a link is not followed); none otherwise.
std::optional<std::filesystem::path> read_agents_md(const std::filesystem::path& project);

}  // namespace quillmark::tools
