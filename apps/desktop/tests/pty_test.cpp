#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/start.hpp"
#include "app/state.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "pty/pty_manager.hpp"
#include "pty/terminal.hpp"

using namespace quillmark;

namespace {
// A real child in its own session: sleeps far longer than any test runs.
pid_t spawn_sleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int wait_signal(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}
}  // namespace

TEST(PtyManager, IdsAndMap) {
  pty::PtyManager m;
  EXPECT_EQ(m.counter(), 0u);
  auto a = m.add(std::make_shared<pty::Session>(0));
  auto b = m.add(std::make_shared<pty::Session>(0));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_NE(m.get(a), nullptr);
  EXPECT_NE(m.remove(a), nullptr);
  EXPECT_EQ(m.get(a), nullptr);
  EXPECT_EQ(m.remove(a), nullptr);
  m.kill_all();  // sessions without a real child (pid 0) are never signalled
  EXPECT_EQ(m.size(), 1u);
}

TEST(PtyManager, ExitKillsEveryRealChild) {
  app::AppState state;
  app::register_shared_state(state);
  auto& ptys = state.get<pty::PtyManager>();
  pid_t one = spawn_sleeper();
  pid_t two = spawn_sleeper();
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  ptys.add(std::make_shared<pty::Session>(one));
  ptys.add(std::make_shared<pty::Session>(two, /*own_group=*/false));
  app::on_exit(state);
  EXPECT_EQ(wait_signal(one), SIGKILL);
  EXPECT_EQ(wait_signal(two), SIGKILL);
  EXPECT_EQ(ptys.size(), 2u);  // the readers remove sessions, not kill_all
}

// --- terminal sessions on real pseudo-terminals ----------------------------


namespace {

using namespace std::chrono_literals;

// Keeps a session's events; waits (with a generous guard, never a time limit
// under test) for what a test expects.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::string text;
  std::vector<pty::PtyEvent> events;
  bool exited = false;
  std::optional<std::uint32_t> code;
  // Set by the test: checked at the moment Exit is handed on.
  std::function<void()> on_exit;

  pty::OutputHandler handler() {
    return [this](const pty::PtyEvent& e) {
      if (e.type == pty::PtyEvent::Type::Exit && on_exit) on_exit();
      std::lock_guard l(m);
      events.push_back(e);
      if (e.type == pty::PtyEvent::Type::Data) {
        text += e.data;
      } else {
        exited = true;
        code = e.code;
      }
      cv.notify_all();
    };
  }
  bool wait_for(const std::function<bool()>& pred) {
    std::unique_lock l(m);
    return cv.wait_for(l, 20s, pred);
  }
  bool wait_text(const std::string& needle) {
    return wait_for([&] { return text.find(needle) != std::string::npos; });
  }
  bool wait_exit() {
    return wait_for([&] { return exited; });
  }
  std::string output() {
    std::lock_guard l(m);
    return text;
  }
};

pty::Command sh(const std::string& script) {
  return pty::Command{"/bin/sh", {"-c", script}, "/tmp", process::current_env(), nullptr};
}

pty::Command python(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> all{"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return pty::Command{"/usr/bin/python3", all, "/tmp", process::current_env(), nullptr};
}

}  // namespace

TEST(DecodeChunk, CarriesOnlyAnUnfinishedFinalSequence) {
  struct Case {
    const char* name;
    std::string pending, bytes, text, left;
  };
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"whole text", "", "abc", "abc", ""},
      {"read ends inside é", "", "ab\xC3", "ab", "\xC3"},
      {"the rest of é", "\xC3", "\xA9z", e_acute + "z", ""},
      {"the first byte alone", "", "\xC3", "", "\xC3"},
      {"an unfinished four-byte sequence", "", "x\xF0\x9F\x98", "x", "\xF0\x9F\x98"},
      {"invalid byte", "", "a\xFF" "b", "a\xEF\xBF\xBD" "b", ""},
      {"invalid byte before an unfinished tail", "", "\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"a lead byte that can start nothing", "", "a\xC0", "a\xEF\xBF\xBD", ""},
      {"a surrogate's start is no unfinished sequence", "", "a\xED\xA0", "a\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"pending that the next read breaks", "\xE2\x82", "z", "\xEF\xBF\xBDz", ""},
  };
  for (const auto& c : cases) {
    std::string pending = c.pending;
    EXPECT_EQ(pty::decode_chunk(pending, c.bytes), c.text) << c.name;
    EXPECT_EQ(pending, c.left) << c.name;
  }
}

