// stores_overview and store_thumbnail_save: the store list before a project is
// opened (one card per project with its theme, last edit, the AI's latest
// changes and a picture of its home page) and the saving of that picture.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/process.hpp"
#include "commands/project/thumbnails.hpp"
#include "dispatch/dispatcher.hpp"
#include "preview/preview.hpp"
#include "projects/lookup.hpp"
#include "protocol/preview_port.hpp"
#include "theme/schema_lookups.hpp"
#include "workspace/git.hpp"
#include "workspace/overview.hpp"
#include "workspace/projects.hpp"

namespace quillmark::commands {
namespace {

constexpr std::size_t kCommitsRead = 40;
constexpr std::size_t kChangesPerCard = 3;
constexpr std::size_t kRecentChanges = 6;
constexpr std::string_view kThumbnailPathPrefix = "/thumbnails/";
constexpr std::string_view kThumbnailExtension = ".jpg";
constexpr double kThumbnailWidth = 1024;
constexpr std::string_view kAgentPrefix = "Agent: ";
constexpr const char* kInvalidProject = "invalid project";
constexpr const char* kUnusablePicture = "not a usable picture";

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

bool usable_jpeg(std::string_view bytes) {
  return bytes.size() >= 2 && bytes.size() <= kMaxThumbnailBytes && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// The thumbnail at `path` when it is a usable picture: its version key (the
// modification time to the nanosecond and the size) and, with `bytes`, its
// whole content; otherwise only its first two bytes are read.
// A link is not followed (the picture served is the folder's own file) and
// the open never waits (a pipe in its place would hold the page's loader).
std::optional<std::string> read_thumbnail(const std::filesystem::path& path, std::string* bytes) {
  process::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 2 || static_cast<std::size_t>(st.st_size) > kMaxThumbnailBytes) return std::nullopt;
  std::string content(bytes ? static_cast<std::size_t>(st.st_size) : 2, '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t n = ::read(fd.fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Without `bytes` only the start is read; the size was checked above.
  if (got != content.size() || !usable_jpeg(content)) return std::nullopt;
  if (bytes) *bytes = std::move(content);
  return fmt::format("{}.{:09}-{}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
}

// One card; every AI change of the history read is appended to `recent`.
json::OrderedJson card_json(const std::filesystem::path& data, const projects::Project& p, std::vector<Change>& recent) {
  auto log = git::log_job(p.path, kCommitsRead);
  const std::vector<git::LogEntry> history = log ? std::move(*log) : std::vector<git::LogEntry>{};
  json::OrderedJson changes = json::OrderedJson::array();
  json::OrderedJson last_change = nullptr;
  for (const auto& entry : history) {
    if (!entry.subject.starts_with(kAgentPrefix)) continue;
    Change c{p.id, overview::change_title(std::string_view(entry.subject).substr(kAgentPrefix.size())), entry.at,
             entry.undone};
    if (last_change.is_null()) last_change = c.request;
    if (changes.size() < kChangesPerCard) changes.push_back(change_json(c));
    recent.push_back(std::move(c));
  }
  json::OrderedJson card = json::OrderedJson::object();
  card["id"] = p.id;
  card["theme"] = theme::theme_info(p.path).theme_name;
  card["editedAt"] = history.empty() ? json::OrderedJson() : json::OrderedJson(history.front().at);
  card["lastChange"] = std::move(last_change);
  card["changes"] = std::move(changes);
  auto thumbnail = thumbnail_url(data, p.id);
  card["thumbnail"] = thumbnail ? json::OrderedJson(*thumbnail) : json::OrderedJson();
  return card;
}

}  // namespace

std::optional<std::string> thumbnail_url(const std::filesystem::path& data_dir, std::string_view project_id) {
  auto path = overview::thumbnail_path(data_dir, project_id);
  if (!path) return std::nullopt;
  auto key = read_thumbnail(*path, nullptr);
  if (!key) return std::nullopt;
  return fmt::format("{}{}{}?v={}", kThumbnailPathPrefix, project_id, kThumbnailExtension, *key);
}

std::optional<assets::Asset> thumbnail_for_request(std::string_view path) {
  if (!path.starts_with(kThumbnailPathPrefix) || !path.ends_with(kThumbnailExtension)) return std::nullopt;
  std::string_view id = path.substr(kThumbnailPathPrefix.size());
  if (id.size() < kThumbnailExtension.size()) return std::nullopt;
  id.remove_suffix(kThumbnailExtension.size());
  auto data = data_dir();
  if (!data) return std::nullopt;
  auto file = overview::thumbnail_path(*data, id);  // none unless the id is letters, digits, "-" and "_"
  if (!file) return std::nullopt;
  std::string bytes;
  if (!read_thumbnail(*file, &bytes)) return std::nullopt;
  return assets::Asset{std::string(path), "image/jpeg", std::move(bytes)};
}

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
    std::stable_sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
    json::OrderedJson newest = json::OrderedJson::array();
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
    auto port = inv.state.shared<preview::PreviewPort>();
    if (!port) return err(std::string(preview::kNotOpen));
    auto picture = port->snapshot(commands::kThumbnailWidth);
    if (!picture) return err(picture.error());
    auto data = commands::data_dir();
    if (!data) return err(data.error());
    auto path = overview::thumbnail_path(*data, inv.args.text("projectId"));
    if (!path) return err(std::string(commands::kInvalidProject));
    if (!commands::usable_jpeg(*picture)) return err(std::string(commands::kUnusablePicture));
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return err(ec.message());
    if (auto written = fs::write_atomic(*path, *picture); !written) return err(written.error());
    return json::OrderedJson();
  });
}
