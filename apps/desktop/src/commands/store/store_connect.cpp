// store_check and store_themes: linking a store as the merchant typed it.
// store_check asks whether the CLI, signed in as the merchant left it, can
// reach the store at all (no Theme Access password: the CLI's own sign-in is
// what is being checked); store_themes lists the themes a new project can
// start from, the live one first.
//
// The CLI runs block their worker; the bodies already run as tasks.
#include <algorithm>

#include "commands/deploy/deploy.hpp"
#include "dispatch/dispatcher.hpp"
#include "shopify/cli.hpp"
#include "shopify/store_domain.hpp"
#include "shopify/store_themes.hpp"

namespace quillmark::commands::store_connect {

namespace stdfs = std::filesystem;
namespace shop = ::quillmark::deploy;
using dispatch::Invocation;
using dispatch::Reply;

namespace {

Reply store_check(Invocation& inv) {
  auto store = shopify::normalize_store_domain(inv.args.text("store"));
  if (!store) return err(store.error().text());
  const auto& settings = deploy::settings_of(inv.state);
  // No working folder and no password.
  auto run = shop::run_cli(shop::StoreAccess{*store, std::nullopt}, shop::theme_list_args(*store), stdfs::path(),
                           settings.store_check_limit, nullptr, deploy::search_of(settings));
  if (!run) return err(deploy::store_cli_error(run.error()));
  if (run->success) return json::OrderedJson();
  return err(shop::parse_cli_failure(shopify::strip_ansi(run->stderr_text + "\n" + run->stdout_text)));
}

Reply store_themes(Invocation& inv) {
  auto store = shopify::normalize_store_domain(inv.args.text("store"));
  if (!store) return err(store.error().text());
  auto access = deploy::store_access(*store);
  if (!access) return err(access.error());
  const auto& settings = deploy::settings_of(inv.state);
  auto folder = deploy::temp_root_of(settings);
  if (!folder) return err(folder.error());
  auto themes = shop::list_themes(*access, *folder, settings.list_limit, deploy::search_of(settings));
  if (!themes) return err(themes.error());
  std::erase_if(*themes, [](const shop::StoreTheme& t) { return t.role != "live" && t.role != "unpublished"; });
  shop::sort_live_first(*themes);
  return json::OrderedJson(shop::serialize(*themes));
}

}  // namespace
}  // namespace quillmark::commands::store_connect

QM_COMMAND_MODULE(store_connect) {
  using namespace quillmark::commands::store_connect;
  registry.add("store_check", store_check);
  registry.add("store_themes", store_themes);
}