TEST(DecodeChunk, AnyCutOfTheStreamGivesTheSameText) {
  const std::string stream = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80!";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string pending;
    std::string out = pty::decode_chunk(pending, stream.substr(0, cut));
    out += pty::decode_chunk(pending, stream.substr(cut));
    EXPECT_EQ(out, stream) << "cut at " << cut;
    EXPECT_TRUE(pending.empty());
  }
}

TEST(Terminal, OutputThenExitAfterTheSessionLeftTheMap) {
  auto manager = std::make_shared<pty::PtyManager>();
  Recorder r;
  std::uint32_t id = 0;
  bool gone_at_exit = false;
  r.on_exit = [&] { gone_at_exit = manager->get(id) == nullptr; };
  // Output split so that "é" straddles two writes of the child.
  auto launched = pty::launch(manager, sh("printf 'caf\\303'; sleep 0.1; printf '\\251 ok'; exit 3"), 80, 24,
                              r.handler());
  ASSERT_TRUE(launched.ok()) << launched.error();
  id = *launched;
  EXPECT_EQ(id, 1u);
  ASSERT_TRUE(r.wait_exit());
  EXPECT_EQ(r.output(), "caf\xC3\xA9 ok");
  EXPECT_EQ(r.code, 3u);
  EXPECT_TRUE(gone_at_exit);
  EXPECT_EQ(r.events.back().type, pty::PtyEvent::Type::Exit);
  for (const auto& e : r.events)
    if (e.type == pty::PtyEvent::Type::Data) {
      EXPECT_FALSE(e.data.empty());
    }
  EXPECT_EQ(manager->size(), 0u);
}

