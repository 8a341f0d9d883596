#include "commands/project/project_create.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/env.hpp"
#include "client/api.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/account.hpp"
#include "projects/lookup.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/deploy_records.hpp"
#include "shopify/store_domain.hpp"
#include "workspace/projects.hpp"

namespace quillmark::commands {

Result<std::filesystem::path> projects_folder() {
  auto home = env::get("HOME");
  if (!home || home->empty() || home->front() != '/') return err(std::string(kNoHomeFolder));
  return std::filesystem::path(*home) / "Quillmark";
}

namespace {

// Lists a new project and records where its theme came from, then removes
// its note. A record or a note removal that fails is logged, not answered: the
// project exists and is listed, and an error would send the merchant to
// create it again under a name now taken.
Status list_project(const onboarding::SetupResult& made, const std::function<void(const std::string&)>& log) {
  auto list = projects_json_path();
  if (!list) return err(list.error());
  // A start after a creation stopped past its listing finds the entry there,
  // and leaves it in its place.
  const auto current = projects::load(*list);
  if (std::find(current.begin(), current.end(), made.project) == current.end())
    if (auto listed = projects::upsert(*list, made.project); !listed) return err(listed.error());
  if (made.source) {
    namespace records = quillmark::deploy;
    records::DeployRecord record;
    record.destination = made.source->role == "live" ? records::Destination::Live : records::Destination::Existing;
    record.theme_id = made.source->id;
    record.theme_name = made.source->name;
    record.sha = made.sha;
    record.at = made.project.created_at;
    auto ledger = deploy::deploys_path();
    Status recorded = ledger ? Status() : Status(err(ledger.error()));
    if (ledger) {
      // Once: a start after a creation stopped past the record finds it there.
      const auto ledger_now = records::load_deploys(*ledger);
      const auto mine = ledger_now.find(made.project.id);
      if (mine == ledger_now.end() || std::find(mine->second.begin(), mine->second.end(), record) == mine->second.end())
        recorded = records::record_deploy(*ledger, made.project.id, record);
    }
    if (!recorded)
      log(fmt::format("[deploy] first deploy record of {} not written: {}", made.project.id, recorded.error()));
  }
  if (auto done = onboarding::finish_listing(made.project.path); !done)
    log(fmt::format("[projects] the note of the new project {} stays: {}", made.project.id, done.error()));
  return {};
}

void log_line(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

void list_stopped_creations(const std::filesystem::path& projects_folder) {
  for (const auto& made : onboarding::unlisted_projects(projects_folder)) {
    if (auto listed = list_project(made, log_line); !listed)
      log_line(fmt::format("[projects] the new project {} could not be listed: {}", made.project.id, listed.error()));
    else
      log_line(fmt::format("[projects] listed the project {}, whose creation was stopped", made.project.id));
  }
}

namespace {

onboarding::CreateRequest read_request(const json::Json& r) {
  onboarding::CreateRequest out;
  out.name = r["name"].get<std::string>();
  if (auto it = r.find("storeDomain"); it != r.end()) out.store_domain = it->get<std::string>();
  if (auto it = r.find("brief"); it != r.end()) out.brief = it->get<std::string>();
  if (auto it = r.find("sourceTheme"); it != r.end()) {
    out.source_theme = onboarding::SourceTheme{(*it)["id"].get<std::uint64_t>(), (*it)["name"].get<std::string>(),
                                               (*it)["role"].get<std::string>()};
  }
  return out;
}

// The folders whose creation is under way in this process. Onboarding's own
// existence test would let two creations of one name at once fill one folder;
// the second is refused here with the same sentence instead.
class FoldersInCreation {
 public:
  class Claim {
   public:
    Claim(FoldersInCreation* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Claim(Claim&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)) {}
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (owner_) owner_->release(key_);
    }

   private:
    FoldersInCreation* owner_;
    std::string key_;
  };
  std::optional<Claim> claim(std::string key) {
    std::lock_guard l(mutex_);
    if (!keys_.insert(key).second) return std::nullopt;
    return Claim(this, std::move(key));
  }

 private:
  void release(const std::string& key) {
    std::lock_guard l(mutex_);
    keys_.erase(key);
  }
  std::mutex mutex_;
  std::set<std::string> keys_;
};

FoldersInCreation& in_creation() {
  static FoldersInCreation& folders = *new FoldersInCreation();  // never destroyed
  return folders;
}

}  // namespace
}  // namespace quillmark::commands

QM_COMMAND_MODULE(project_create) {
  using namespace quillmark;
  registry.add("project_create", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const onboarding::CreateRequest request = commands::read_request(inv.args.value("request"));
    auto folder = commands::projects_folder();
    if (!folder) return err(folder.error());

    onboarding::SetupContext setup;
    if (request.store_domain) {
      if (auto domain = shopify::normalize_store_domain(*request.store_domain)) {
        auto password = secrets::get_secret("theme-access:" + *domain);
        if (!password) return err(fmt::format("secret store: {}", password.error().text()));
        setup.password = *password;
      }  // an unusable address is refused by onboarding with its own sentence
    }
    setup.projects_folder = *folder;
    if (const auto* seam = inv.state.try_get<commands::account::AccountSeam>()) setup.events = seam->shell.get();
    const auto* settings = inv.state.try_get<commands::ProjectSettings>();
    if (settings) {
      setup.cli_search = settings->cli_search;
      setup.pull_limit = settings->pull_limit;
      setup.dawn = settings->dawn;
      setup.check = settings->check;
    }

    auto claim = commands::in_creation().claim((setup.projects_folder / request.name).string());
    if (!claim) return err(shopify::SetupError::folder_exists(request.name).text());
    const std::uint64_t created_at = client::unix_now();
    auto made = onboarding::set_up_project(setup, request, created_at);
    if (!made) return err(made.error().text());
    if (settings && settings->before_listing) settings->before_listing();

    if (auto listed = commands::list_project(*made, [&](const std::string& line) { inv.log_line(line); }); !listed)
      return err(listed.error());
    return projects::to_json(made->project);
  });
}
