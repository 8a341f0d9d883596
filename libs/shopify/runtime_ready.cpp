/*
 * Builds the versioned Node and CLI folder paths under a runtime root and checks whether an
 * install finished, with the CLI's .ready marker as the last test.
 */
#include "shopify/runtime_ready.hpp"

#include <string>
#include <system_error>

namespace quillmark::runtime {

std::filesystem::path node_folder(const std::filesystem::path& root) {
  return root / ("node-" + std::string(NODE_VERSION));
}

std::filesystem::path cli_folder(const std::filesystem::path& root) {
  return root / ("shopify-cli-" + std::string(CLI_VERSION));
}

bool is_ready(const std::filesystem::path& root) {
  // Passing error_code makes an unreadable path read as false instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(node_folder(root) / "bin" / "node", ec)) return false;
  if (!std::filesystem::exists(cli_folder(root) / "node_modules" / ".bin" / "shopify", ec)) return false;
  return std::filesystem::is_regular_file(cli_folder(root) / ".ready", ec);
}

}  // namespace quillmark::runtime
