#pragma once
// Terminal sessions: one child process on a pseudo-terminal, its output read
// by one thread of its own in blocks of at most 8 KiB, decoded as UTF-8 and
// handed in order to the session's output handler; keystrokes written to it
// without ever blocking the caller.
//
//   pty::Command cmd{"/bin/bash", {"-l"}, project_folder, env};
//   auto id = pty::launch(manager, cmd, cols, rows, [channel](const pty::PtyEvent& e) { ... });
//
// The session stays in the manager's map from its start until its reader has
// seen the end of the output and waited for the child; it is removed before
// the Exit event is handed on, so commands made after Exit find no session.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "pty/pty_manager.hpp"

namespace quillmark::pty {

inline constexpr std::size_t kReadBlock = 8192;
inline constexpr std::size_t kMaxInput = 65536;
inline constexpr const char* kInputTooLarge = "input too large";
inline constexpr const char* kTerminalClosed = "terminal closed";
// The most input a session holds for a child that has not read it yet.
inline constexpr std::size_t kMaxQueuedInput = std::size_t{1} << 20;
inline constexpr const char* kInputBacklog =
    "This terminal hasn't taken the last 1 MiB of input yet. Wait for it to catch up, then try again.";
// The line a session shows when input it held could not be sent; the reason
// follows.
inline constexpr const char* kInputLost = "Quillmark couldn't send your input to this terminal: ";

struct PtyEvent {
  enum class Type { Data, Exit };
  Type type = Type::Data;
  std::string data;                   // Data: the next piece of output, never empty
  std::optional<std::uint32_t> code;  // Exit: the wait's code; none when the wait failed

  static PtyEvent output(std::string text) { return {Type::Data, std::move(text), std::nullopt}; }
  static PtyEvent exit(std::optional<std::uint32_t> code) { return {Type::Exit, {}, code}; }
};

// Receives every event of one session in order, on the session's reader thread.
using OutputHandler = std::function<void(const PtyEvent&)>;

// UTF-8 decoding with carry-over. `pending` holds the bytes of a character
// that the previous read cut off. Returns the decoded text of pending + bytes:
// all of it when valid; the valid prefix when only a sequence unfinished at
// the very end is missing its tail (which stays in `pending`); otherwise
// everything, each invalid sequence replaced by U+FFFD, and `pending` empty.
std::string decode_chunk(std::string& pending, std::string_view bytes);

// The announced address of a theme development server, shared between the
// session (asked by PtyManager::dev_server_origin) and its output watcher.
struct DevServer {
  explicit DevServer(std::string project) : project_id(std::move(project)) {}
  const std::string project_id;
  void set_origin(std::string origin);
  std::optional<std::string> origin() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> origin_;
};

struct Command {
  std::string program;              // a path, or a name searched in the PATH of `env`
  std::vector<std::string> args;    // after the program's name
  std::string cwd;                  // the working folder
  process::Env env;                 // the child's whole environment
  std::shared_ptr<DevServer> dev_server;  // set for a theme development server
};

// The application's environment with each of `vars` set (replacing an
// inherited value of the same name, in place), in order.
process::Env environment_with(process::Env base, const process::Env& vars);

// Starts `command` on a new pseudo-terminal of `rows` × `cols` characters (as
// given), registers it in `manager` and starts its reader. Nothing is
// registered when any step fails (a program that cannot be found or executed,
// a working folder that cannot be entered); the error says why.
Result<std::uint32_t> launch(const std::shared_ptr<PtyManager>& manager, const Command& command, std::uint16_t cols,
                             std::uint16_t rows, OutputHandler handler);

// A live terminal session. The master side is non-blocking: a write sends what
// the terminal takes now and queues the rest, which the session's reader thread
// sends in order as the child reads; queued bytes are dropped when the session
// ends. At most kMaxQueuedInput bytes wait: a write that would pass that is
// refused whole (kInputBacklog). When sending queued bytes fails, or the
// session ends before they are sent, they are dropped and the session shows a
// kInputLost line with the reason.
class Terminal final : public Session {
 public:
  Terminal(pid_t pid, int master_fd, int wake_fd, std::shared_ptr<DevServer> dev_server);
  ~Terminal() override;

  Status write(std::string_view bytes) override;
  Status resize(std::uint16_t cols, std::uint16_t rows) override;
  std::optional<std::string> dev_server_origin(std::string_view project_id) const override;

  // The reader thread's body: reads and decodes the output, sends queued
  // input, then waits for the child, removes session `id` from `manager` and
  // hands on Exit.
  static void read_loop(std::shared_ptr<Terminal> self, std::shared_ptr<PtyManager> manager, std::uint32_t id,
                        OutputHandler handler);

  // Bytes written but not yet taken by the terminal.
  std::size_t queued() const;

 private:
  // Sends queued bytes until the terminal takes no more. Under io_mutex_.
  // Returns 0, or the error of a failed write (the queue is then dropped).
  int flush_queue_locked();
  void wake() const;

  int master_;
  int wake_;  // eventfd: the reader's poll wakes when input is queued
  std::shared_ptr<DevServer> dev_server_;
  mutable std::mutex io_mutex_;
  std::string queue_;
  std::size_t queue_offset_ = 0;
  bool closed_ = false;  // the output has ended: nothing more is written
};

}  // namespace quillmark::pty
