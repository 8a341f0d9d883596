// stores_overview and store_thumbnail_save: the store list before a project is
// opened (one card per project with its theme, last edit, the AI's latest
// changes and a picture of its home page) and the saving of that picture.
#include <algorithm>

#include "base/atomic_file.hpp"
#include "base/ids.hpp"
#include "commands/projects.hpp"
#include "dispatch/dispatcher.hpp"
#include "preview/preview.hpp"
#include "protocol/preview_port.hpp"
#include "theme/schema_lookups.hpp"
#include "workspace/git.hpp"
#include "workspace/overview.hpp"
#include "workspace/projects.hpp"

namespace quillmark::commands {
namespace {

// Only this many of each project's latest log entries are scanned, so older agent changes reach
// neither a card nor the recent list.
constexpr std::size_t kCommitsRead = 40;
constexpr std::size_t kChangesPerCard = 3;
constexpr std::size_t kRecentChanges = 6;
// The size ceiling usable_jpeg applies to a picture before it is saved.
constexpr std::size_t kMaxThumbnailBytes = 600'000;
constexpr double kThumbnailWidth = 1024;
constexpr std::string_view kAgentPrefix = "Agent: ";
constexpr const char* kInvalidProject = "invalid project";
constexpr const char* kUnusablePicture = "not a usable picture";

// One agent change, already stripped of its prefix, tagged with its project so the merged recent
// list can point back to it.
struct Change {
  std::string project_id;
  std::string request;
  std::int64_t at = 0;
  bool undone = false;
};

json::OrderedJson change_json(const Change& c) {
  json::OrderedJson o = json::OrderedJson::object();
  o["projectId"] = c.project_id;
  o["request"] = c.request;
  o["at"] = c.at;
  o["undone"] = c.undone;
  return o;
}

// Inlines the whole saved picture as a base64 data URL, about a third larger than the file; the
// card gets null when the id gives no path, the read fails or nothing is read.
json::OrderedJson thumbnail_json(const std::filesystem::path& data, const std::string& id) {
  auto path = overview::thumbnail_path(data, id);
  if (!path) return nullptr;
  auto bytes = fs::read_file(*path);
  if (!bytes || !*bytes) return nullptr;
  return "data:image/jpeg;base64," + ids::base64_encode(**bytes);
}

// One card; every AI change of the history read is appended to `recent`.
json::OrderedJson card_json(const std::filesystem::path& data, const projects::Project& p, std::vector<Change>& recent) {
  auto log = git::log_job(p.path, kCommitsRead);
  const std::vector<git::LogEntry> history = log ? std::move(*log) : std::vector<git::LogEntry>{};
  json::OrderedJson changes = json::OrderedJson::array();
  json::OrderedJson last_change = nullptr;
  // last_change takes the first agent entry in the log's order and changes the first three; every
  // agent entry still goes to recent.
  for (const auto& entry : history) {
    if (!entry.subject.starts_with(kAgentPrefix)) continue;
    // The prefix is cut before titling: "Agent: Add banner" passes "Add banner" to change_title.
    Change c{p.id, overview::change_title(std::string_view(entry.subject).substr(kAgentPrefix.size())), entry.at,
             entry.undone};
    if (last_change.is_null()) last_change = c.request;
    if (changes.size() < kChangesPerCard) changes.push_back(change_json(c));
    recent.push_back(std::move(c));
  }
  json::OrderedJson card = json::OrderedJson::object();
  card["id"] = p.id;
  card["theme"] = theme::theme_info(p.path).theme_name;
  // Uses the first entry of any kind, agent or not; null when the log could not be read or is
  // empty.
  card["editedAt"] = history.empty() ? json::OrderedJson() : json::OrderedJson(history.front().at);
  card["lastChange"] = std::move(last_change);
  card["changes"] = std::move(changes);
  card["thumbnail"] = thumbnail_json(data, p.id);
  return card;
}

// Only the size range of 2 to 600000 bytes and the JPEG start marker FF D8 are checked; the rest
// of the bytes are not inspected.
bool usable_jpeg(std::string_view bytes) {
  return bytes.size() >= 2 && bytes.size() <= kMaxThumbnailBytes && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

}  // namespace
}  // namespace quillmark::commands

QM_COMMAND_MODULE(stores_overview) {
  using namespace quillmark;
  registry.add("stores_overview", [](dispatch::Invocation&) -> dispatch::Reply {
    auto data = commands::data_dir();
    if (!data) return err(data.error());
    auto file = commands::projects_json_path();
    if (!file) return err(file.error());
    std::vector<commands::Change> recent;
    json::OrderedJson cards = json::OrderedJson::array();
    for (const auto& p : projects::load(*file)) cards.push_back(commands::card_json(*data, p, recent));
    // Newest first by time; stable, so equal times keep project-list order, then log order.
    std::stable_sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
    json::OrderedJson newest = json::OrderedJson::array();
    // At most six changes across all projects, after the sort.
    for (std::size_t i = 0; i < recent.size() && i < commands::kRecentChanges; ++i)
      newest.push_back(commands::change_json(recent[i]));
    json::OrderedJson out = json::OrderedJson::object();
    out["cards"] = std::move(cards);
    out["recent"] = std::move(newest);
    return out;
  });

  // Written through a temporary file: a picture torn by a crash mid-write
  // would show in every later overview.
  registry.add("store_thumbnail_save", [](dispatch::Invocation& inv) -> dispatch::Reply {
    // Needs an open preview; the snapshot is taken at 1024 wide before the id is checked.
    auto port = inv.state.shared<preview::PreviewPort>();
    if (!port) return err(std::string(preview::kNotOpen));
    auto picture = port->snapshot(commands::kThumbnailWidth);
    if (!picture) return err(picture.error());
    auto data = commands::data_dir();
    if (!data) return err(data.error());
    // An id that gives no thumbnail path is refused as an invalid project before the picture is
    // judged.
    auto path = overview::thumbnail_path(*data, inv.args.text("projectId"));
    if (!path) return err(std::string(commands::kInvalidProject));
    if (!commands::usable_jpeg(*picture)) return err(std::string(commands::kUnusablePicture));
    std::error_code ec;
    // The error_code form reports a failure instead of throwing; a folder that already exists is
    // not an error.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return err(ec.message());
    // Any failure leaves the earlier picture in place, since the file is replaced only whole.
    if (auto written = fs::write_atomic(*path, *picture); !written) return err(written.error());
    return json::OrderedJson();
  });
}
