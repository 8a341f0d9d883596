/*
 * Builds the application's core before the event loop. prepare cleans the environment, registers
 * shared state, builds the context on a thread of its own with a chosen stack size, then makes the
 * dispatcher, registers the command modules and seals it. Each failure on this path writes one
 * line to standard error and ends the process through fail_start. on_exit calls kill_all on the
 * pty manager when one is registered.
 */
#include "app/start.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/env.hpp"
#include "protocol/cells.hpp"
#include "pty/pty_manager.hpp"

namespace quillmark::app {

namespace {

// The caller reads this only after pthread_join, so the worker and the caller need no lock.
struct ThreadJob {
  std::function<Result<context::Context>()> build;
  std::optional<Result<context::Context>> result;
  std::string exception;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    // An exception must not leave the thread function; an empty result afterwards means the build
    // threw.
    job->result.emplace(job->build());
  } catch (const std::exception& e) {
    job->exception = e.what();
  } catch (...) {
    job->exception = "unknown error";
  }
  return nullptr;
}

}  // namespace

Result<context::Context, ContextError> build_context_on_thread(std::function<Result<context::Context>()> build,
                                                               std::size_t stack_bytes) {
  ThreadJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  // Each step runs only if the previous one succeeded, and rc keeps the first error, reported with
  // thread_failed set.
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err<ContextError>{ContextError{true, std::strerror(rc)}};
  pthread_join(thread, nullptr);
  if (!job.result) return Err<ContextError>{ContextError{false, job.exception}};
  if (!*job.result) return Err<ContextError>{ContextError{false, job.result->error()}};
  return std::move(job.result->value());
}

void fail_start(const std::string& line, int status) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors, so standard error is flushed first.
  std::_Exit(status);
}

Core prepare(const PrepareOptions& options) {
  clean_environment();

  auto state = std::make_shared<AppState>();
  register_shared_state(*state);

  auto built = build_context_on_thread([&] { return context::generate_context(options.context); });
  if (!built) {
    const auto& e = built.error();
    if (e.thread_failed) {
      fail_start(fmt::format("[app] could not create a thread with an 8 MiB stack to build the application context: {}",
                             e.message));
    }
    fail_start(fmt::format("[app] could not build the application context: {}", e.message));
  }
  auto context = std::make_shared<const context::Context>(std::move(*built));

  auto dispatcher = std::make_shared<dispatch::Dispatcher>(state, context, options.dispatch);
  if (auto s = dispatch::register_modules(*dispatcher); !s) {
    fail_start(fmt::format("[app] could not register the commands: {}", s.error()));
  }
  dispatcher->seal();
  return Core{std::move(state), std::move(context), std::move(dispatcher)};
}

void on_exit(AppState& state) {
  if (auto* ptys = state.try_get<pty::PtyManager>()) ptys->kill_all();
}

}  // namespace quillmark::app
