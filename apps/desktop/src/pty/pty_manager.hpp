#pragma once
// The terminal sessions: a map of sessions by 32-bit id under one lock, and a
// counter for new ids. The session type here knows its child process; the
// terminal code derives from it to add the pseudo-terminal and its reader.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmark::pty {

class Session {
 public:
  // `pid` is the session's child. With `own_group` the child leads its own
  // process group (setsid/setpgid), and a kill reaches the whole group.
  explicit Session(pid_t pid, bool own_group = true) : pid_(pid), own_group_(own_group) {}
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return pid_; }
  bool own_group() const { return own_group_; }

  // Sends SIGKILL to the child (to its group when it leads one). Errors are
  // ignored; the child is reaped by whoever waits for it.
  virtual void kill();

  // Input for the child, and the terminal's size. A session without a
  // terminal answers "terminal closed".
  virtual Status write(std::string_view bytes);
  virtual Status resize(std::uint16_t cols, std::uint16_t rows);
  // The origin ("http://127.0.0.1:9292") of the address this session's theme
  // development server announced for `project_id`; none for any other session.
  virtual std::optional<std::string> dev_server_origin(std::string_view project_id) const;

 private:
  pid_t pid_;
  bool own_group_;
};

class PtyManager {
 public:
  static constexpr const char* kStateName = "pty::PtyManager";

  // Stores a session under a new id (the counter's next value, from 1) and returns the id.
  std::uint32_t add(std::shared_ptr<Session> session);
  std::shared_ptr<Session> get(std::uint32_t id) const;
  // Takes a session out of the map (the terminal's reader does this when its child ends).
  std::shared_ptr<Session> remove(std::uint32_t id);
  std::size_t size() const;
  // The last id handed out (0 before the first session).
  std::uint32_t counter() const;

  // Kills every session's child process. The sessions stay in the map until
  // their readers remove them. Called on exit and before an update restarts.
  void kill_all();

  // The terminal commands on session `id`. write refuses more than 65,536
  // bytes ("input too large") before looking the id up, and input that would
  // leave more than 1 MiB waiting for the child (the session's sentence);
  // write and resize answer "terminal closed" for an id without a live
  // session; kill of such an id succeeds and does nothing (the entry stays
  // until its reader removes it). resize makes 0 or 1 columns or rows 2.
  Status write(std::uint32_t id, std::string_view bytes);
  Status resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
  Status kill(std::uint32_t id);

  // The origin of the running theme development server of `project_id`, none
  // while none has announced its address.
  std::optional<std::string> dev_server_origin(std::string_view project_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Session>> sessions_;
  std::uint32_t counter_ = 0;
};

}  // namespace quillmark::pty
