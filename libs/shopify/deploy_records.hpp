#pragma once
// What the application sent to each store and published, per project, kept in
// deploys.json in the data folder: an object from project id to that
// project's records, newest first, at most 50 each.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::deploy {

inline constexpr std::size_t kMaxDeploysPerProject = 50;

// Where a theme went, written as these exact lower-case words.
enum class Destination { Unpublished, Share, Live, Existing };

std::string_view destination_word(Destination d);
std::optional<Destination> destination_from_word(std::string_view word);

struct DeployRecord {
  Destination destination = Destination::Unpublished;
  std::uint64_t theme_id = 0;  // "themeId"
  std::string theme_name;      // "themeName"
  std::string sha;             // the project's commit that was sent
  std::uint64_t at = 0;        // Unix seconds

  bool operator==(const DeployRecord&) const = default;
  // {"destination", "themeId", "themeName", "sha", "at"} in this order.
  json::OrderedJson to_json() const;
  // All five members required, destination one of the four words.
  static Result<DeployRecord> from_json(const json::Json& v);
};

// Project id -> records, newest first.
using DeployLedger = std::map<std::string, std::vector<DeployRecord>>;

// The file's text: pretty-printed with two-space indentation, no final line feed.
std::string to_text(const DeployLedger& ledger);
// Parses the file's text; any fault (bad JSON, a missing member, an unknown
// destination, a wrong type) is an error.
Result<DeployLedger> from_text(std::string_view text);

// Never fails: a missing, unreadable or invalid file reads as an empty ledger.
DeployLedger load_deploys(const std::filesystem::path& path);

// Puts `record` at the front of the project's list, keeps the newest 50 and
// writes the whole file atomically, all under the file's lock, so that two
// records at the same moment are both kept. A file that exists but cannot be
// read is first kept aside ("deploys.json.unreadable-<time>"), so a damaged
// ledger is never silently lost; when that copy cannot be made nothing is
// written. Missing folders are created. The error is the system's message.
Status record_deploy(const std::filesystem::path& path, std::string_view project_id, DeployRecord record);

// The newest "live" record of the project, if any.
std::optional<DeployRecord> last_live_deploy(const DeployLedger& ledger, std::string_view project_id);

}  // namespace quillmark::deploy
