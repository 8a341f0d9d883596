#pragma once
// Theme Check through the store CLI, with the last result of each project kept
// beside a fingerprint of its files so an unchanged theme is not checked
// again, completed by the application's own setting-value check and the
// problems the theme came with.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/cancel.hpp"
#include "base/result.hpp"
#include "theme/problems.hpp"

namespace quillmark::theme_check {

using theme::problems::ThemeCheckOffense;

struct ThemeCheckReport {
  std::vector<ThemeCheckOffense> offenses;  // Theme Check's, then the setting-value ones
  std::uint32_t errors = 0;                 // errors not marked known
  std::uint32_t known_errors = 0;
  std::uint32_t warnings = 0;
  std::uint32_t suggestions = 0;
  std::uint64_t files_checked = 0;
  // {"offenses", "errors", "knownErrors", "warnings", "suggestions", "filesChecked"}
  nlohmann::ordered_json serialize() const;
};

// The last Theme Check result per project folder. Its lock is held only to
// look up or store, never while a walk or the CLI runs.
class Cache {
 public:
  struct Entry {
    std::uint64_t fingerprint = 0;
    std::vector<ThemeCheckOffense> problems;
    // The whole report built from these problems, and the state of the
    // known-problems file it was built with (outside the fingerprint).
    std::optional<ThemeCheckReport> report;
    std::string known_stamp;
  };
  // The problems stored for `folder` under this fingerprint (never for 0).
  std::optional<std::vector<ThemeCheckOffense>> lookup(const std::filesystem::path& folder,
                                                       std::uint64_t fingerprint) const;
  void store(const std::filesystem::path& folder, std::uint64_t fingerprint, std::vector<ThemeCheckOffense> problems);
  // The report kept for `folder` under this fingerprint and known-problems
  // stamp, and keeping one beside the problems of the same fingerprint.
  std::optional<ThemeCheckReport> lookup_report(const std::filesystem::path& folder, std::uint64_t fingerprint,
                                                const std::string& known_stamp) const;
  void store_report(const std::filesystem::path& folder, std::uint64_t fingerprint, std::string known_stamp,
                    ThemeCheckReport report);
  // What is kept for `from` is kept for `to` instead (the folder was renamed).
  void rename_folder(const std::filesystem::path& from, const std::filesystem::path& to);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;  // paths compared component by component
};

// The process-wide cache (never destroyed).
Cache& CACHE();

struct RunOptions {
  std::chrono::milliseconds limit{180'000};
  std::optional<std::string> search;  // the CLI search PATH; none: runtime::cli_search_path()
  Cache* cache = nullptr;             // none: CACHE()
};

inline constexpr std::string_view kTimedOut = "Theme Check timed out";
inline constexpr std::string_view kStopped = "Theme Check stopped";

// Checks the project `folder`: `shopify theme check -o json --path <folder>`
// in that folder (no token, 180 s, exit status not looked at) unless the
// cache holds its problems under the current fingerprint; excerpts for safe
// paths, each file read once; then check_theme_settings. A set cancel token
// ends the CLI's process group at once: "Theme Check stopped", nothing
// stored. Errors leave the cache unchanged. Blocks.
Result<ThemeCheckReport> run(const std::filesystem::path& folder, const CancelToken* cancel = nullptr,
                             const RunOptions& options = {});

// A 64-bit hash of every file below `folder` (path, size, modification time in
// nanoseconds), links not followed, the top-level node_modules, .quillmark
// and .git left out.
std::uint64_t fingerprint(const std::filesystem::path& folder);

// Appends the setting-value problems of the template and section-group JSON
// files, marks known errors (each recorded (path, check, message) excuses one
// error) and counts everything into a report.
ThemeCheckReport check_theme_settings(const std::filesystem::path& folder, std::vector<ThemeCheckOffense> problems);

}  // namespace quillmark::theme_check
