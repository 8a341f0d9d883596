/*
 * Builds the base addresses a project's store profile is refreshed from, and answers store_summary
 * with the store's name and a short product type read from that profile. A process-wide override
 * of the internet address, guarded by a mutex, lets tests point every store domain at one base;
 * StoreWebAddressForTests sets it and restores the previous value when destroyed. store_summary
 * always refreshes the profile before loading it, so its reply reflects what the addresses gave at
 * that moment.
 */
#include "commands/store/storefront.hpp"

#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "client/api.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/state.hpp"
#include "projects/lookup.hpp"
#include "protocol/preview_port.hpp"
#include "pty/pty_manager.hpp"
#include "workspace/store_profile.hpp"

namespace quillmark::commands {
namespace {

// Guards web_base: store_web_address reads it while a StoreWebAddressForTests may be swapping it
// in or putting the old value back.
std::mutex web_base_mutex;
std::optional<std::string> web_base;  // set by tests only

// The most characters of a product type the greeting says the store sells.
constexpr std::size_t kMaxSellsChars = 24;

}  // namespace

std::string store_web_address(std::string_view domain) {
  {
    std::lock_guard l(web_base_mutex);
    if (web_base) return *web_base;
  }
  return "https://" + std::string(domain);
}

StoreWebAddressForTests::StoreWebAddressForTests(std::string base) {
  std::lock_guard l(web_base_mutex);
  // The displaced value is kept so that nested guards restore in reverse order of creation.
  previous_ = std::exchange(web_base, std::move(base));
}

StoreWebAddressForTests::~StoreWebAddressForTests() {
  std::lock_guard l(web_base_mutex);
  web_base = std::move(previous_);
}

std::vector<std::string> storefront_addresses(const app::AppState& state, std::string_view project_id,
                                              const std::optional<std::string>& store_domain) {
  std::vector<std::string> out;
  auto port = state.shared<preview::PreviewPort>();
  // The local origin goes first and only while the preview is open, so the running theme server is
  // tried before the store on the internet.
  if (port && port->is_open()) {
    if (const auto* terminals = state.try_get<pty::PtyManager>()) {
      if (auto origin = terminals->dev_server_origin(project_id)) out.push_back(std::move(*origin));
    }
  }
  if (store_domain && !store_domain->empty()) out.push_back(store_web_address(*store_domain));
  return out;
}

}  // namespace quillmark::commands

QM_COMMAND_MODULE(store_summary) {
  using namespace quillmark;
  registry.add("store_summary", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const std::string& id = inv.args.text("projectId");
    auto project = commands::find_project(id);
    if (!project) return err(project.error());
    const std::filesystem::path folder = project->path;
    // Refreshed before loading; if no profile results, the reply is null rather than an error.
    store_profile::refresh(folder, commands::storefront_addresses(inv.state, id, project->store_domain), client::unix_now());
    auto profile = store_profile::load(folder);
    if (!profile) return json::OrderedJson();
    json::OrderedJson out = json::OrderedJson::object();
    out["name"] = profile->name;
    out["sells"] = nullptr;
    if (!profile->product_types.empty()) {
      // Only the first product type counts, trimmed and lower-cased: "  T-Shirts " becomes
      // "t-shirts", 8 characters, and is sent; an empty or 25-character type leaves "sells" null.
      std::string sells = text::to_lower(text::trim(profile->product_types.front().first));
      const std::size_t chars = text::char_count(sells);
      if (chars >= 1 && chars <= commands::kMaxSellsChars) out["sells"] = std::move(sells);
    }
    return out;
  });
}
