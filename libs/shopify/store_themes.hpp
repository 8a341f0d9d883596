#pragma once
// A store's themes as the CLI lists them, their orderings, and the theme push:
// its argument lists, the pushed theme read from the CLI's output, and the
// store handle the merchant types to confirm a publish.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "shopify/cli.hpp"

namespace quillmark::deploy {

struct StoreTheme {
  std::uint64_t id = 0;
  std::string name;
  std::string role;  // as the CLI says it: "live", "unpublished", ...
  std::optional<std::string> preview_url;
  std::optional<std::string> editor_url;

  bool operator==(const StoreTheme&) const = default;
  // {"id", "name", "role", "previewUrl", "editorUrl"}, the URLs null when absent.
  nlohmann::ordered_json serialize() const;
};

nlohmann::ordered_json serialize(const std::vector<StoreTheme>& themes);

// theme list --json --no-color --store <store>
std::vector<std::string> theme_list_args(std::string_view store);

// The store's themes through the CLI (60 s). A runner error comes back as it
// is; a failed exit gives parse_cli_failure of stderr, "\n" and stdout; a
// successful run whose output does not read is an empty list. Blocks.
Result<std::vector<StoreTheme>> list_themes(const StoreAccess& access, const std::filesystem::path& folder);
// The same with a given limit and CLI search PATH (tests).
Result<std::vector<StoreTheme>> list_themes(const StoreAccess& access, const std::filesystem::path& folder,
                                            std::chrono::milliseconds limit, std::string_view search);

// Every accepted element of the first JSON array in `text`; empty otherwise.
std::vector<StoreTheme> parse_theme_list(std::string_view text);
// An object whose "id" is a JSON number holding a non-negative integer; a name
// or role that is no string is empty, a URL that is no string absent.
std::optional<StoreTheme> parse_theme_entry(const nlohmann::json& value);

// The themes whose role is exactly "unpublished", in list order.
std::vector<StoreTheme> unpublished_themes(const std::vector<StoreTheme>& themes);
// Stable: live themes first, then by id, highest first.
void sort_live_first(std::vector<StoreTheme>& themes);
// Stable: by id, highest first.
void sort_newest_first(std::vector<StoreTheme>& themes);

// theme push --unpublished [--strict] --json --no-color --path <folder>
// --theme=<name trimmed> --store <store>: the name stays inside one argument.
std::vector<std::string> new_theme_push_args(const std::filesystem::path& folder, std::string_view store,
                                             std::string_view name, bool strict);
// theme push [--strict] --json --no-color --path <folder> --theme <id> --store <store>
std::vector<std::string> existing_theme_push_args(const std::filesystem::path& folder, std::string_view store,
                                                  std::uint64_t theme_id, bool strict);
// theme publish --force --no-color --theme <id> --store <store>
std::vector<std::string> theme_publish_args(std::uint64_t theme_id, std::string_view store);
// Makes theme `theme_id` the store's live theme through the CLI (120 s), the
// folder being its working folder. A failed exit gives parse_cli_failure of
// stderr, "\n" and stdout; the runner's errors come back as they are. Blocks.
Status publish_theme(const StoreAccess& access, const std::filesystem::path& folder, std::uint64_t theme_id);
// The same with a given limit and CLI search PATH (tests).
Status publish_theme(const StoreAccess& access, const std::filesystem::path& folder, std::uint64_t theme_id,
                     std::chrono::milliseconds limit, std::string_view search);

// The first JSON value starting a line (after its leading white space; it may
// run over later lines) that is an object whose "theme" is a store theme.
std::optional<StoreTheme> parse_pushed_theme(std::string_view output);

}  // namespace quillmark::deploy

namespace quillmark::shopify {

// The domain without the store domain suffix (an exact, case-sensitive
// ending); any other domain unchanged.
std::string store_handle(std::string_view domain);

}  // namespace quillmark::shopify
