#include "pty/pty_manager.hpp"

#include <signal.h>

namespace quillmark::pty {

void Session::kill() {
  // Never 0 or 1: kill(0) or kill(-1) would reach this process or every process.
  if (pid_ <= 1) return;
  if (own_group_) {
    if (::kill(-pid_, SIGKILL) == 0) return;
  }
  ::kill(pid_, SIGKILL);
}

std::uint32_t PtyManager::add(std::shared_ptr<Session> session) {
  std::lock_guard<std::mutex> g(mutex_);
  std::uint32_t id = ++counter_;
  while (id == 0 || sessions_.count(id)) id = ++counter_;  // after a wrap, skip ids in use
  sessions_.emplace(id, std::move(session));
  return id;
}

std::shared_ptr<Session> PtyManager::get(std::uint32_t id) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> PtyManager::remove(std::uint32_t id) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  auto s = std::move(it->second);
  sessions_.erase(it);
  return s;
}

std::size_t PtyManager::size() const {
  std::lock_guard<std::mutex> g(mutex_);
  return sessions_.size();
}

std::uint32_t PtyManager::counter() const {
  std::lock_guard<std::mutex> g(mutex_);
  return counter_;
}

void PtyManager::kill_all() {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto& [id, session] : sessions_) {
    if (session) session->kill();
  }
}

}  // namespace quillmark::pty
