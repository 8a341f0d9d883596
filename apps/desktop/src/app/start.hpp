#pragma once
// Start-up and exit of the application, the part that needs no window.
//
// The shell's main does:
//
//   int main(int argc, char** argv) {
//     auto core = quillmark::app::prepare();   // env clean-up, state, context, dispatcher
//     ... build the GTK application from *core.context (window "main", CSP, assets,
//         permissions via core.context->allowed), hand every admitted call to
//         core.dispatcher->handle(call), run the set-up hook, run the loop ...
//     // on the application's exit event (and on no other):
//     quillmark::app::on_exit(*core.state);
//   }
//
// prepare() never returns on failure: the process ends with a line on
// standard error and exit status 101.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/state.hpp"
#include "base/result.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"

namespace quillmark::app {

struct Core {
  std::shared_ptr<AppState> state;                   // the eight shared objects, in order
  std::shared_ptr<const context::Context> context;   // immutable
  std::shared_ptr<dispatch::Dispatcher> dispatcher;  // every module's bodies registered, sealed
};

struct PrepareOptions {
  context::Options context;              // test hosts only
  dispatch::Dispatcher::Options dispatch;  // defaults: global executor, stderr
};

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// In order: environment clean-up; the shared state objects registered; the
// application context built on its own thread with an 8 MiB stack and joined;
// the dispatcher made and every command module's bodies registered.
Core prepare(const PrepareOptions& options = {});

// Runs `build` on a new thread with a stack of `stack_bytes` and waits for it.
// Errors: the thread could not be created, or `build` failed (its message).
struct ContextError {
  bool thread_failed = false;
  std::string message;
};
Result<context::Context, ContextError> build_context_on_thread(std::function<Result<context::Context>()> build,
                                                               std::size_t stack_bytes = kContextStackBytes);

// Writes `line` (and a line feed) to standard error and ends the process with `status`.
[[noreturn]] void fail_start(const std::string& line, int status = 101);

// The exit event: kills every terminal session's child process.
void on_exit(AppState& state);

}  // namespace quillmark::app
