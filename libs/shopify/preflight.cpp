/*
 * Gathers the facts shown before a theme is sent. theme_files walks the theme folders, counting
 * the files and recording those above kLargeFile. publish_summary turns the Theme Check counts,
 * the store's live theme, the last live deploy and the theme editor changes into items marked ok,
 * warn or block. Each input is a Fact, so a fact that could not be gathered becomes an item of its
 * own instead of stopping the summary. The items always come in the same order: the check, then
 * one store or editor item, then one item per large file.
 */
#include "shopify/preflight.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::deploy {

namespace stdfs = std::filesystem;

namespace {

// Recurses through `folder`; `relative` is the "/"-joined path so far, starting with the theme
// folder's name. A folder that cannot be opened, or an iteration error, silently ends the walk of
// that folder.
void walk(const stdfs::path& folder, const std::string& relative, ThemeFiles& out) {
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const stdfs::path& entry = it->path();
    struct stat st {};
    // lstat does not follow links, so a link is counted as a file with its own size and is never
    // walked into.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    // Names are made valid UTF-8 so the path can go into the JSON items.
    std::string path = relative + "/" + text::sanitize_utf8(entry.filename().string());
    if (S_ISDIR(st.st_mode)) {
      walk(entry, path, out);
      continue;
    }
    ++out.count;
    auto size = static_cast<std::uint64_t>(st.st_size);
    // The limit is strict: a file of exactly 5,242,880 bytes is not large.
    if (size > kLargeFile) {
      std::replace(path.begin(), path.end(), '\\', '/');
      out.large.push_back({std::move(path), size});
    }
  }
}

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

ThemeFiles theme_files(const stdfs::path& project_folder) {
  ThemeFiles out;
  for (std::string_view folder : theme::THEME_FOLDERS)
    walk(project_folder / std::string(folder), std::string(folder), out);
  // Sorting makes the list independent of the order in which directories are read.
  std::sort(out.large.begin(), out.large.end(), [](const LargeFile& a, const LargeFile& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.size < b.size;
  });
  return out;
}

nlohmann::ordered_json PreflightItem::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["status"] = status;
  j["text"] = text;
  return j;
}

std::vector<PreflightItem> publish_summary(Destination destination, const Fact<CheckCounts>& check,
                                           const std::vector<LargeFile>& large,
                                           const Fact<std::optional<StoreTheme>>& store,
                                           const std::optional<DeployRecord>& last_live,
                                           const Fact<std::vector<std::string>>& editor_changes) {
  std::vector<PreflightItem> items;

  if (const auto* error = std::get_if<std::string>(&check)) {
    items.push_back({"check", "block", fmt::format("The theme couldn't be checked: {}", *error)});
  } else {
    const auto& counts = std::get<CheckCounts>(check);
    // New errors outrank the older ones. For example, errors 0 and known_errors 2 give an ok item
    // mentioning "2 older problems".
    if (counts.errors > 0)
      items.push_back({"check", "block",
                       fmt::format("{} theme problem{} to fix first (see Theme health)", counts.errors,
                                   plural(counts.errors))});
    else if (counts.known_errors > 0)
      items.push_back({"check", "ok",
                       fmt::format("Theme health: nothing new blocks publishing ({} older problem{} came with your "
                                   "theme)",
                                   counts.known_errors, plural(counts.known_errors))});
    else
      items.push_back({"check", "ok", "Theme health: nothing blocks publishing"});
  }

  if (const auto* error = std::get_if<std::string>(&store)) {
    items.push_back({"store", "block", fmt::format("Couldn't reach the store: {}", *error)});
  } else if (const auto& live = std::get<std::optional<StoreTheme>>(store); !live) {
    items.push_back({"editor", "ok", "The store has no live theme yet"});
  } else if (last_live && last_live->theme_id == live->id) {
    if (const auto* error = std::get_if<std::string>(&editor_changes)) {
      items.push_back({"editor", "warn", fmt::format("Couldn't compare theme editor changes: {}", *error)});
    } else if (const auto& changed = std::get<std::vector<std::string>>(editor_changes); !changed.empty()) {
      std::string shown;
      // At most three names are listed, but the count covers all of them: five changed files give
      // "5 files changed ... (a, b, c)".
      for (std::size_t i = 0; i < changed.size() && i < 3; ++i) shown += (i ? ", " : "") + changed[i];
      items.push_back({"editor", "warn",
                       fmt::format("{} file{} changed in Shopify's theme editor that Quillmark doesn't have yet ({}). "
                                   "Sending now replaces those changes",
                                   changed.size(), plural(changed.size()), shown)});
    } else {
      items.push_back({"editor", "ok", fmt::format("No new theme editor changes on \u201c{}\u201d", live->name)});
    }
  } else if (destination == Destination::Live) {
    items.push_back({"editor", "warn",
                     fmt::format("Your live theme is \u201c{}\u201d. Publishing replaces it for customers. It stays in "
                                 "your theme library, but changes made to it in the theme editor don't carry over",
                                 live->name)});
  } else {
    items.push_back(
        {"editor", "ok",
         fmt::format("Your live theme \u201c{}\u201d stays as it is; this saves a separate theme", live->name)});
  }

  for (const auto& file : large) {
    // Whole megabytes, halves to even (the default rounding mode).
    const auto mb = static_cast<std::uint64_t>(std::nearbyint(static_cast<double>(file.size) / 1048576.0));
    auto ends_with = [&](std::string_view suffix) {
      return file.path.size() >= suffix.size() && file.path.compare(file.path.size() - suffix.size(), suffix.size(),
                                                                    suffix) == 0;
    };
    std::string status, reason;
    // Files over kRefusedFile block whatever their type; the video check applies only below that
    // limit, and its extension match is case-sensitive.
    if (file.size > kRefusedFile) {
      status = "block";
      reason = "which is over Shopify's 20 MB limit";
    } else if (ends_with(".mp4") || ends_with(".webm") || ends_with(".mov")) {
      status = "warn";
      reason = "Videos load faster from Shopify Files";
    } else {
      status = "warn";
      reason = "which can slow down your store";
    }
    // Reasons that begin with "which" continue the sentence after a comma; the others start a new
    // sentence, as in "assets/hero.mp4 is 8 MB. Videos load faster from Shopify Files".
    const char* separator = reason.rfind("which", 0) == 0 ? ", " : ". ";
    items.push_back({"asset", status, fmt::format("{} is {} MB{}{}", file.path, mb, separator, reason)});
  }
  return items;
}

}  // namespace quillmark::deploy
