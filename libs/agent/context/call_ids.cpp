/*
 * Shortens over-long tool-call ids in a list of calls. fit_call_ids gathers every id already used,
 * by earlier messages' calls and answers and by this list's short ids. It gives each long id the
 * prefix and the next unused counter, and returns the old-to-new map.
 */
#include "agent/context/call_ids.hpp"

#include <algorithm>
#include <set>

namespace quillmark::history {

namespace {

const std::string* id_of(const json::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Every tool-call id the conversation already holds.
std::set<std::string> call_ids(const std::vector<json::Json>& conversation) {
  std::set<std::string> ids;
  for (const json::Json& m : conversation) {
    if (const std::string* answered = id_of(m, "tool_call_id")) ids.insert(*answered);
    auto calls = m.is_object() ? m.find("tool_calls") : m.end();
    if (!m.is_object() || calls == m.end() || !calls->is_array()) continue;
    for (const json::Json& c : *calls)
      if (const std::string* id = id_of(c, "id")) ids.insert(*id);
  }
  return ids;
}

}  // namespace

std::map<std::string, std::string> fit_call_ids(json::Json& calls, const std::vector<json::Json>& conversation,
                                                std::string_view prefix) {
  std::map<std::string, std::string> renamed;
  if (!calls.is_array()) return renamed;
  auto too_long = [](const std::string* id) { return id != nullptr && id->size() > kMaxCallIdBytes; };
  // When no id is too long, the list is left untouched and the conversation is never scanned.
  if (std::none_of(calls.begin(), calls.end(), [&](const json::Json& c) { return too_long(id_of(c, "id")); }))
    return renamed;
  std::set<std::string> taken = call_ids(conversation);
  for (const json::Json& c : calls)
    if (const std::string* id = id_of(c, "id"); id != nullptr && !too_long(id)) taken.insert(*id);
  std::size_t n = 0;
  for (json::Json& c : calls) {
    const std::string* id = id_of(c, "id");
    if (!too_long(id)) continue;
    std::string fresh;
    // The counter runs across all renamed calls: prefix "c" with "c1" taken gives "c2" to the
    // first long id and "c3" to the next.
    do {
      fresh = std::string(prefix) + std::to_string(++n);
    } while (taken.count(fresh) > 0);
    taken.insert(fresh);
    renamed[*id] = fresh;
    c["id"] = std::move(fresh);
  }
  return renamed;
}

}  // namespace quillmark::history
