#pragma once
// Shared state of the agent commands, registered at start. Each lock is held
// for one map operation at a time; the only nesting is the steering map's lock,
// then one queue's lock.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "protocol/approvals.hpp"
#include "protocol/guarded.hpp"

namespace quillmark::commands::agent {

// The projects whose turn is running.
struct RunningTurns {
  static constexpr const char* kStateName = "commands::agent::RunningTurns";
  Guarded<std::set<std::string>> projects;
};

// Per running turn: its interrupt flag and its queue of the merchant's
// messages, keyed by project id. A project has an entry in both exactly while
// one of its turns runs.
struct AiSessions {
  static constexpr const char* kStateName = "commands::agent::AiSessions";
  Guarded<std::map<std::string, quillmark::agent::InterruptFlag>> interrupt_flags;
  Guarded<std::map<std::string, std::shared_ptr<quillmark::agent::SteeringQueue>>> steering_queues;
};

// An AI level: how much thinking a request gets. `spec` names its model
// choice: a catalog model id, optionally "@" and an effort, or two to four
// such steps joined by ">".
struct Level {
  std::string id;
  std::string label;
  std::string hint;
  std::string spec;
  bool operator==(const Level&) const = default;
};

// The AI levels last fetched from the platform, with the monotonic time of the
// fetch (a list is fresh for 300 seconds). Empty at start.
struct CachedLevels {
  std::chrono::steady_clock::time_point fetched_at;
  std::vector<Level> levels;
};
struct LevelCache {
  static constexpr const char* kStateName = "commands::agent::LevelCache";
  static constexpr std::chrono::seconds kFreshFor{300};
  Guarded<std::optional<CachedLevels>> cached;
};

}  // namespace quillmark::commands::agent
