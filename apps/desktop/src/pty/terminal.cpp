#include "pty/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/text.hpp"

namespace quillmark::pty {
namespace {

std::string os_error(int error) { return std::strerror(error); }

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// True when `tail` (what follows the last whole character) is the start of a
// well-formed multi-byte sequence that the next read may finish.
bool is_unfinished_sequence(std::string_view tail) {
  if (tail.empty() || tail.size() > 3) return false;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(tail[i]); };
  unsigned char lead = b(0);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (in(lead, 0xC2, 0xDF)) {
    need = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (tail.size() >= need) return false;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    if (i == 1 ? !in(b(i), lo, hi) : !in(b(i), 0x80, 0xBF)) return false;
  }
  return true;
}

// Writes `data` from `done` on while the (non-blocking) terminal takes it.
// Returns 0, or the error of a failed write.
int write_available(int fd, std::string_view data, std::size_t& done) {
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    } else {
      return w < 0 ? errno : EIO;
    }
  }
  return 0;
}

// The line a session shows in place of input it could not send.
PtyEvent input_lost(std::string_view why) { return PtyEvent::output(fmt::format("\r\n{}{}\r\n", kInputLost, why)); }

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::optional<std::string> env_value(const process::Env& env, std::string_view name) {
  for (const auto& [k, v] : env)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace

std::string decode_chunk(std::string& pending, std::string_view bytes) {
  pending.append(bytes);
  std::string_view all = pending;
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t start = i;
    if (text::next_char(all, i) >= 0) continue;
    if (is_unfinished_sequence(all.substr(start))) {
      std::string out(all.substr(0, start));
      pending.erase(0, start);
      return out;
    }
    std::string out = text::sanitize_utf8(all);
    pending.clear();
    return out;
  }
  std::string out = std::move(pending);
  pending.clear();
  return out;
}

void DevServer::set_origin(std::string origin) {
  std::lock_guard<std::mutex> g(mutex_);
  origin_ = std::move(origin);
}

std::optional<std::string> DevServer::origin() const {
  std::lock_guard<std::mutex> g(mutex_);
  return origin_;
}

process::Env environment_with(process::Env base, const process::Env& vars) {
  for (const auto& [name, value] : vars) {
    bool replaced = false;
    for (auto& [k, v] : base) {
      if (k != name) continue;
      if (!replaced) {
        v = value;
        replaced = true;
      } else {
        k.clear();  // a repeated name: dropped below
      }
    }
    if (!replaced) base.emplace_back(name, value);
  }
  std::erase_if(base, [](const auto& kv) { return kv.first.empty(); });
  return base;
}

Result<std::uint32_t> launch(const std::shared_ptr<PtyManager>& manager, const Command& command, std::uint16_t cols,
                             std::uint16_t rows, OutputHandler handler) {
  // Everything the child needs is built before it starts.
  std::string program = command.program;
  if (program.empty()) return err("no program to run");
  if (program.find('/') == std::string::npos) {
    auto found = process::find_executable(program, env_value(command.env, "PATH").value_or(""));
    if (!found) return err(fmt::format("cannot start {}: {}", command.program, os_error(ENOENT)));
    program = *found;
  }
  std::vector<std::string> argv;
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  auto image = process::ExecImage::build(program, argv, command.env);
  if (!image) return err(std::move(image).error());

  process::Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.fd < 0) return err(fmt::format("cannot open a terminal: {}", os_error(errno)));
  char name[128];
  if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0 || ::ptsname_r(master.fd, name, sizeof name) != 0)
    return err(fmt::format("cannot open a terminal: {}", os_error(errno)));
  // Close-on-exec from the start: a child another thread starts meanwhile
  // must not hold this terminal open.
  process::Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.fd < 0) return err(fmt::format("cannot open a terminal: {}", os_error(errno)));
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master.fd, TIOCSWINSZ, &size) != 0)
    return err(fmt::format("cannot size the terminal: {}", os_error(errno)));
  process::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.fd < 0) return err(fmt::format("cannot start {}: {}", command.program, os_error(errno)));

  process::ChildSetup setup;
  setup.terminal = name;
  setup.cwd = command.cwd.empty() ? nullptr : command.cwd.c_str();
  auto started = process::spawn(**image, setup);
  if (!started) return err(std::move(started).error());
  const pid_t pid = *started;
  // The child has the terminal open now; this side's copy is no longer needed.
  slave.reset();

  set_nonblocking(master.fd);
  auto terminal = std::make_shared<Terminal>(pid, master.release(), wake.release(), command.dev_server);
  std::uint32_t id = manager->add(terminal);
  try {
    std::thread(&Terminal::read_loop, terminal, manager, id, std::move(handler)).detach();
  } catch (const std::system_error& e) {
    manager->remove(id);
    terminal->kill();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err(fmt::format("cannot start the terminal's reader: {}", e.what()));
  }
  return id;
}