// The terminal is the child's controlling terminal and its group the
// terminal's foreground: Ctrl-C typed in it interrupts the command.
TEST(Terminal, CtrlCReachesTheCommandThroughItsControllingTerminal) {
  auto manager = std::make_shared<pty::PtyManager>();
  Recorder r;
  auto id = pty::launch(manager,
                        sh("trap 'echo interrupted; exit 0' INT; echo ready; while :; do sleep 0.05; done"), 80, 24,
                        r.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(r.wait_text("ready"));
  ASSERT_TRUE(manager->write(*id, "\x03").ok());
  ASSERT_TRUE(r.wait_exit());
  EXPECT_NE(r.output().find("interrupted"), std::string::npos) << r.output();
  EXPECT_EQ(r.code, 0u);
}

TEST(Terminal, AFailedStartRegistersNothing) {
  auto manager = std::make_shared<pty::PtyManager>();
  Recorder r;
  auto env = process::current_env();
  auto missing = pty::launch(manager, pty::Command{"no-such-program-here", {}, "/tmp", env, nullptr}, 80, 24,
                             r.handler());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  auto not_executable = pty::launch(manager, pty::Command{"/etc/hostname", {}, "/tmp", env, nullptr}, 80, 24,
                                    r.handler());
  EXPECT_FALSE(not_executable.ok());
  auto bad_folder = pty::launch(manager, pty::Command{"/bin/sh", {}, "/no/such/folder", env, nullptr}, 80, 24,
                                r.handler());
  ASSERT_FALSE(bad_folder.ok());
  EXPECT_NE(bad_folder.error().find("/no/such/folder"), std::string::npos);
  EXPECT_EQ(manager->size(), 0u);
  EXPECT_EQ(manager->counter(), 0u);  // no id was taken
  EXPECT_TRUE(r.events.empty());
}

TEST(Terminal, SizeAsGivenAndResizedToAtLeastTwo) {
  auto manager = std::make_shared<pty::PtyManager>();
  Recorder r;
  auto id = pty::launch(manager, sh("stty size; read x; stty size"), 100, 30, r.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(r.wait_text("30 100"));
  ASSERT_TRUE(manager->resize(*id, 0, 1).ok());
  ASSERT_TRUE(manager->write(*id, "\r").ok());
  ASSERT_TRUE(r.wait_exit());
  EXPECT_NE(r.output().find("2 2"), std::string::npos) << r.output();
  // After Exit: write and resize find no terminal, kill still succeeds.
  EXPECT_EQ(manager->write(*id, "x").error(), "terminal closed");
  EXPECT_EQ(manager->resize(*id, 80, 24).error(), "terminal closed");
  EXPECT_TRUE(manager->kill(*id).ok());
}

TEST(Terminal, InputLimitIsCheckedBeforeTheLookup) {
  pty::PtyManager manager;
  EXPECT_EQ(manager.write(42, std::string(65537, 'a')).error(), "input too large");
  EXPECT_EQ(manager.write(42, std::string(65536, 'a')).error(), "terminal closed");
  EXPECT_EQ(manager.resize(42, 80, 24).error(), "terminal closed");
  EXPECT_TRUE(manager.kill(42).ok());
}

// The child takes its terminal raw and reads nothing until the test opens a
// FIFO; the writes must come back at once and arrive whole and in order.
TEST(Terminal, InputTheChildDoesNotReadYetIsQueuedInOrder) {
  auto manager = std::make_shared<pty::PtyManager>();
  std::string fifo = "/tmp/qm-pty-gate-" + std::to_string(::getpid());
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const char* script =
      "import hashlib, os, sys, tty\n"
      "tty.setraw(0)\n"
      "os.write(1, b'raw\\n')\n"
      "open(sys.argv[1]).read()\n"
      "want, got = int(sys.argv[2]), b''\n"
      "while len(got) < want:\n"
      "    got += os.read(0, want - len(got))\n"
      "os.write(1, ('sum ' + hashlib.sha256(got).hexdigest() + '\\n').encode())\n";
  std::string first(65536, '\0'), second = "and then this";
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 26);
  std::string all = first + second;
  Recorder r;
  auto id = pty::launch(manager, python(script, {fifo, std::to_string(all.size())}), 80, 24, r.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(r.wait_text("raw"));
  ASSERT_TRUE(manager->write(*id, first).ok());
  auto terminal = std::dynamic_pointer_cast<pty::Terminal>(manager->get(*id));
  ASSERT_NE(terminal, nullptr);
  EXPECT_GT(terminal->queued(), 0u);  // the terminal could not take it all: the call did not wait
  ASSERT_TRUE(manager->write(*id, second).ok());
  { std::ofstream(fifo) << "go"; }
  ASSERT_TRUE(r.wait_exit());
  ::unlink(fifo.c_str());
  process::Spec hash;
  hash.argv = {"/usr/bin/python3", "-c", "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())"};
  hash.env = process::current_env();
  hash.stdin_data = all;
  auto expected = process::run(hash);
  ASSERT_TRUE(expected.ok());
  EXPECT_NE(r.output().find("sum " + text::trim(expected->out)), std::string::npos) << r.output();
  EXPECT_EQ(r.code, 0u);
}

// Input the child never reads waits in the session's queue, up to 1 MiB: a
// write that would pass that is refused whole, and the queue stays as it was.
TEST(Terminal, QueuedInputIsBoundedAndARefusalQueuesNothing) {
  auto manager = std::make_shared<pty::PtyManager>();
  Recorder r;
  auto id = pty::launch(manager, sh("stty raw -echo; echo raw; exec sleep 600"), 80, 24, r.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(r.wait_text("raw"));
  auto terminal = std::dynamic_pointer_cast<pty::Terminal>(manager->get(*id));
  ASSERT_NE(terminal, nullptr);
  const std::string chunk(65536, 'k');
  Status refused;
  std::size_t accepted = 0;
  while (accepted < 64) {
    refused = manager->write(*id, chunk);
    if (!refused) break;
    ++accepted;
  }
  EXPECT_FALSE(refused.ok()) << "4 MiB were queued";
  if (!refused.ok()) {
    EXPECT_EQ(refused.error(), "This terminal hasn't taken the last 1 MiB of input yet. Wait for it to catch up, "
                               "then try again.");
    const std::size_t held = terminal->queued();
    EXPECT_LE(held, 1u << 20);
    EXPECT_GT(held + chunk.size(), 1u << 20);
    // Refused again, and nothing of it was queued.
    EXPECT_FALSE(manager->write(*id, chunk).ok());
    EXPECT_EQ(terminal->queued(), held);
  }
  manager->kill_all();
  ASSERT_TRUE(r.wait_exit());
}

// Queued input that the terminal later fails to take is reported in the
// terminal itself, before the session's Exit.
TEST(Terminal, QueuedInputThatFailsLaterIsReportedInTheTerminal) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);  // the socket below stands for the terminal
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(wake, 0);
  pid_t child = spawn_sleeper();
  ASSERT_GT(child, 0);
  auto manager = std::make_shared<pty::PtyManager>();
  auto terminal = std::make_shared<pty::Terminal>(child, ends[0], wake, nullptr);
  std::uint32_t id = manager->add(terminal);
  Recorder r;
  std::thread reader(&pty::Terminal::read_loop, terminal, manager, id, r.handler());
  const std::string chunk(65536, 'q');
  for (int i = 0; i < 16 && terminal->queued() == 0; ++i) EXPECT_TRUE(manager->write(id, chunk).ok());
  EXPECT_GT(terminal->queued(), 0u);
  ::close(ends[1]);  // the other side goes away with input still queued
  // The reason is the system's (a broken pipe, a reset) or, when the other
  // side was gone before the send was tried, "terminal closed".
  const std::string line = "\r\nQuillmark couldn't send your input to this terminal: ";
  EXPECT_TRUE(r.wait_text(line)) << r.output();
  ::kill(child, SIGKILL);
  reader.join();
  ::sigaction(SIGPIPE, &before, nullptr);
  const std::string out = r.output();
  const auto at = out.find(line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "said once: " << out;
  const auto end = out.find("\r\n", at + line.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_GT(end, at + line.size()) << "with its reason";
  EXPECT_EQ(r.events.back().type, pty::PtyEvent::Type::Exit);
  EXPECT_EQ(terminal->queued(), 0u);
}

// A killed child still gives Exit after all its output; the kill reaches its
// whole group, here a grandchild that holds the terminal open. The grandchild
// ignores hangups, so the terminal's own hangup when the child dies does not
// end it: only the kill of the group can.
TEST(Terminal, KillEndsTheWholeGroupAndExitComesLast) {
  auto manager = std::make_shared<pty::PtyManager>();
  Recorder r;
  auto id = pty::launch(manager, sh("trap '' HUP; sleep 600 & echo child=$$ grandchild=$!; wait"), 80, 24,
                        r.handler());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(r.wait_text("grandchild="));
  ASSERT_TRUE(r.wait_text("\n"));
  std::string out = r.output();
  pid_t grandchild = std::stoi(out.substr(out.find("grandchild=") + 11));
  ASSERT_TRUE(manager->kill(*id).ok());
  // Exit comes only once every holder of the terminal is gone, so the
  // grandchild died too.
  ASSERT_TRUE(r.wait_exit());
  EXPECT_EQ(r.code, 128u + SIGKILL);
  EXPECT_EQ(r.events.back().type, pty::PtyEvent::Type::Exit);
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // Reparented and not reaped yet: a zombie, or still on its way out (it has
    // closed the terminal, which is what ended it, but the kernel has not yet
    // finished its exit; its flags then say so).
    const auto close = line.rfind(") ");
    ASSERT_NE(close, std::string::npos) << line;
    std::istringstream fields(line.substr(close + 2));
    std::string state, ppid, pgrp, session, tty, tpgid;
    unsigned long flags = 0;
    fields >> state >> ppid >> pgrp >> session >> tty >> tpgid >> flags;
    constexpr unsigned long kExiting = 0x4;  // the kernel's PF_EXITING
    EXPECT_TRUE(state == "Z" || state == "X" || (flags & kExiting) != 0) << line;
  }
}

TEST(Terminal, KillAllWithNoneAndWithSeveral) {
  auto manager = std::make_shared<pty::PtyManager>();
  manager->kill_all();
  Recorder r[3];
  for (auto& rec : r) ASSERT_TRUE(pty::launch(manager, sh("echo up; exec sleep 600"), 80, 24, rec.handler()).ok());
  for (auto& rec : r) ASSERT_TRUE(rec.wait_text("up"));
  EXPECT_EQ(manager->size(), 3u);
  manager->kill_all();
  for (auto& rec : r) {
    ASSERT_TRUE(rec.wait_exit());
    EXPECT_EQ(rec.code, 128u + SIGKILL);
  }
  EXPECT_EQ(manager->size(), 0u);
}

TEST(Terminal, DevServerOriginOnlyWhileItsSessionLives) {
  auto manager = std::make_shared<pty::PtyManager>();
  auto a = std::make_shared<pty::DevServer>("shop-a");
  auto b = std::make_shared<pty::DevServer>("shop-b");
  Recorder ra, rb;
  auto cmd_a = sh("echo up; read x");
  cmd_a.dev_server = a;
  auto cmd_b = sh("echo up; read x");
  cmd_b.dev_server = b;
  auto ia = pty::launch(manager, cmd_a, 80, 24, ra.handler());
  auto ib = pty::launch(manager, cmd_b, 80, 24, rb.handler());
  ASSERT_TRUE(ia.ok() && ib.ok());
  EXPECT_EQ(manager->dev_server_origin("shop-a"), std::nullopt);
  a->set_origin("http://127.0.0.1:9292");
  b->set_origin("http://127.0.0.1:9393");
  EXPECT_EQ(manager->dev_server_origin("shop-a"), "http://127.0.0.1:9292");
  EXPECT_EQ(manager->dev_server_origin("shop-b"), "http://127.0.0.1:9393");
  EXPECT_EQ(manager->dev_server_origin("shop-c"), std::nullopt);
  ASSERT_TRUE(ra.wait_text("up"));
  ASSERT_TRUE(manager->write(*ia, "\r").ok());
  ASSERT_TRUE(ra.wait_exit());
  EXPECT_EQ(manager->dev_server_origin("shop-a"), std::nullopt);
  EXPECT_EQ(manager->dev_server_origin("shop-b"), "http://127.0.0.1:9393");
  manager->kill_all();
  ASSERT_TRUE(rb.wait_exit());
}

TEST(Terminal, EnvironmentSetsReplaceInheritedValuesInPlace) {
  process::Env base{{"A", "1"}, {"TERM", "dumb"}, {"B", "2"}, {"TERM", "again"}};
  auto env = pty::environment_with(base, {{"TERM", "xterm-256color"}, {"PATH", "/x"}});
  process::Env want{{"A", "1"}, {"TERM", "xterm-256color"}, {"B", "2"}, {"PATH", "/x"}};
  EXPECT_EQ(env, want);
}
