#pragma once
// The files Shopify's theme editor writes (page templates, section groups, the
// theme settings): fetched from a store theme into a private temporary folder,
// listed, and compared as theme JSON.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shopify/cli.hpp"

namespace quillmark::deploy {

// theme pull --no-color --nodelete --theme <id> --store <store> --path <folder>
// --only templates/*.json --only sections/*.json --only config/settings_data.json
std::vector<std::string> editor_pull_args(std::uint64_t theme_id, std::string_view store,
                                          const std::filesystem::path& pull_folder);

// Pulls the editor-owned files of theme `theme_id` into a new folder
// "quillmark-pull-<12 random characters>" of the system's temporary folder,
// made with mode 0700 and never one that already exists, the project folder
// being the CLI's working folder (300 s). On success the caller owns the
// folder and removes it; a failed or timed-out pull removes it itself. The
// error is the system's text, the runner's, or the CLI's failure sentence.
// Blocks.
Result<std::filesystem::path> pull_editor_files(const std::filesystem::path& folder, std::uint64_t theme_id,
                                                const StoreAccess& access);
// The same with a given limit, CLI search PATH and temporary folder (tests).
Result<std::filesystem::path> pull_editor_files(const std::filesystem::path& folder, std::uint64_t theme_id,
                                                const StoreAccess& access, std::chrono::milliseconds limit,
                                                std::string_view search, const std::filesystem::path& temp_root);

// Direct children of templates, templates/customers and sections that are
// regular files (links followed) named "<something>.json" (more than four
// characters), and config/settings_data.json; "/" paths in byte order.
std::vector<std::string> editor_owned_files(const std::filesystem::path& theme_folder);

// Whether two texts are the same theme JSON: read leniently (comments, a
// byte-order mark), objects compared without regard to key order, integers
// never equal to floating-point numbers; when either does not read, the texts
// byte for byte.
bool same_theme_json(std::string_view a, std::string_view b);

}  // namespace quillmark::deploy
