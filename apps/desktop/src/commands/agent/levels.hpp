#pragma once
// The AI levels the merchant picks from: the platform's list, cached for five
// minutes, else the last list seen, else the catalog's built-in levels.
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "commands/agent/state.hpp"

namespace quillmark::account {
class Account;
}

namespace quillmark::commands::agent {

// Never fails. A list fetched less than 300 seconds ago (by `clock`'s
// monotonic time) is answered from the cache; otherwise GET /ai/tiers with the
// account's token, whose non-empty list of complete levels replaces the cache.
// Any failure falls back, silently and without touching the cache, to the
// cached list however old, else the built-in levels. The cache's lock is never
// held across the request. `account` may be null (no account yet): fallback.
std::vector<Level> load_levels(quillmark::account::Account* account, LevelCache& cache, const Clock& clock);

// The catalog's levels, each spec reduced to one step with an effort.
std::vector<Level> builtin_levels();

// [{"id", "label", "hint", "spec"}, ...] in the list's order.
json::OrderedJson levels_json(const std::vector<Level>& levels);

}  // namespace quillmark::commands::agent
