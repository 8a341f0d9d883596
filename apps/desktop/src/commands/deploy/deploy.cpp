// deploy_push, deploy_publish, deploy_preflight and deploy_pull_editor: the
// project's theme sent to its store, published, checked before a send, and
// the theme editor's edits of the published theme brought back.
//
// Every CLI run blocks its worker; the command bodies already run as tasks of
// their own, so the git jobs and the CLI are called here directly.
#include "commands/deploy/deploy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <system_error>

#include "agent/turn/checkpoints.hpp"
#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "commands/agent/agent_control.hpp"
#include "commands/store/stores.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/deploy_records.hpp"
#include "shopify/editor_pull.hpp"
#include "shopify/preflight.hpp"
#include "shopify/store_themes.hpp"
#include "shopify/theme_check.hpp"
#include "theme/problems.hpp"
#include "workspace/git.hpp"

namespace quillmark::commands::deploy {

namespace stdfs = std::filesystem;
namespace shop = ::quillmark::deploy;

namespace {

bool has_store(const projects::Project& project) { return project.store_domain && !project.store_domain->empty(); }

// The projects whose push, publish or editor pull runs, with what it does.
Guarded<std::map<std::string, DeployWork>>& running_deploys() {
  static auto* running = new Guarded<std::map<std::string, DeployWork>>();  // never destroyed: workers may outlive exit
  return *running;
}

}  // namespace

Result<shop::StoreAccess> store_access(const std::string& domain) {
  auto secret = secrets::get_secret(std::string(kThemeAccessKeyPrefix) + domain);
  if (!secret) return err("secret store: " + secret.error().text());
  return shop::StoreAccess{domain, *secret};
}

Result<shop::StoreAccess> project_store(const projects::Project& project) {
  if (!has_store(project)) return err(kNoStore);
  return store_access(*project.store_domain);
}

const DeploySettings& settings_of(const app::AppState& state) {
  static const DeploySettings& defaults = *new DeploySettings();  // never destroyed
  const auto* s = state.try_get<DeploySettings>();
  return s ? *s : defaults;
}

std::string search_of(const DeploySettings& settings) {
  return settings.search ? *settings.search : runtime::cli_search_path();
}

std::string store_cli_error(std::string_view error) {
  if (error == shop::kCliTimedOut) return "Shopify CLI timed out";
  if (error.starts_with("shopify: ")) error.remove_prefix(9);
  return std::string(error);
}

Result<stdfs::path> temp_root_of(const DeploySettings& settings) {
  if (settings.temp_root) return *settings.temp_root;
  std::error_code ec;
  stdfs::path temp = stdfs::temp_directory_path(ec);
  if (ec) return err(ec.message());
  return temp;
}

Status check_publish_confirmation(const projects::Project& project, const std::optional<std::string>& typed) {
  if (!has_store(project)) return err(kNoStore);
  const std::string handle = shopify::store_handle(*project.store_domain);
  if (typed && text::trim(*typed) == handle) return {};
  return err(fmt::format("Type {} to publish to the live store.", handle));
}

Result<std::string> theme_name(std::string_view name) {
  std::string trimmed = text::trim(name);
  std::size_t count = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::int32_t c = text::next_char(trimmed, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return err(kBadThemeName);  // also an invalid sequence (-1)
    ++count;
  }
  if (count == 0 || count > kMaxThemeNameChars) return err(kBadThemeName);
  return trimmed;
}

Result<DeployGuard> DeployGuard::take(const std::string& project_id, DeployWork work) {
  const bool taken = running_deploys().with([&](auto& running) { return running.emplace(project_id, work).second; });
  if (!taken) return err(kDeployRunning);
  return DeployGuard(project_id);
}

Status ensure_no_editor_pull(const std::string& project_id) {
  const bool pulling = running_deploys().with([&](const auto& running) {
    auto it = running.find(project_id);
    return it != running.end() && it->second == DeployWork::EditorPull;
  });
  if (pulling) return err(kEditorPullRunning);
  return {};
}

DeployGuard::~DeployGuard() {
  if (project_) running_deploys().with([&](auto& running) { running.erase(*project_); });
}

namespace {

using dispatch::Invocation;
using dispatch::Reply;

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

std::uint64_t now_seconds() { return system_clock().unix_seconds(); }

// Removes the pulled folder on every way out; a failure is ignored.
struct PulledFolder {
  stdfs::path path;
  ~PulledFolder() {
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
};

// The pulled file's text; none when it cannot be read or is not UTF-8 (such a
// file is left alone: reading it as empty text would empty the project's).
std::optional<std::string> pulled_text(const stdfs::path& pulled, const std::string& relative) {
  auto text = fs::read_file(pulled / relative);
  if (!text || !*text || !text::is_valid_utf8(**text)) return std::nullopt;
  return std::move(**text);
}

// The project's text at `relative`: empty when the file is missing, cannot be
// read or lies outside the project.
std::string project_text(const stdfs::path& folder, const std::string& relative) {
  auto path = git::contained_path(folder, relative);
  if (!path) return {};
  auto text = fs::read_file(*path);
  return text && *text ? std::move(**text) : std::string();
}

Result<shop::Destination> destination_of(const Invocation& inv) {
  auto d = shop::destination_from_word(inv.args.text("destination"));
  if (!d) return err(fmt::format("unknown destination {}", inv.args.text("destination")));
  return *d;
}

json::OrderedJson summary_json(const std::vector<shop::PreflightItem>& items) {
  json::OrderedJson out = json::OrderedJson::object();
  out["items"] = json::OrderedJson::array();
  bool blocked = false;
  for (const auto& item : items) {
    out["items"].push_back(item.serialize());
    blocked = blocked || item.status == "block";
  }
  out["blocked"] = blocked;
  return out;
}

// The first steps of a push, a publish and an editor pull: the project's
// deploy guard, no turn of the project running (a publish changes nothing in
// the project, so a turn may go on beside it), then the project. The guard
// comes first: a turn starting from then on sees an editor pull's guard.
struct Claimed {
  DeployGuard guard;
  projects::Project project;
};
Result<Claimed> claim(Invocation& inv, DeployWork work) {
  const std::string& project_id = inv.args.text("projectId");
  auto guard = DeployGuard::take(project_id, work);
  if (!guard) return err(guard.error());
  if (work != DeployWork::Publish)
    if (auto idle = agent::ensure_idle(inv.state.get<agent::RunningTurns>(), project_id); !idle)
      return err(idle.error());
  auto project = find_project(project_id);
  if (!project) return err(project.error());
  return Claimed{std::move(*guard), std::move(*project)};
}

Reply push(Invocation& inv) {
  const std::string& project_id = inv.args.text("projectId");
  auto claimed = claim(inv, DeployWork::Push);
  if (!claimed) return err(claimed.error());
  const projects::Project* project = &claimed->project;
  auto destination = destination_of(inv);
  if (!destination) return err(destination.error());
  if (*destination == shop::Destination::Live)
    if (auto confirmed = check_publish_confirmation(*project, inv.args.optional_text("confirm")); !confirmed)
      return err(confirmed.error());
  auto access = project_store(*project);
  if (!access) return err(access.error());
  auto name = theme_name(inv.args.text("name"));
  if (!name) return err(name.error());

  const DeploySettings& settings = settings_of(inv.state);
  const std::string search = search_of(settings);
  const stdfs::path folder = project->path;
  // Without problems the theme came with, the CLI's strict push checks it;
  // with some, our own Theme Check excuses them and the push is not strict.
  const bool strict = theme::problems::load_known_problems(folder).empty();
  if (!strict) {
    auto report = theme_check::run(folder, nullptr, {settings.check_limit, search, nullptr});
    if (!report) return err(report.error());
    if (report->errors > 0)
      return err(fmt::format("{} theme problem{} to fix first (see Theme health)", report->errors,
                             plural(report->errors)));
  }

  std::vector<std::string> args;
  if (*destination == shop::Destination::Existing) {
    auto id = inv.args.optional_u64("themeId");
    if (!id) return err(kChooseTheme);
    auto themes = shop::list_themes(*access, folder, settings.list_limit, search);
    if (!themes) return err(themes.error());
    auto it = std::find_if(themes->begin(), themes->end(), [&](const auto& t) { return t.id == *id; });
    if (it == themes->end()) return err(kThemeGone);
    if (it->role != "unpublished")
      return err(fmt::format("\u201c{}\u201d is {} \u2014 only unpublished themes can be updated here", it->name,
                             it->role));
    args = shop::existing_theme_push_args(folder, access->store, *id, strict);
  } else {
    args = shop::new_theme_push_args(folder, access->store, *name, strict);
  }

  const auto started = std::chrono::steady_clock::now();
  auto committed = git::commit_all_job(folder, "Before push: " + *name);
  if (!committed) return err(committed.error());
  auto sha = git::head_commit_job(folder);
  if (!sha) return err(sha.error());
  const std::uint32_t files = shop::theme_files(folder).count;

  auto out = shop::run_cli(*access, args, folder, settings.push_limit, nullptr, search);
  if (!out) return err(out.error());
  auto theme = shop::parse_pushed_theme(out->stdout_text);
  if (!theme) return err(shop::parse_cli_failure(out->stderr_text + "\n" + out->stdout_text));
  if (!out->success)
    return err(fmt::format("Sent to \u201c{}\u201d, but Shopify reported errors: {}", theme->name,
                           shop::parse_cli_failure(out->stderr_text + "\n" + out->stdout_text)));

  auto ledger = deploys_path();
  bool published = false;
  if (*destination == shop::Destination::Live) {
    auto live = shop::publish_theme(*access, folder, theme->id, settings.publish_limit, search);
    if (!live) {
      // The theme is on the store all the same: record it as unpublished, so
      // the deploy history offers to publish it.
      if (ledger)
        (void)shop::record_deploy(*ledger, project_id,
                                  {shop::Destination::Unpublished, theme->id, theme->name, *sha, now_seconds()});
      return err(live.error());
    }
    theme->role = "live";
    published = true;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  if (!ledger) return err(ledger.error());
  if (auto recorded =
          shop::record_deploy(*ledger, project_id, {*destination, theme->id, theme->name, *sha, now_seconds()});
      !recorded)
    return err(recorded.error());

  json::OrderedJson result = json::OrderedJson::object();
  result["theme"] = theme->serialize();
  result["published"] = published;
  result["files"] = files;
  result["ms"] = static_cast<std::uint64_t>(ms.count());
  result["sha"] = *sha;
  return result;
}

Reply publish(Invocation& inv) {
  const std::string& project_id = inv.args.text("projectId");
  auto claimed = claim(inv, DeployWork::Publish);
  if (!claimed) return err(claimed.error());
  const projects::Project* project = &claimed->project;
  if (auto confirmed = check_publish_confirmation(*project, inv.args.optional_text("confirm")); !confirmed)
    return err(confirmed.error());
  auto ledger = deploys_path();
  if (!ledger) return err(ledger.error());
  const std::uint64_t theme_id = inv.args.integer("themeId");
  const auto records = shop::load_deploys(*ledger);
  std::optional<shop::DeployRecord> pushed;
  if (auto it = records.find(project_id); it != records.end())
    for (const auto& r : it->second)
      if (r.theme_id == theme_id) {
        pushed = r;
        break;
      }
  if (!pushed) return err(kNotPushedHere);
  auto access = project_store(*project);
  if (!access) return err(access.error());
  const DeploySettings& settings = settings_of(inv.state);
  if (auto live = shop::publish_theme(*access, project->path, theme_id, settings.publish_limit, search_of(settings));
      !live)
    return err(live.error());
  if (auto recorded = shop::record_deploy(
          *ledger, project_id, {shop::Destination::Live, theme_id, pushed->theme_name, pushed->sha, now_seconds()});
      !recorded)
    return err(recorded.error());
  return json::OrderedJson();
}

// A file the theme editor changed since the publish, as pulled.
struct EditorChange {
  std::string path;
  std::string text;
};

// The editor-owned files of the last published theme, pulled into a temporary
// folder removed on return, that differ from both the project's file at the
// published commit and the project's file now, in the list's order: what the
// theme editor changed that the project does not have. A file that differs
// only from the project's is the project's own later change (the agent's or
// the merchant's) and is not one of them.
Result<std::vector<EditorChange>> editor_changes(const stdfs::path& folder, const shop::StoreAccess& access,
                                                 const shop::DeployRecord& last_live, const DeploySettings& settings,
                                                 const std::string& search) {
  auto temp = temp_root_of(settings);
  if (!temp) return err(temp.error());
  auto pulled = shop::pull_editor_files(folder, last_live.theme_id, access, settings.pull_limit, search, *temp);
  if (!pulled) return err(pulled.error());
  PulledFolder cleanup{*pulled};
  std::vector<EditorChange> changed;
  for (const auto& path : shop::editor_owned_files(*pulled)) {
    auto theirs = pulled_text(*pulled, path);
    if (!theirs) continue;
    auto at_commit = git::file_at_commit_job(folder, last_live.sha, path);
    const std::string published = at_commit && *at_commit ? **at_commit : std::string();
    if (!shop::same_theme_json(*theirs, published) && !shop::same_theme_json(*theirs, project_text(folder, path)))
      changed.push_back({path, std::move(*theirs)});
  }
  return changed;
}

Reply preflight(Invocation& inv) {
  const std::string& project_id = inv.args.text("projectId");
  auto project = find_project(project_id);
  if (!project) return err(project.error());
  auto access = project_store(*project);
  if (!access) return err(access.error());
  auto ledger = deploys_path();
  if (!ledger) return err(ledger.error());
  const auto last_live = shop::last_live_deploy(shop::load_deploys(*ledger), project_id);

  const DeploySettings& settings = settings_of(inv.state);
  const std::string search = search_of(settings);
  const stdfs::path folder = project->path;
  // Theme Check and the store's list at the same time, both awaited.
  auto listing = std::async(std::launch::async, [&] {
    return shop::list_themes(*access, folder, settings.list_limit, search);
  });
  auto report = theme_check::run(folder, nullptr, {settings.check_limit, search, nullptr});
  auto themes = listing.get();

  shop::Fact<shop::CheckCounts> check = std::string();
  if (report)
    check = shop::CheckCounts{report->errors, report->known_errors};
  else
    check = report.error();

  shop::Fact<std::optional<shop::StoreTheme>> store = std::string();
  std::optional<shop::StoreTheme> live;
  std::vector<shop::StoreTheme> unpublished;
  if (themes) {
    for (const auto& t : *themes)
      if (t.role == "live") {
        live = t;
        break;
      }
    unpublished = shop::unpublished_themes(*themes);
    shop::sort_newest_first(unpublished);
    store = live;
  } else {
    store = themes.error();
  }

  const shop::ThemeFiles files = shop::theme_files(folder);

  shop::Fact<std::vector<std::string>> changes = std::vector<std::string>();
  if (last_live && live && live->id == last_live->theme_id) {
    auto changed = editor_changes(folder, *access, *last_live, settings, search);
    if (changed) {
      std::vector<std::string> paths;
      for (auto& change : *changed) paths.push_back(std::move(change.path));
      changes = std::move(paths);
    } else {
      changes = changed.error();
    }
  }

  json::OrderedJson out = json::OrderedJson::object();
  for (auto d : {shop::Destination::Unpublished, shop::Destination::Share, shop::Destination::Live,
                 shop::Destination::Existing})
    out[std::string(shop::destination_word(d))] =
        summary_json(shop::publish_summary(d, check, files.large, store, last_live, changes));
  out["themes"] = shop::serialize(unpublished);
  out["files"] = files.count;
  out["liveTheme"] = live ? live->serialize() : json::OrderedJson();
  out["editorChanges"] = json::OrderedJson::array();
  if (const auto* list = std::get_if<std::vector<std::string>>(&changes))
    for (const auto& path : *list) out["editorChanges"].push_back(path);
  return out;
}

// Writes the files the preflight lists as theme-editor changes, and only
// those: a file the project changed since the publish while the editor left it
// as published keeps the project's version. Given `paths` (the changes the
// dialog showed), only those of them that are still theme-editor changes: a
// file the editor changed after the dialog's check was never shown, and is
// not written.
Reply pull_editor(Invocation& inv) {
  const std::string& project_id = inv.args.text("projectId");
  auto claimed = claim(inv, DeployWork::EditorPull);
  if (!claimed) return err(claimed.error());
  const projects::Project* project = &claimed->project;
  auto ledger = deploys_path();
  if (!ledger) return err(ledger.error());
  const auto last_live = shop::last_live_deploy(shop::load_deploys(*ledger), project_id);
  if (!last_live) return err(kNeverPublished);
  auto access = project_store(*project);
  if (!access) return err(access.error());

  const DeploySettings& settings = settings_of(inv.state);
  const stdfs::path folder = project->path;
  auto changed = editor_changes(folder, *access, *last_live, settings, search_of(settings));
  if (!changed) return err(changed.error());
  const json::Json* shown = inv.args.optional_value("paths");
  const auto was_shown = [&](const std::string& path) {
    return shown == nullptr || std::find(shown->begin(), shown->end(), path) != shown->end();
  };

  json::OrderedJson written = json::OrderedJson::array();
  bool saved = false;
  for (const auto& change : *changed) {
    if (!was_shown(change.path) || !git::is_safe_relative_path(change.path)) continue;
    // A linked folder may not lead the write out of the project or into .git.
    auto target = git::contained_path(folder, change.path);
    if (!target) continue;
    if (!saved) {
      // A local edit git does not hold yet is kept in a commit before a
      // pulled file replaces it.
      if (auto kept = checkpoints::save_outside_changes(folder); !kept) return err(kept.error());
      saved = true;
    }
    if (auto done = fs::write_atomic(*target, change.text); !done) return err(done.error());
    written.push_back(change.path);
  }
  return written;
}

}  // namespace
}  // namespace quillmark::commands::deploy

QM_COMMAND_MODULE(deploy) {
  using namespace quillmark::commands::deploy;
  registry.add("deploy_push", push);
  registry.add("deploy_publish", publish);
  registry.add("deploy_preflight", preflight);
  registry.add("deploy_pull_editor", pull_editor);
}
