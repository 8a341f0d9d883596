#pragma once
// Whether the application's own Node.js and store CLI are installed completely
// in a runtime folder (the data folder's "runtime", runtime::ROOT).
#include <filesystem>
#include <string_view>

namespace quillmark::runtime {

// The versions the runtime installer installs.
inline constexpr std::string_view NODE_VERSION = "22.23.3";
inline constexpr std::string_view CLI_VERSION = "4.8.2";

// <root>/node-22.23.3 and <root>/shopify-cli-4.8.2
std::filesystem::path node_folder(const std::filesystem::path& root);
std::filesystem::path cli_folder(const std::filesystem::path& root);

// True when node-22.23.3/bin/node is a regular file, then
// shopify-cli-4.8.2/node_modules/.bin/shopify exists (links followed), then
// shopify-cli-4.8.2/.ready is a regular file; the first failing test decides.
// Never fails.
bool is_ready(const std::filesystem::path& root);

}  // namespace quillmark::runtime
