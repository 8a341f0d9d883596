/*
 * Checks process::run, which starts argv with exactly the given environment and an optional
 * working folder and standard input. It reports the exit code, signal and captured output. A
 * deadline or cancel token ends the child's whole process group with SIGTERM, then SIGKILL after
 * the grace period. A short drain after exit keeps a grandchild holding the pipes from delaying
 * the result. The helpers read /proc to find live members of a group, and use waitpid to confirm
 * that run left no child unreaped. find_executable and current_env are covered as well.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "support/temp_dir.hpp"

using namespace quillmark;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// A shell script with only a PATH, since the child gets no other environment.
process::Spec shell(std::string script) {
  process::Spec spec;
  spec.argv = {"/bin/sh", "-c", std::move(script)};
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  return spec;
}

// Live (non-zombie) members of a process group.
std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  // Scans the numeric /proc entries. The state, ppid and pgrp fields follow the command name,
  // which is parsed from the last ')' because the name itself may contain spaces or parentheses.
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    // close + 2 skips the ") " after the command name.
    if (std::sscanf(line.c_str() + close + 2, "%c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A killed orphan is reaped by init a moment later (on a loaded machine, many
// moments): wait for that.
bool group_gone(pid_t pgid) {
  // 3000 rounds of 10 ms, up to 30 s.
  for (int i = 0; i < 3000; ++i) {
    if (group_members(pgid).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool no_child_left() {
  errno = 0;
  // -1 with ECHILD means this process has no children at all, live or zombie.
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

using quillmark::testing::TempDir;

// Executable by default; 0644 gives a file that cannot be run.
void write_script(const stdfs::path& p, const std::string& body, unsigned mode = 0755) {
  std::ofstream(p) << body;
  ::chmod(p.c_str(), mode);
}

}  // namespace

TEST(Process, ExitCodesSignalsAndBothStreams) {
  struct Case {
    const char* script;
    int exit_code;
    int signal;
    const char* out;
    const char* err;
  } cases[] = {
      {"echo hello; echo oops >&2", 0, 0, "hello\n", "oops\n"},
      {"printf 'no newline'; exit 3", 3, 0, "no newline", ""},
      {"echo before >&2; kill -TERM $$", -1, SIGTERM, "", "before\n"},
      {"kill -KILL $$", -1, SIGKILL, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = process::run(shell(c.script));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->success(), c.exit_code == 0);
  }
  EXPECT_TRUE(no_child_left());
}

TEST(Process, EnvironmentIsExactlyTheOneGiven) {
  ::setenv("QM_PARENT_ONLY", "leak", 1);
  process::Spec spec;
  spec.argv = {"/usr/bin/env"};
  spec.env = {{"A", "1"}, {"B", "two words"}, {"EMPTY", ""}, {"UTF", "caf\xC3\xA9"}};
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  // The child sees exactly these four variables, in the given order, including the empty value and
  // the UTF-8 bytes.
  EXPECT_EQ(r->out, "A=1\nB=two words\nEMPTY=\nUTF=caf\xC3\xA9\n");

  spec.env.clear();
  r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  // An empty list gives the child an empty environment, not the parent's.
  EXPECT_EQ(r->out, "");

  // What execve would silently cut or misread is refused instead.
  for (process::Env bad : {process::Env{{"BAD=NAME", "x"}}, process::Env{{"", "x"}},
                           process::Env{{"NUL", std::string("a\0b", 3)}}}) {
    spec.env = bad;
    EXPECT_FALSE(process::run(spec).ok());
  }
  spec.env.clear();
  // An argument with an embedded NUL is refused as well.
  spec.argv = {"/usr/bin/env", std::string("x\0y", 3)};
  EXPECT_FALSE(process::run(spec).ok());
}

TEST(Process, WorkingFolderAndItsAbsence) {
  TempDir dir;
  auto spec = shell("pwd");
  spec.cwd = dir.path.string();
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, stdfs::canonical(dir.path).string() + "\n");

  spec.cwd = (dir.path / "missing").string();
  auto missing = process::run(spec);
  ASSERT_FALSE(missing.ok());
  // The error carries both the system's reason and the folder name.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("missing"), std::string::npos) << missing.error();
  EXPECT_TRUE(no_child_left());
}

TEST(Process, StandardInputDataOrNothing) {
  std::string big;
  // About 3 MiB, far more than a pipe holds, so run must feed the input while it reads the output.
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  auto spec = shell("cat");
  spec.stdin_data = big;
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out.size(), big.size());
  EXPECT_TRUE(r->out == big);

  // No data: /dev/null, so a reader of standard input ends at once.
  spec.stdin_data.reset();
  r = process::run(spec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->exit_code, 0);

  // A child that never reads its input must not break the caller (SIGPIPE).
  spec = shell("exit 4");
  spec.stdin_data = big;
  r = process::run(spec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 4);
}

TEST(Process, ProgramsThatCannotStartGiveAClearError) {
  TempDir dir;
  write_script(dir.path / "not-executable", "#!/bin/sh\necho hi\n", 0644);
  write_script(dir.path / "bad-interpreter", "#!/nonexistent/interpreter\n", 0755);
  struct Case {
    std::string program;
    const char* why;
  } cases[] = {
      {"/nonexistent/tool", "No such file or directory"},
      {"no-such-tool-anywhere", "No such file or directory"},
      {(dir.path / "not-executable").string(), "Permission denied"},
      {(dir.path / "bad-interpreter").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    process::Spec spec;
    spec.argv = {c.program};
    spec.env = {{"PATH", dir.path.string()}};
    auto r = process::run(spec);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
  }
  process::Spec empty;
  // An empty argv is refused.
  EXPECT_FALSE(process::run(empty).ok());
  EXPECT_TRUE(no_child_left());
}

TEST(Process, FindsProgramsInTheSearchPathNotTheCurrentFolder) {
  TempDir a, b;
  write_script(b.path / "qm-tool", "#!/bin/sh\necho from-b \"$@\"\n");
  // The copy in a is not executable, so the search goes on to b.
  write_script(a.path / "qm-tool", "not executable", 0644);

  process::Spec spec;
  spec.argv = {"qm-tool", "x y"};
  spec.env = {{"PATH", a.path.string() + ":" + b.path.string()}};
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "from-b x y\n");

  // An explicit search path wins over the child's PATH.
  spec.env = {{"PATH", "/nowhere"}};
  spec.search_path = b.path.string();
  r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "from-b x y\n");

  // The empty entry between the colons is skipped, and the tool is found in b.
  EXPECT_EQ(process::find_executable("qm-tool", a.path.string() + "::" + b.path.string()),
            (b.path / "qm-tool").string());
  EXPECT_EQ(process::find_executable("qm-tool", a.path.string()), std::nullopt);
  EXPECT_EQ(process::find_executable("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(process::find_executable("", "/bin"), std::nullopt);
  // Empty entries do not mean the current folder.
  auto here = stdfs::current_path();
  stdfs::current_path(b.path);
  EXPECT_EQ(process::find_executable("qm-tool", ":/nonexistent"), std::nullopt);
  stdfs::current_path(here);
}

TEST(Process, DeadlineEndsTheWholeGroupWithTermThenKill) {
  struct Case {
    const char* script;
    int signal;
  } cases[] = {
      // The shell dies on SIGTERM; its sleeping child goes with the group.
      {"sleep 30 & echo $$; wait", SIGTERM},
      // Everyone ignores SIGTERM: SIGKILL after the grace period.
      {"trap '' TERM; sleep 30 & echo $$; wait", SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto spec = shell(c.script);
    // The deadline comes at 300 ms, and SIGKILL follows 200 ms after SIGTERM if still needed.
    spec.timeout = 300ms;
    spec.kill_grace = 200ms;
    auto start = std::chrono::steady_clock::now();
    auto r = process::run(spec);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->success());
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    // The script printed the shell's pid, which the test uses as the group id.
    pid_t pgid = std::atoi(r->out.c_str());
    ASSERT_GT(pgid, 1);
    EXPECT_TRUE(group_gone(pgid));
  }
  EXPECT_TRUE(no_child_left());
}

TEST(Process, GrandchildHoldingThePipesCannotHoldTheCall) {
  // The child exits at once; the grandchild keeps stdout and stderr open.
  auto spec = shell("sleep 30 & echo $$; echo done >&2; exit 0");
  spec.timeout = 20s;  // never reached
  // After the child exits, run waits at most 150 ms for the pipes to close before it returns and
  // the group is ended.
  spec.drain_after_exit = 150ms;
  auto start = std::chrono::steady_clock::now();
  auto r = process::run(spec);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->err, "done\n");
  EXPECT_LT(took, 3s);
  pid_t pgid = std::atoi(r->out.c_str());
  ASSERT_GT(pgid, 1);
  EXPECT_TRUE(group_gone(pgid));

  // The child itself runs into the deadline while a grandchild that ignores
  // SIGTERM holds the pipes: back at the deadline plus the short drain.
  spec = shell("(trap '' TERM; exec sleep 30) & echo $$; wait");
  spec.timeout = 300ms;
  // The long grace never matters here: the shell dies on SIGTERM, and only the short drain waits
  // on the grandchild.
  spec.kill_grace = 5s;
  spec.drain_after_exit = 100ms;
  start = std::chrono::steady_clock::now();
  r = process::run(spec);
  took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_LT(took, 3s);
  pgid = std::atoi(r->out.c_str());
  EXPECT_TRUE(group_gone(pgid));
  EXPECT_TRUE(no_child_left());
}

TEST(Process, CancelTokenEndsTheRunPromptly) {
  CancelToken token;
  auto spec = shell("echo $$; exec sleep 30");
  spec.kill_grace = 100ms;
  // Cancelled from another thread once the shell has said its group, however
  // long a loaded machine takes to start it.
  std::promise<void> started;
  bool said = false;
  spec.on_stdout = [&](std::string_view) {
    // std::exchange makes sure the promise is set only once, however many chunks arrive.
    if (!std::exchange(said, true)) started.set_value();
  };
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    started.get_future().wait();
    cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
  });
  auto r = process::run(spec, &token);
  const auto ended_at = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->success());
  // Nowhere near the 30 seconds of the sleep.
  EXPECT_LT(ended_at - cancelled_at, 10s);
  const pid_t pgid = std::atoi(r->out.c_str());
  ASSERT_GT(pgid, 1);
  EXPECT_TRUE(group_gone(pgid));

  // Cancelled before the start: ended straight away.
  spec.on_stdout = nullptr;
  // The token is still cancelled from the first run.
  r = process::run(spec, &token);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->cancelled);
}

TEST(Process, OutputIsCappedButStreamedWhole) {
  // 1,000,000 bytes go to stdout and 5000 to stderr. Each capture keeps 1000 bytes, while the
  // callbacks see every byte.
  auto spec = shell("head -c 1000000 /dev/zero; head -c 5000 /dev/zero >&2");
  spec.max_output = 1000;
  std::size_t streamed = 0, streamed_err = 0;
  spec.on_stdout = [&](std::string_view chunk) { streamed += chunk.size(); };
  spec.on_stderr = [&](std::string_view chunk) { streamed_err += chunk.size(); };
  auto r = process::run(spec);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_EQ(r->err.size(), 1000u);
  EXPECT_EQ(streamed, 1000000u);
  EXPECT_EQ(streamed_err, 5000u);
}

TEST(Process, CurrentEnvironmentAsAList) {
  ::setenv("QM_PROCESS_TEST", "a=b", 1);
  // The value keeps its own '=', so the entry is split at the first '=' only.
  auto env = process::current_env();
  auto it = std::find_if(env.begin(), env.end(), [](const auto& kv) { return kv.first == "QM_PROCESS_TEST"; });
  ASSERT_NE(it, env.end());
  EXPECT_EQ(it->second, "a=b");
}

TEST(Process, ThrowingOutputCallbackLeavesNoChildBehind) {
  auto spec = shell("echo $$; exec sleep 30");
  pid_t pgid = 0;
  spec.on_stdout = [&](std::string_view chunk) {
    // The first chunk is the pid line; atoi stops at the newline.
    pgid = std::atoi(std::string(chunk).c_str());
    throw std::runtime_error("caller gave up");
  };
  // The exception leaves run, and the checks below show that the group was still ended and the
  // child reaped.
  EXPECT_THROW((void)process::run(spec), std::runtime_error);
  ASSERT_GT(pgid, 1);
  EXPECT_TRUE(group_gone(pgid));
  EXPECT_TRUE(no_child_left());
}

TEST(Process, ChildReapedElsewhereIsNeverReportedAsSuccess) {
  // With SIGCHLD ignored the kernel reaps children itself.
  struct sigaction ignore {}, old {};
  // The kernel then reaps the child itself, so no exit status can be collected. run must report -1
  // and return quickly instead of waiting, and the old handler is restored before the checks.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old);
  auto spec = shell("exit 0");
  auto start = std::chrono::steady_clock::now();
  auto r = process::run(spec);
  auto took = std::chrono::steady_clock::now() - start;
  ::sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->success());
  EXPECT_LT(took, 2s);
}
