/*
 * Tests app::is_agent_session_var against a table of names, then runs the QM_ENV_PROBE program
 * with an exact environment to check which variables survive and what it writes to stderr.
 * run_probe forks, points the child's stdout and stderr at pipes, execs the probe, drains both
 * pipes until each closes, then reaps the child and splits stdout into entries. line builds the
 * stderr text expected for a given count of removed variables.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "app/env.hpp"

using namespace quillmark;

namespace {

struct ProbeResult {
  std::vector<std::string> env;  // in the order the process lists them
  std::string err;
  int status = -1;
};

// Starts the probe with exactly `env` (bytes, any name) and collects what it reports.
ProbeResult run_probe(const std::vector<std::string>& env) {
  int out[2], errp[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(errp), 0);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(QM_ENV_PROBE), nullptr};
  pid_t pid = ::fork();
  // The child redirects its output before execve; exit code 127 makes a failed exec show up as a
  // nonzero status.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(errp[1], 2);
    ::close(out[0]);
    ::close(errp[0]);
    ::execve(QM_ENV_PROBE, argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(errp[1]);
  std::string o, e;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  // Both pipes are read as data arrives, so a full stderr pipe cannot stall the child while the
  // parent waits on stdout; the loop ends once both have closed.
  int open = 2;
  while (open > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Closed pipes have fd -1, which poll ignores, and are skipped here too.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // Zero means end of file; an error is treated the same way, so the pipe is closed.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? o : e).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ProbeResult r;
  ::waitpid(pid, &r.status, 0);
  r.err = e;
  std::size_t start = 0;
  // Each NUL ends one entry, so "A=1\0B=2\0" gives {"A=1", "B=2"}; bytes after the last NUL are
  // dropped.
  for (std::size_t i = 0; i < o.size(); ++i) {
    if (o[i] == '\0') {
      r.env.push_back(o.substr(start, i - start));
      start = i + 1;
    }
  }
  return r;
}

std::string line(int n) {
  return "[env] started from a Claude Code session; dropped " + std::to_string(n) + " inherited variables\n";
}

}  // namespace

TEST(Environment, AgentSessionVariableNames) {
  const std::pair<std::string, bool> cases[] = {
      {"AI_AGENT", true},           {"CLAUDECODE", true},          {"CLAUDE_PID", true},
      {"CLAUDE_EFFORT", true},      {"ANTHROPIC_BASE_URL", true},  {"CLAUDE_CODE_", true},
      {"CLAUDE_CODE_ENTRYPOINT", true}, {"CLAUDE_AGENT_SDK_", true}, {"CLAUDE_AGENT_SDK_VERSION", true},
      {"CLAUDE_PREVIEW_", true},    {"CLAUDE_PREVIEW_X", true},    {"claudecode", false},
      {"CLAUDE_HOME", false},       {"ANTHROPIC_API_KEY", false},  {"CLAUDE_CODEX", false},
      {"CLAUDE_CODE", false},       {"AI_AGENT_X", false},         {"", false},
      {"CLAUDE_CODE_\xff", false},  {"\xc3\x28", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(app::is_agent_session_var(name), want) << name;
}

TEST(Environment, CleanUpInARealProcess) {
  // From a session: the session variables go, the others stay, in order.
  auto a = run_probe({"CLAUDECODE=1", "CLAUDE_CODE_ENTRYPOINT=cli", "CLAUDE_HOME=/h", "ANTHROPIC_API_KEY=k"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.env, (std::vector<std::string>{"CLAUDE_HOME=/h", "ANTHROPIC_API_KEY=k"}));
  // Two are removed: CLAUDECODE and CLAUDE_CODE_ENTRYPOINT.
  EXPECT_EQ(a.err, line(2));

  // Without CLAUDECODE nothing is removed and nothing is written.
  auto b = run_probe({"CLAUDE_CODE_ENTRYPOINT=cli", "AI_AGENT=x", "PATH=/usr/bin"});
  EXPECT_EQ(b.env, (std::vector<std::string>{"CLAUDE_CODE_ENTRYPOINT=cli", "AI_AGENT=x", "PATH=/usr/bin"}));
  EXPECT_EQ(b.err, "");

  // Exact prefixes count, case matters, a name that is not UTF-8 is never removed.
  const std::string bad_name = "CLAUDE_CODE_\xff\xfe=raw";
  auto c = run_probe({"PATH=/usr/bin", "CLAUDE_PREVIEW_=1", "claudecode=1", bad_name, "CLAUDECODE=",
                      "CLAUDE_PID=42", "CLAUDE_EFFORT=high", "ANTHROPIC_BASE_URL=http://127.0.0.1:1",
                      "CLAUDE_AGENT_SDK_VERSION=1", "CLAUDE_CODEX=1", "AI_AGENT=yes", "HOME=/root"});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.env, (std::vector<std::string>{"PATH=/usr/bin", "claudecode=1", bad_name, "CLAUDE_CODEX=1", "HOME=/root"}));
  // Seven are removed, including CLAUDECODE with an empty value, which still marks a session.
  EXPECT_EQ(c.err, line(7));
}
