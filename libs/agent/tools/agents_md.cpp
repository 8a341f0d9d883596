/*
 * Gives the path of AGENTS.md only when symlink_status finds a regular file there; a link, folder,
 * missing entry or status error gives none.
 */
#include "agent/tools/agents_md.hpp"

#include <system_error>

namespace quillmark::tools {

std::optional<std::filesystem::path> read_agents_md(const std::filesystem::path& project) {
  std::filesystem::path path = project / "AGENTS.md";
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular) return std::nullopt;
  return path;
}

}  // namespace quillmark::tools
