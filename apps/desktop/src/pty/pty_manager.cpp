/*
 * Sessions live in one map of shared pointers keyed by id and ordered by it, guarded by one mutex.
 * Every command looks its id up and calls into the session while still holding that lock, so a
 * session's write, resize or kill never overlaps an add or remove. Sessions are taken out only by
 * remove; kill and kill_all leave the entries in place.
 */
#include "pty/pty_manager.hpp"

#include <signal.h>

#include <algorithm>

namespace quillmark::pty {

void Session::kill() {
  // Never 0 or 1: kill(0) or kill(-1) would reach this process or every process.
  if (pid_ <= 1) return;
  // A negative pid signals the whole process group; if that call fails, the child alone is
  // signalled next.
  if (own_group_) {
    if (::kill(-pid_, SIGKILL) == 0) return;
  }
  ::kill(pid_, SIGKILL);
}

// The base session has no terminal, so it refuses input and resizing and announces no server.
Status Session::write(std::string_view) { return err("terminal closed"); }
Status Session::resize(std::uint16_t, std::uint16_t) { return err("terminal closed"); }
std::optional<std::string> Session::dev_server_origin(std::string_view) const { return std::nullopt; }

std::uint32_t PtyManager::add(std::shared_ptr<Session> session) {
  std::lock_guard<std::mutex> g(mutex_);
  // After the counter wraps past 4294967295 it reaches 0, which the loop skips along with any id
  // still in the map. For example, a wrap gives 0, then 1; if 1 is live, the id becomes 2.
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

Status PtyManager::write(std::uint32_t id, std::string_view bytes) {
  // The size check runs before the lock and the lookup, so an oversized write is refused even for
  // an unknown id.
  if (bytes.size() > 65536) return err("input too large");
  std::lock_guard<std::mutex> g(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || !it->second) return err("terminal closed");
  // Never blocks: what the terminal does not take at once is queued.
  return it->second->write(bytes);
}

Status PtyManager::resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() || !it->second) return err("terminal closed");
  // Columns 0 with rows 40 reach the session as 2 by 40.
  return it->second->resize(std::max<std::uint16_t>(cols, 2), std::max<std::uint16_t>(rows, 2));
}

Status PtyManager::kill(std::uint32_t id) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = sessions_.find(id);
  if (it != sessions_.end() && it->second) it->second->kill();
  return {};
}

std::optional<std::string> PtyManager::dev_server_origin(std::string_view project_id) const {
  std::lock_guard<std::mutex> g(mutex_);
  // The newest session first: a restarted server is the one that serves.
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if (!it->second) continue;
    if (auto origin = it->second->dev_server_origin(project_id)) return origin;
  }
  return std::nullopt;
}

}  // namespace quillmark::pty