Terminal::Terminal(pid_t pid, int master_fd, int wake_fd, std::shared_ptr<DevServer> dev_server)
    : Session(pid, /*own_group=*/true), master_(master_fd), wake_(wake_fd), dev_server_(std::move(dev_server)) {}

Terminal::~Terminal() {
  if (master_ >= 0) ::close(master_);
  if (wake_ >= 0) ::close(wake_);
}

void Terminal::wake() const {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(wake_, &one, sizeof one);
  (void)ignored;
}

int Terminal::flush_queue_locked() {
  int error = write_available(master_, queue_, queue_offset_);
  if (error != 0 || queue_offset_ == queue_.size()) {
    queue_.clear();
    queue_offset_ = 0;
  } else if (queue_offset_ >= queue_.size() / 2) {
    // What was sent leaves the buffer once it is the larger part, so a queue
    // that never quite empties does not grow past its limit.
    queue_.erase(0, queue_offset_);
    queue_offset_ = 0;
  }
  return error;
}

std::size_t Terminal::queued() const {
  std::lock_guard<std::mutex> g(io_mutex_);
  return queue_.size() - queue_offset_;
}

Status Terminal::write(std::string_view bytes) {
  std::lock_guard<std::mutex> g(io_mutex_);
  if (closed_) return err(kTerminalClosed);
  if (queue_.size() - queue_offset_ + bytes.size() > kMaxQueuedInput) return err(kInputBacklog);
  std::size_t done = 0;
  // Earlier bytes still queued go first: then these wait behind them.
  if (queue_offset_ == queue_.size()) {
    if (int error = write_available(master_, bytes, done); error != 0) return err(os_error(error));
  }
  if (done < bytes.size()) {
    queue_.append(bytes.substr(done));
    wake();
  }
  return {};
}

Status Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) return err(os_error(errno));
  return {};
}

std::optional<std::string> Terminal::dev_server_origin(std::string_view project_id) const {
  if (!dev_server_ || dev_server_->project_id != project_id) return std::nullopt;
  return dev_server_->origin();
}

void Terminal::read_loop(std::shared_ptr<Terminal> self, std::shared_ptr<PtyManager> manager, std::uint32_t id,
                         OutputHandler output) {
  // A handler that fails loses its event, never the session (nor, on this
  // detached thread, the program).
  auto handler = [&output](const PtyEvent& event) {
    try {
      output(event);
    } catch (...) {
    }
  };
  std::string pending;
  char buffer[kReadBlock];
  for (;;) {
    short want_out = self->queued() > 0 ? POLLOUT : 0;
    pollfd fds[2] = {{self->master_, static_cast<short>(POLLIN | want_out), 0}, {self->wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count;
      ssize_t ignored = ::read(self->wake_, &count, sizeof count);
      (void)ignored;
    }
    // On a hang-up, input still queued is tried once more, so that what
    // keeps it from the child is the reason shown.
    const bool hung_up = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
    if ((fds[0].revents & POLLOUT) || (hung_up && want_out)) {
      int error;
      {
        std::lock_guard<std::mutex> g(self->io_mutex_);
        error = self->flush_queue_locked();
      }
      if (error != 0) handler(input_lost(os_error(error)));
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(self->master_, buffer, sizeof buffer);
      if (r > 0) {
        std::string text = decode_chunk(pending, std::string_view(buffer, static_cast<std::size_t>(r)));
        if (!text.empty()) handler(PtyEvent::output(std::move(text)));
        continue;
      }
      if (r == 0) break;
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && !(fds[0].revents & (POLLHUP | POLLERR))) continue;
      // EIO once every child side is closed: the end of the output.
      break;
    }
  }
  // Bytes of an unfinished character still pending are dropped; input the
  // child never got is said so.
  bool lost;
  {
    std::lock_guard<std::mutex> g(self->io_mutex_);
    self->closed_ = true;
    lost = self->queue_offset_ < self->queue_.size();
    self->queue_.clear();
    self->queue_offset_ = 0;
  }
  if (lost) handler(input_lost(kTerminalClosed));

  // Wait without reaping: the zombie keeps the child's id (its group's id)
  // from being reused while a kill may still reach it through the map.
  std::optional<std::uint32_t> code;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int w;
  do {
    w = ::waitid(P_PID, static_cast<id_t>(self->pid()), &info, WEXITED | WNOWAIT);
  } while (w < 0 && errno == EINTR);
  if (w == 0) {
    if (info.si_code == CLD_EXITED)
      code = static_cast<std::uint32_t>(info.si_status);
    else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
      code = 128u + static_cast<std::uint32_t>(info.si_status);
  }
  manager->remove(id);
  while (::waitpid(self->pid(), nullptr, 0) < 0 && errno == EINTR) {
  }
  handler(PtyEvent::exit(code));
}

}  // namespace quillmark::pty
