/*
 * Checks the start-up pieces. register_shared_state fills an AppState with eight named objects in
 * a fixed order, each one empty, and the state accepts each type only once. A OnceCell keeps its
 * first value. The context is built on its own thread, whose stack a forked probe measures under a
 * 1 MiB stack limit. fail_start ends the process with status 101, and prepare returns state,
 * context and a dispatcher that answers app_info.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "app/start.hpp"
#include "app/state.hpp"
#include "commands/agent/state.hpp"
#include "preview/state.hpp"
#include "protocol/cells.hpp"
#include "pty/pty_manager.hpp"
#include "updater/pending_update.hpp"

using namespace quillmark;

namespace {
// Stands in for the account, which the set-up hook registers later.
struct Later {
  // Only the state name is given, which is enough for AppState to register and find the type by
  // that name.
  static constexpr const char* kStateName = "account::Account";
};
}  // namespace

TEST(SharedState, EightObjectsInOrderEachOnceAndEmpty) {
  app::AppState state;
  app::register_shared_state(state);
  EXPECT_EQ(state.names(), (std::vector<std::string>{
                               "pty::PtyManager", "commands::agent::RunningTurns", "commands::agent::AiSessions",
                               "commands::agent::LevelCache", "updater::PendingUpdate", "agent::PendingApprovals",
                               "preview::PreviewServer", "preview::PickArmed"}));
  // manage refuses a second object of a type that is already registered.
  EXPECT_FALSE(state.manage(std::make_shared<pty::PtyManager>()));  // each type once
  EXPECT_EQ(state.get<pty::PtyManager>().size(), 0u);
  EXPECT_EQ(state.get<pty::PtyManager>().counter(), 0u);
  EXPECT_TRUE(state.get<commands::agent::RunningTurns>().projects.lock()->empty());
  EXPECT_TRUE(state.get<commands::agent::AiSessions>().interrupt_flags.lock()->empty());
  EXPECT_TRUE(state.get<commands::agent::AiSessions>().steering_queues.lock()->empty());
  EXPECT_FALSE(state.get<commands::agent::LevelCache>().cached.lock()->has_value());
  EXPECT_FALSE(state.get<updater::PendingUpdate>().update.lock()->has_value());
  EXPECT_EQ(state.get<agent::PendingApprovals>().size(), 0u);
  EXPECT_FALSE(state.get<preview::PreviewServer>().url().has_value());
  EXPECT_FALSE(state.get<preview::PickArmed>().armed.load());

  EXPECT_FALSE(state.has("account::Account"));
  EXPECT_EQ(state.try_get<Later>(), nullptr);
  // A type not yet registered is accepted, and only then is its name found.
  EXPECT_TRUE(state.manage(std::make_shared<Later>()));
  EXPECT_TRUE(state.has("account::Account"));
  EXPECT_NE(state.try_get<Later>(), nullptr);
}

TEST(SharedState, SetOnceCells) {
  OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  // The first set wins; a later set returns false and leaves the value as it was.
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  EXPECT_EQ(*cell.get(), "first");
}

// The stack sizes the probe reports when started under a 1 MiB RLIMIT_STACK:
// glibc then gives every new thread 1 MiB unless asked for more, so a context
// thread that does not ask shows here.
std::string stacks_under_small_limit() {
  // The child sends its stdout into the pipe, lowers both the soft and hard stack limits to 1 MiB
  // and execs the probe with "stack". Exit 126 means the limit could not be set and 127 means exec
  // failed. The parent turns any failed exit into text that the sscanf below rejects.
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    rlimit small{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_STACK, &small) != 0) ::_exit(126);
    ::execl(QM_ENV_PROBE, QM_ENV_PROBE, "stack", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the probe failed";
  return text;
}

TEST(ContextThread, BuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t by_default = 0, stack = 0;
  std::string reported = stacks_under_small_limit();
  // The probe prints two sizes: the default stack of a new thread, then the stack of the context
  // thread.
  ASSERT_EQ(std::sscanf(reported.c_str(), "%zu %zu", &by_default, &stack), 2) << reported;
  // A default of exactly 1 MiB shows the lowered limit reached the probe, so the second number
  // reflects a stack size asked for explicitly.
  EXPECT_EQ(by_default, std::size_t(1) << 20);  // the limit took effect
  EXPECT_GE(stack, app::kContextStackBytes);

  auto r = app::build_context_on_thread([]() -> Result<context::Context> { return context::generate_context(); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->identity.version, "0.1.26");

  auto failed = app::build_context_on_thread([]() -> Result<context::Context> { return err("bad pattern"); });
  ASSERT_FALSE(failed);
  // An error from the builder itself passes through with its message and thread_failed false.
  EXPECT_FALSE(failed.error().thread_failed);
  EXPECT_EQ(failed.error().message, "bad pattern");

  // A stack of 2^62 bytes cannot be allocated, so creating the thread fails, the builder never
  // runs and thread_failed is set.
  auto no_thread = app::build_context_on_thread([]() -> Result<context::Context> { return err("not reached"); },
                                                std::size_t(1) << 62);
  ASSERT_FALSE(no_thread);
  EXPECT_TRUE(no_thread.error().thread_failed);
}

TEST(ContextThread, FailureEndsTheProcessWithStatus101) {
  // EXPECT_EXIT runs the call in a child process and matches both the exit code and the message on
  // stderr.
  EXPECT_EXIT(app::fail_start("[app] could not build the application context: bad pattern"),
              ::testing::ExitedWithCode(101), "could not build the application context: bad pattern");
}

TEST(Start, PrepareAssemblesTheCore) {
  auto core = app::prepare();
  EXPECT_EQ(core.state->names().size(), 8u);
  EXPECT_EQ(core.context->identity.version, "0.1.26");
  EXPECT_TRUE(core.dispatcher->has_body("app_info"));
  EXPECT_TRUE(core.dispatcher->has_body("frontend_log"));
  std::string answer;
  dispatch::Call call;
  call.name = "app_info";
  call.view_label = "main";
  call.origin = "app://localhost/index.html";
  // A success writes the dumped JSON, and a failure writes the message prefixed with "error: ", so
  // one string shows either outcome.
  call.responder = std::make_shared<dispatch::FunctionResponder>([&](const json::OrderedJson& v) { answer = v.dump(); },
                                                                 [&](std::string e) { answer = "error: " + e; });
  core.dispatcher->handle(std::move(call));
  // app_info answers with platform first, then version.
  EXPECT_EQ(answer, R"({"platform":"linux","version":"0.1.26"})");
}
