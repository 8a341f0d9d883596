#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/start.hpp"
#include "app/state.hpp"
#include "pty/pty_manager.hpp"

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
