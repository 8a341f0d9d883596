#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace quillmark::process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the loop sleeps before looking at the cancel token again.
constexpr milliseconds kTick{50};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Reads what is available on `fd` into `captured` (up to `cap`) and hands every
// chunk to `sink`. Returns false once the stream is at its end or broken.
bool drain_fd(int fd, std::string& captured, std::size_t cap,
              const std::function<void(std::string_view)>& sink) {
  char buf[65536];
  for (int rounds = 0; rounds < 16; ++rounds) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      std::size_t n = static_cast<std::size_t>(r);
      if (captured.size() < cap) captured.append(buf, std::min(n, cap - captured.size()));
      if (sink) sink(std::string_view(buf, n));
      continue;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
  return true;
}

// Writes as much of `data` from `offset` as the pipe takes now, without ever
// letting SIGPIPE end this process. Returns false when the child closed it.
bool feed_stdin(int fd, const std::string& data, std::size_t& offset) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  bool open = true;
  while (offset < data.size()) {
    ssize_t w = ::write(fd, data.data() + offset, data.size() - offset);
    if (w > 0) {
      offset += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    open = false;
    if (w < 0 && errno == EPIPE && !was_pending) {
      struct timespec zero = {0, 0};
      while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return open;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  return -1;
#endif
}

// Whether `folder` can be entered; false when it is missing, not a folder or
// not searchable, with the reason in `why`.
bool can_enter(const std::string& folder, int& why) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    why = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = ENOTDIR;
    return false;
  }
  if (::access(folder.c_str(), X_OK) != 0) {
    why = errno;
    return false;
  }
  return true;
}

// posix_spawn with `setup`: 0, or the errno of the step that failed.
int spawn_errno(const ExecImage& image, const ChildSetup& setup, pid_t* pid) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawnattr_init(&attr); e != 0) return e;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    posix_spawnattr_destroy(&attr);
    return e;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  flags |= setup.terminal ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  int e = posix_spawnattr_setflags(&attr, flags);
  if (e == 0 && !setup.terminal) e = posix_spawnattr_setpgroup(&attr, 0);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &all);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (setup.terminal) {
    // Opened by the leader of a new session that has no terminal yet, the
    // terminal becomes its controlling terminal.
    if (e == 0) e = posix_spawn_file_actions_addopen(&actions, 0, setup.terminal, O_RDWR, 0);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, 0, 1);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  } else {
    // A stream already in its place keeps it: dup2 onto itself clears
    // close-on-exec there.
    const int wanted[3] = {setup.in, setup.out, setup.err};
    for (int target = 0; target < 3 && e == 0; ++target)
      e = posix_spawn_file_actions_adddup2(&actions, wanted[target], target);
  }
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (e == 0 && setup.cwd) e = posix_spawn_file_actions_addchdir_np(&actions, setup.cwd);
  if (e == 0) e = posix_spawn(pid, image.program(), &actions, &attr, image.argv(), image.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return e;
}

}  // namespace

void Fd::reset() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int Fd::release() {
  int f = fd;
  fd = -1;
  return f;
}

Result<std::unique_ptr<ExecImage>> ExecImage::build(std::string program, const std::vector<std::string>& argv,
                                                     const Env& env) {
  std::unique_ptr<ExecImage> image(new ExecImage());
  image->program_ = std::move(program);
  if (image->program_.find('\0') != std::string::npos) return err("the program's name holds a NUL byte");
  image->env_strings_.reserve(env.size());
  for (const auto& [k, v] : env) {
    if (k.empty() || k.find('=') != std::string::npos || k.find('\0') != std::string::npos)
      return err(fmt::format("invalid environment variable name \"{}\"", k));
    if (v.find('\0') != std::string::npos) return err(fmt::format("environment variable {} holds a NUL byte", k));
    image->env_strings_.push_back(k + "=" + v);
  }
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return err("an argument holds a NUL byte");
  image->argv_strings_ = argv;
  for (auto& s : image->env_strings_) image->envp_.push_back(s.data());
  image->envp_.push_back(nullptr);
  for (auto& s : image->argv_strings_) image->argv_.push_back(s.data());
  image->argv_.push_back(nullptr);
  return Result<std::unique_ptr<ExecImage>>(std::move(image));
}

Result<pid_t> spawn(const ExecImage& image, const ChildSetup& setup) {
  pid_t pid = 0;
  int why = spawn_errno(image, setup, &pid);
  if (why == 0) return pid;
  // The folder is checked again to say which step failed: a folder that
  // cannot be entered now is the likely cause.
  if (setup.cwd && !can_enter(setup.cwd, why))
    return err(fmt::format("cannot enter folder {}: {}", setup.cwd, std::strerror(why)));
  return err(fmt::format("cannot start {}: {}", image.argv()[0], std::strerror(why)));
}

