#pragma once
// Before a send: the theme's file count and its large files, and the findings
// shown for one destination (Theme Check, the store's live theme, theme
// editor changes, large files).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shopify/deploy_records.hpp"
#include "shopify/store_themes.hpp"

namespace quillmark::deploy {

inline constexpr std::uint64_t kLargeFile = 5'242'880;       // above: large
inline constexpr std::uint64_t kRefusedFile = 20'971'520;    // above: refused

struct LargeFile {
  std::string path;  // relative, "/" separated
  std::uint64_t size = 0;
  bool operator==(const LargeFile&) const = default;
};

struct ThemeFiles {
  std::uint32_t count = 0;       // entries that are not folders
  std::vector<LargeFile> large;  // by path (bytes), then size
};

// Walks the eight theme folders without following links; an entry that
// cannot be read is skipped. Never fails.
ThemeFiles theme_files(const std::filesystem::path& project_folder);

struct PreflightItem {
  std::string id;      // "check", "store", "editor" or "asset"
  std::string status;  // "ok", "warn" or "block"
  std::string text;
  bool operator==(const PreflightItem&) const = default;
  nlohmann::ordered_json serialize() const;  // {"id", "status", "text"}
};

struct CheckCounts {
  std::uint64_t errors = 0;        // new errors
  std::uint64_t known_errors = 0;  // errors the theme came with
};

// A fact that could not be gathered carries its error text.
template <class T>
using Fact = std::variant<std::string, T>;

std::vector<PreflightItem> publish_summary(Destination destination, const Fact<CheckCounts>& check,
                                           const std::vector<LargeFile>& large,
                                           const Fact<std::optional<StoreTheme>>& store,
                                           const std::optional<DeployRecord>& last_live,
                                           const Fact<std::vector<std::string>>& editor_changes);

}  // namespace quillmark::deploy
