#include "app/setup.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/deep_link.hpp"
#include "base/env.hpp"
#include "base/executor.hpp"
#include "base/text.hpp"
#include "client/api.hpp"
#include "client/secret_store.hpp"
#include "commands/project/project_create.hpp"
#include "ports/account.hpp"
#include "protocol/cells.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/onboarding.hpp"
#include "shopify/shell_env.hpp"
#include "updater/pubkey.hpp"

namespace quillmark::app {
namespace {

void line(const std::string& text) {
  std::string l = text + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
}

}  // namespace

std::optional<std::filesystem::path> resolve_data_dir(std::string_view identifier,
                                                      const std::optional<std::string>& home,
                                                      const std::optional<std::string>& xdg_data_home) {
  std::filesystem::path base;
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
    base = *xdg_data_home;
  } else if (home && !home->empty() && home->front() == '/') {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(identifier);
}

std::optional<std::filesystem::path> resolve_data_dir(std::string_view identifier) {
  return resolve_data_dir(identifier, env::get("HOME"), env::get("XDG_DATA_HOME"));
}

Status setup(AppState& state, const context::Context& context, SetupShell s) {
  std::string identifier = context.identity.identifier;
  if (!s.data_dir) s.data_dir = [identifier] { return resolve_data_dir(identifier); };
  if (!s.shell) s.shell = commands::account::no_shell();
  if (!s.spawn) s.spawn = [](std::function<void()> task) { Executor::global().spawn(std::move(task)); };
  if (!s.file_store) s.file_store = [] { return std::make_shared<secrets::FileSecrets>(); };
  if (!s.login_path_task) s.login_path_task = [] { (void)shell_env::login_path(); };
  if (!s.projects_folder) s.projects_folder = []() -> std::optional<std::filesystem::path> {
    auto folder = commands::projects_folder();
    if (!folder) return std::nullopt;
    return *folder;
  };

  // 1. The data folder; when it cannot be resolved the cell stays unset.
  if (auto dir = s.data_dir()) secrets::DATA_DIR.set(*dir);

  // What a killed run left: copies of the secrets from a stopped save,
  // half-made projects from a stopped creation (none is under way yet), and
  // made projects that a stopped creation did not list yet.
  secrets::remove_stale_temporaries();
  if (auto folder = s.projects_folder()) {
    onboarding::remove_stale_staging(*folder);
    commands::list_stopped_creations(*folder);
  }

  // 2. The account over the file store, else over memory with a message.
  std::shared_ptr<account::Account> acct;
  auto built = account::Account::create(s.file_store(), s.account);
  if (built) {
    acct = std::move(built).value();
  } else {
    std::string why = built.error().message();
    line("[secrets] " + why);
    acct = account::Account::create(std::make_shared<secrets::MemorySecrets>(), s.account).value();
    acct->set_last_error(fmt::format(fmt::runtime(kMemorySecretsMessage), why));
  }

  // 3. The account and the shell's side of the account commands.
  state.manage(acct);
  state.manage(std::make_shared<commands::account::AccountSeam>(commands::account::AccountSeam{s.shell}));

  // 4. The runtime folder and the user agent of the store tools.
  if (auto dir = s.data_dir()) {
    runtime::ROOT.set(*dir / "runtime");
    shopify::USER_AGENT.set(client::user_agent());
  }

  // 5. The updater's key is part of every build's configuration.
  if (updater::configured_pubkey(context).empty())
    return err("release builds need plugins.updater.pubkey: the updater's public key is missing");

  // 6–7. Links of later launches reach deep_link::on_urls through the shell's
  // hook; the links the application was started with are handed over here,
  // before the background tasks start.
  if (s.start_urls) {
    auto urls = s.start_urls();
    if (!urls) return err(urls.error());
    for (const auto& url : urls.value()) deep_link::on_url(state, url, s.spawn);
  }

  // 8–9. Background tasks, never awaited.
  s.spawn(s.login_path_task);
  s.spawn([acct, shell = s.shell] { account::restore_task(*acct, *shell); });
  return {};
}

}  // namespace quillmark::app