Env current_env() {
  Env env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> find_executable(std::string_view name, std::string_view path_list) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(start, end - start);
    // An empty entry would mean the current folder: never searched.
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate.append(name);
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<Outcome> run(const Spec& spec, const CancelToken* cancel) {
  if (spec.argv.empty() || spec.argv[0].empty()) return err("no program to run");
  const std::string& name = spec.argv[0];

  std::string program;
  if (name.find('/') != std::string::npos) {
    program = name;
  } else {
    std::string path_list;
    if (spec.search_path) {
      path_list = *spec.search_path;
    } else {
      path_list = "/usr/local/bin:/usr/bin:/bin";
      for (const auto& [k, v] : spec.env)
        if (k == "PATH") path_list = v;
    }
    auto found = find_executable(name, path_list);
    if (!found) return err(fmt::format("cannot start {}: {}", name, std::strerror(ENOENT)));
    program = *found;
  }

  // Everything the child needs is built before it starts.
  auto image = ExecImage::build(program, spec.argv, spec.env);
  if (!image) return err(std::move(image).error());

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return err(fmt::format("cannot start {}: {}", name, std::strerror(errno)));
  if (spec.stdin_data) {
    if (!make_pipe(in_r, in_w)) return err(fmt::format("cannot start {}: {}", name, std::strerror(errno)));
  } else {
    in_r.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in_r.fd < 0) return err(fmt::format("cannot start {}: {}", name, std::strerror(errno)));
  }

  ChildSetup setup;
  setup.in = in_r.fd;
  setup.out = out_w.fd;
  setup.err = err_w.fd;
  setup.cwd = spec.cwd.empty() ? nullptr : spec.cwd.c_str();
  auto started = spawn(**image, setup);
  if (!started) return err(std::move(started).error());
  const pid_t pid = *started;
  in_r.reset();
  out_w.reset();
  err_w.reset();

  Outcome outcome;
  Fd pidfd(open_pidfd(pid));
  set_nonblocking(out_r.fd);
  set_nonblocking(err_r.fd);
  std::size_t stdin_offset = 0;
  if (in_w.open()) {
    set_nonblocking(in_w.fd);
    if (spec.stdin_data->empty()) in_w.reset();
  }

  const auto start = Clock::now();
  const auto deadline = start + spec.timeout;
  std::optional<Clock::time_point> term_sent;   // SIGTERM to the group
  bool kill_sent = false;                       // SIGKILL to the group
  std::optional<Clock::time_point> exited_at;   // the child itself has ended (not reaped yet)

  auto signal_group = [&](int sig) { ::kill(-pid, sig); };

  // Reads, feeds and watches until the child and its pipes are done with.
  auto pump = [&] {
    for (;;) {
      auto now = Clock::now();
      if (!exited_at) {
        // WNOWAIT leaves the child a zombie, so its id (the group's id) cannot be
        // reused before the group has been dealt with below.
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // ECHILD: someone else reaped it (SIGCHLD ignored); it is gone all the same.
        if ((w == 0 && info.si_pid == pid) || (w < 0 && errno == ECHILD)) exited_at = now;
      }
      // The deadline and the token concern the child; once it has ended by
      // itself, only the drain below is left.
      if (!term_sent && !exited_at) {
        if (cancel && cancel->cancelled()) {
          outcome.cancelled = true;
        } else if (now >= deadline) {
          outcome.timed_out = true;
        }
        if (outcome.cancelled || outcome.timed_out) {
          signal_group(SIGTERM);
          term_sent = now;
        }
      }
      if (term_sent && !kill_sent && now >= *term_sent + spec.kill_grace) {
        signal_group(SIGKILL);
        kill_sent = true;
      }

      bool streams_open = out_r.open() || err_r.open();
      if (exited_at) {
        if (!streams_open) break;
        // Something else (a grandchild) holds the pipes: read on only until the
        // drain time or the deadline, taking what is already buffered.
        if (now >= *exited_at + spec.drain_after_exit || now >= deadline) {
          if (out_r.open()) drain_fd(out_r.fd, outcome.out, spec.max_output, spec.on_stdout);
          if (err_r.open()) drain_fd(err_r.fd, outcome.err, spec.max_output, spec.on_stderr);
          break;
        }
      }

      // How long to sleep: until the next thing that can happen on the clock.
      auto wake = now + kTick;
      if (!term_sent) wake = std::min(wake, deadline);
      if (term_sent && !kill_sent) wake = std::min(wake, *term_sent + spec.kill_grace);
      if (exited_at) wake = std::min({wake, *exited_at + spec.drain_after_exit, deadline});
      if (!exited_at && pidfd.fd < 0) wake = std::min(wake, now + milliseconds(5));

      pollfd fds[4];
      int n = 0;
      int out_i = -1, err_i = -1, in_i = -1;
      if (out_r.open()) { out_i = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
      if (err_r.open()) { err_i = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
      if (in_w.open()) { in_i = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
      if (pidfd.open() && !exited_at) fds[n++] = {pidfd.fd, POLLIN, 0};  // readable at exit
      auto wait_ms = std::chrono::duration_cast<milliseconds>(wake - now).count();
      if (wait_ms < 0) wait_ms = 0;
      if (wake > now && wait_ms == 0) wait_ms = 1;
      int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait_ms));
      if (ready < 0) {
        if (errno == EINTR) continue;
        // Cannot wait on the pipes any more: end the group rather than hang.
        signal_group(SIGKILL);
        break;
      }
      if (out_i >= 0 && fds[out_i].revents) {
        if (!drain_fd(out_r.fd, outcome.out, spec.max_output, spec.on_stdout)) out_r.reset();
      }
      if (err_i >= 0 && fds[err_i].revents) {
        if (!drain_fd(err_r.fd, outcome.err, spec.max_output, spec.on_stderr)) err_r.reset();
      }
      if (in_i >= 0 && fds[in_i].revents) {
        if (fds[in_i].revents & (POLLERR | POLLHUP)) {
          in_w.reset();
        } else if (!feed_stdin(in_w.fd, *spec.stdin_data, stdin_offset) ||
                   stdin_offset >= spec.stdin_data->size()) {
          in_w.reset();
        }
      }
    }
  };
  try {
    pump();
  } catch (...) {
    // A caller's output callback threw: the child must not outlive the call.
    signal_group(SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw;
  }

  // Whatever is left of the group ends with the call. The child is still an
  // unreaped zombie here (or alive, after a failed poll), so the group id is
  // still ours to signal.
  signal_group(SIGKILL);
  in_w.reset();
  out_r.reset();
  err_r.reset();
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid) {
    // Its status went elsewhere: unknown, so never reported as success.
  } else if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.exit_code = -1;
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace quillmark::process
