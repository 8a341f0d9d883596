/*
 * Keeps one shared object per C++ type under a reader-writer lock: registering takes it
 * exclusively, every lookup shares it. Objects sit in a map keyed by type, and names sit in a
 * vector in registration order.
 */
#include "dispatch/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quillmark::app {

bool AppState::insert(std::type_index type, std::string name, std::shared_ptr<void> value) {
  std::unique_lock<std::shared_mutex> g(mutex_);
  // A repeated type is refused before either container changes, so no duplicate name is added.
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
  // The whole line is written before the process ends, so the type's name reaches stderr.
  std::abort();
}

}  // namespace quillmark::app
