#include "commands/project/project_create.hpp"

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
    if (const auto* settings = inv.state.try_get<commands::ProjectSettings>()) {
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

    auto list = commands::projects_json_path();
    if (!list) return err(list.error());
    if (auto listed = projects::upsert(*list, made->project); !listed) return err(listed.error());

    // The project exists and is listed from here on: a deploy record that
    // cannot be written is logged, not answered, since an error would send the
    // merchant to create the project again under a name now taken.
    if (made->source) {
      deploy::DeployRecord record;
      record.destination = made->source->role == "live" ? deploy::Destination::Live : deploy::Destination::Existing;
      record.theme_id = made->source->id;
      record.theme_name = made->source->name;
      record.sha = made->sha;
      record.at = created_at;
      auto ledger = commands::deploy::deploys_path();
      Status recorded = ledger ? deploy::record_deploy(*ledger, made->project.id, std::move(record))
                               : Status(err(ledger.error()));
      if (!recorded) inv.log_line(fmt::format("[deploy] first deploy record of {} not written: {}", made->project.id,
                                              recorded.error()));
    }
    return projects::to_json(made->project);
  });
}
