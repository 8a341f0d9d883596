#include "app/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "commands/agent/state.hpp"
#include "preview/state.hpp"
#include "protocol/approvals.hpp"
#include "pty/pty_manager.hpp"
#include "updater/pending_update.hpp"

namespace quillmark::app {

bool AppState::insert(std::type_index type, std::string name, std::shared_ptr<void> value) {
  std::unique_lock<std::shared_mutex> g(mutex_);
  if (objects_.count(type)) return false;
  objects_.emplace(type, std::move(value));
  order_.push_back(std::move(name));
  return true;
}

std::shared_ptr<void> AppState::find(std::type_index type) const {
  std::shared_lock<std::shared_mutex> g(mutex_);
  auto it = objects_.find(type);
  return it == objects_.end() ? nullptr : it->second;
}

bool AppState::has(const std::string& name) const {
  std::shared_lock<std::shared_mutex> g(mutex_);
  return std::find(order_.begin(), order_.end(), name) != order_.end();
}

std::vector<std::string> AppState::names() const {
  std::shared_lock<std::shared_mutex> g(mutex_);
  return order_;
}

void AppState::missing(const std::string& name) {
  std::string line = fmt::format("[app] shared state {} is not registered\n", name);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::abort();
}

void register_shared_state(AppState& state) {
  state.manage(std::make_shared<pty::PtyManager>());
  state.manage(std::make_shared<commands::agent::RunningTurns>());
  state.manage(std::make_shared<commands::agent::AiSessions>());
  state.manage(std::make_shared<commands::agent::LevelCache>());
  state.manage(std::make_shared<updater::PendingUpdate>());
  state.manage(std::make_shared<agent::PendingApprovals>());
  state.manage(std::make_shared<preview::PreviewServer>());
  state.manage(std::make_shared<preview::PickArmed>());
}

}  // namespace quillmark::app
