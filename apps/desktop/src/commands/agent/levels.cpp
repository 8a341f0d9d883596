/*
 * Chooses the AI levels offered to the merchant and writes them as JSON for ai_levels: a fresh
 * cached platform list, else a newly fetched list checked by read_tiers, else the last cached
 * list, else the catalog's built-ins. Each cache lock covers one read or write, never the request.
 */
#include "commands/agent/levels.hpp"

#include "client/account.hpp"
#include "dispatch/dispatcher.hpp"
#include "protocol/catalog.hpp"

namespace quillmark::commands::agent {
namespace {

// The platform's `tiers`: a non-empty list of levels whose four fields are
// texts (other members dropped); none for anything else.
std::optional<std::vector<Level>> read_tiers(const json::Json& reply) {
  // One bad entry rejects the whole list, so a partial reply never replaces the cache; three tiers
  // where the second lacks "hint" give none.
  if (!reply.is_object()) return std::nullopt;
  auto tiers = reply.find("tiers");
  if (tiers == reply.end() || !tiers->is_array() || tiers->empty()) return std::nullopt;
  std::vector<Level> out;
  for (const auto& t : *tiers) {
    if (!t.is_object()) return std::nullopt;
    Level level;
    // Each pair points at the Level member its key fills, so the four checks share one loop.
    for (auto [key, field] : {std::pair{"id", &level.id}, std::pair{"label", &level.label},
                              std::pair{"hint", &level.hint}, std::pair{"spec", &level.spec}}) {
      auto it = t.find(key);
      if (it == t.end() || !it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    out.push_back(std::move(level));
  }
  return out;
}

}  // namespace

std::vector<Level> builtin_levels() {
  std::vector<Level> out;
  for (const auto& l : catalog::load_catalog().levels)
    out.push_back({l.id, l.label, l.hint, catalog::resolve_model_spec(l.default_spec)});
  return out;
}

std::vector<Level> load_levels(quillmark::account::Account* account, LevelCache& cache, const Clock& clock) {
  const auto now = clock.steady_now();
  auto fresh = cache.cached.with([&](const std::optional<CachedLevels>& c) -> std::optional<std::vector<Level>> {
    // Fresh means strictly younger than kFreshFor on the monotonic clock; a list fetched exactly
    // that long ago is fetched again.
    if (c && now - c->fetched_at < LevelCache::kFreshFor) return c->levels;
    return std::nullopt;
  });
  if (fresh) return std::move(*fresh);

  if (account) {
    auto reply = quillmark::account::send_authorized(
        *account, [](const client::ApiClient& api, const std::string& token) { return api.get("/ai/tiers", token); });
    if (reply) {
      if (auto levels = read_tiers(*reply)) {
        // The clock is read again after the request, so the freshness window starts when the list
        // arrived.
        cache.cached.with([&](std::optional<CachedLevels>& c) { c = CachedLevels{clock.steady_now(), *levels}; });
        return std::move(*levels);
      }
    }
  }
  // Reached with no account, a failed request or an unusable reply; the cache is left as it was.
  auto kept = cache.cached.with([](const std::optional<CachedLevels>& c) -> std::optional<std::vector<Level>> {
    if (c) return c->levels;
    return std::nullopt;
  });
  return kept ? std::move(*kept) : builtin_levels();
}

json::OrderedJson levels_json(const std::vector<Level>& levels) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& l : levels) {
    json::OrderedJson o = json::OrderedJson::object();
    o["id"] = l.id;
    o["label"] = l.label;
    o["hint"] = l.hint;
    o["spec"] = l.spec;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace quillmark::commands::agent

QM_COMMAND_MODULE(ai_levels) {
  using namespace quillmark;
  registry.add("ai_levels", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto& account = inv.state.get<account::Account>();
    return commands::agent::levels_json(
        commands::agent::load_levels(&account, inv.state.get<commands::agent::LevelCache>(), account.clock()));
  });
}
