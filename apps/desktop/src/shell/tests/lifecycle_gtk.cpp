// Quitting, whichever way, runs the exit event: every terminal session's
// child process is killed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pty/pty_manager.hpp"
#include "shell/router.hpp"
#include "support/harness.hpp"

// Tests that each way of quitting the shell (the page closing its window, SIGTERM or SIGINT)
// leaves a spawned session child dead by SIGKILL. They also check that a failing ready hook ends
// run with a nonzero status before any window appears. Each quit test first starts a real child
// with start_session_child and registers it with the shared core's PtyManager, so the exit path
// has something to kill. The tests that count exits wrap the harness's on_exit but still call the
// core's own. Afterwards killed reaps the child.
extern char** environ;

namespace {

using namespace quillmark;

// A real child in its own process group, registered as a terminal session.
pid_t start_session_child() {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Process group 0 makes the child the leader of a new group whose id is its own pid, apart from
  // the test process's group.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  char arg0[] = "sleep", arg1[] = "600";
  char* argv[] = {arg0, arg1, nullptr};
  int rc = posix_spawnp(&pid, "sleep", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  // On a spawn failure nothing is registered and -1 comes back, which the callers' ASSERT_GT
  // rejects.
  if (rc != 0) return -1;
  qmtest::core().state->get<pty::PtyManager>().add(std::make_shared<pty::Session>(pid, true));
  return pid;
}

// Whether the child ended by SIGKILL (reaped here).
bool killed(pid_t pid) {
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs and its pid once it has ended and
  // been reaped.
  bool done = qmtest::spin_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000);
  // A child that outlived the wait is killed and reaped here, so no stray sleep is left behind,
  // and the test fails.
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  // A normal exit or death by any other signal, such as SIGTERM, counts as not killed.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(ShellExit, ClosingTheWindowFromThePageKillsTerminalChildren) {
  pid_t child = start_session_child();
  ASSERT_GT(child, 0);
  qmtest::Harness h;
  bool exited = false;
  // The core's own handler is kept and called from the wrapper, so the real shutdown still runs.
  auto core_exit = h.hooks.on_exit;
  h.hooks.on_exit = [&] {
    exited = true;
    core_exit();
  };
  h.auto_quit = false;
  int status = h.run([&](shell::Shell& s) {
    // The page goes with its window, so nothing waits for the answer.
    qmtest::run_js(s.main_view(),
                   "window.__QUILLMARK_SHELL__.post({page: 'p', cmd: 'plugin:window|close', args: {}}); return 1;");
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exited);
  EXPECT_TRUE(killed(child));
}

TEST(ShellExit, SigtermQuitsThroughTheExitEvent) {
  pid_t child = start_session_child();
  ASSERT_GT(child, 0);
  qmtest::Harness h;
  int exits = 0;
  auto core_exit = h.hooks.on_exit;
  h.hooks.on_exit = [&] {
    ++exits;
    core_exit();
  };
  h.auto_quit = false;
  // With exits expected to be exactly 1, the signal path must run the exit hook once and not
  // twice.
  int status = h.run([&](shell::Shell&) { ::kill(getpid(), SIGTERM); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(killed(child));
}

TEST(ShellExit, SigintQuitsToo) {
  pid_t child = start_session_child();
  ASSERT_GT(child, 0);
  qmtest::Harness h;
  h.auto_quit = false;
  int status = h.run([&](shell::Shell&) { ::kill(getpid(), SIGINT); });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(killed(child));
}

TEST(ShellExit, ASetUpHookThatFailsStopsTheApplicationAtStart) {
  auto& core = qmtest::core();
  shell::ShellHooks hooks;
  int exits = 0;
  hooks.on_ready = []() -> Status { return err("the data folder cannot be written"); };
  hooks.on_exit = [&] { ++exits; };
  shell::ShellOptions options;
  // The app id carries the pid, so each test process gets a distinct id.
  options.unique = false;
  options.app_id = fmt::format("app.quillmark.testready{}", getpid());
  options.web_data_dir = qmtest::temp_dir("ready-webdata");
  bool loaded = false;
  options.on_main_loaded = [&] { loaded = true; };
  // A Shell is built directly instead of through the Harness, so these hooks and options are the
  // only ones in play.
  shell::Shell s(core.context, shell::gate_for(core.context, core.dispatcher), hooks, options);
  // Should the application go on running, end it and fail.
  GSource* guard = g_timeout_source_new_seconds(20);
  g_source_set_callback(
      guard,
      +[](gpointer p) -> gboolean {
        ADD_FAILURE() << "the application ran on after its set-up hook failed";
        // Quitting lets run return, so the checks below still report.
        static_cast<shell::Shell*>(p)->quit();
        return G_SOURCE_REMOVE;
      },
      &s, nullptr);
  g_source_attach(guard, nullptr);
  char arg0[] = "shell-test";
  char* argv[] = {arg0, nullptr};
  int status = s.run(1, argv);
  // This detaches the guard if it never fired, and the unref drops the reference that
  // g_timeout_source_new_seconds returned.
  g_source_destroy(guard);
  g_source_unref(guard);
  // A failed start still runs on_exit exactly once, creates no main window and never loads the
  // page.
  EXPECT_NE(status, 0);
  EXPECT_EQ(s.main_window(), nullptr);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(exits, 1);
}

}  // namespace
