#pragma once
// Child processes: argv lists (never a shell), an explicit environment, the
// child in its own process group; at the deadline SIGTERM to the group, then
// SIGKILL after a grace period. Output is captured up to a limit; a grandchild
// that keeps the pipes open cannot hold the call past the deadline. When `run`
// returns, the child is reaped and no process of its group is left.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/result.hpp"

namespace quillmark::process {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Spec {
  std::vector<std::string> argv;   // argv[0] is a path or a name searched in `search_path`
  Env env;                         // the child's whole environment
  std::string cwd;                 // empty: the parent's
  std::optional<std::string> stdin_data;  // none: /dev/null
  std::optional<std::string> search_path; // PATH used to find argv[0]; none: env's PATH
                                          // (/usr/local/bin:/usr/bin:/bin if env has none)
  std::chrono::milliseconds timeout{60'000};
  std::chrono::milliseconds kill_grace{2'000};  // SIGTERM → SIGKILL
  std::size_t max_output = 16 * 1024 * 1024;    // per stream; the rest is dropped
  // After the child itself exits, output still arriving (from grandchildren
  // holding the pipes) is read this long at most; then the group is killed.
  std::chrono::milliseconds drain_after_exit{250};
  // Called with each chunk of standard output / error as it arrives (optional).
  std::function<void(std::string_view)> on_stdout;
  std::function<void(std::string_view)> on_stderr;
};

struct Outcome {
  int exit_code = -1;       // -1 when ended by a signal
  int signal = 0;           // the signal that ended it, 0 otherwise
  bool timed_out = false;   // the deadline passed and the group was ended
  bool cancelled = false;   // the cancel token was set and the group was ended
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0 && !timed_out && !cancelled; }
};

// Runs to completion (or deadline/cancel). Fails only when the process cannot
// be started (the error says why, e.g. "No such file or directory").
Result<Outcome> run(const Spec& spec, const CancelToken* cancel = nullptr);

// The current process's environment as a list.
Env current_env();
// Finds an executable by name in a PATH-like list; none when absent.
std::optional<std::string> find_executable(std::string_view name, std::string_view path_list);

// --- starting a child by hand (for children that need more than run gives) ---

// A descriptor, closed when the holder goes out of scope unless released.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset();
  int release();
  bool open() const { return fd >= 0; }
};

// What a child needs at exec, built before fork: between fork and exec the
// child may not allocate. Neither copied nor moved (the pointers point into it).
class ExecImage {
 public:
  // Fails for an invalid variable name or a NUL byte in an argument or value.
  static Result<std::unique_ptr<ExecImage>> build(std::string program, const std::vector<std::string>& argv,
                                                  const Env& env);
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  const char* program() const { return program_.c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  ExecImage() = default;
  std::string program_;
  std::vector<std::string> argv_strings_, env_strings_;
  std::vector<char*> argv_, envp_;
};

// How a child started by spawn() is set up before it executes.
struct ChildSetup {
  // Its standard input, output and error (descriptors of this process).
  int in = -1, out = -1, err = -1;
  // Else: a session of its own, with this terminal (a path) opened as all
  // three streams and as its controlling terminal.
  const char* terminal = nullptr;
  const char* cwd = nullptr;  // entered when not null
};

// Starts `image` without copying this process (posix_spawn): the address
// space is shared until the child has executed. A fork of this large,
// many-threaded program would copy its page tables, while every other thread
// that touches a new page waits. The child has a process group of its own
// (the leader of its own session with a terminal), no descriptor beyond its
// three streams, default handling for every signal and an empty signal mask
// (a signal this process ignores, SIGPIPE, is not ignored by the child).
// The child's id, or "cannot enter folder <cwd>: …" / "cannot start
// <argv[0]>: …" (no child runs).
Result<pid_t> spawn(const ExecImage& image, const ChildSetup& setup);

}  // namespace quillmark::process
