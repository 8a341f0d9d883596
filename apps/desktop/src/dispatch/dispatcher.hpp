#pragma once
// The command dispatcher: finds a call's command by its exact name in the
// command table, reads its arguments and runs its registered body, either on
// the delivering thread (inline and synchronous commands) or as a task on the
// executor (asynchronous commands, whose argument reading also happens in the
// task). The asynchronous commands of one queue (CommandSpec::queue) run one
// after another in the order dispatch() takes their calls.
//
// Registering a body. A module (a .cpp under commands/<area>/) declares
//
//   #include "dispatch/dispatcher.hpp"
//   QM_COMMAND_MODULE(agent_control) {
//     registry.add("agent_steer", [](dispatch::Invocation& inv) -> dispatch::Reply {
//       auto& sessions = inv.state.get<commands::agent::AiSessions>();
//       const std::string& text = inv.args.text("text");
//       ...
//       return json::OrderedJson(true);   // or err("a sentence for the merchant")
//     });
//   }
//
// `app::prepare` runs every module's registration once, before the first call.
// A name that is not in the table, or registered twice, fails the start.
// A command whose body is not registered answers "Command {name} not found",
// exactly as an unknown name does.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.hpp"
#include "base/result.hpp"
#include "dispatch/args.hpp"
#include "dispatch/call.hpp"
#include "dispatch/state.hpp"
#include "dispatch/table.hpp"

namespace quillmark::context {
struct Context;
}

namespace quillmark::dispatch {

// A body's answer: the JSON value that resolves the call, or the text that
// rejects it. Return json::OrderedJson() (null) for "returns nothing".
using Reply = Result<json::OrderedJson>;

// One call on its way through a body.
struct Invocation {
  const CommandSpec& spec;
  const Call& call;      // name, payload, view label, origin, responder
  const Args& args;      // converted arguments
  app::AppState& state;  // the shared state objects
  const context::Context& context;
  // Writes one diagnostic line (the text, then a line feed) to standard error.
  const std::function<void(std::string_view)>& log_line;
};

using Body = std::function<Reply(Invocation&)>;

class Dispatcher {
 public:
  using Spawn = std::function<void(std::function<void()>)>;

  struct Options {
    // Starts an asynchronous command's task. Default: the global executor.
    Spawn spawn;
    // Receives each diagnostic line (without its line feed). Default: stderr.
    std::function<void(std::string_view)> log_line;
  };

  Dispatcher(std::shared_ptr<app::AppState> state, std::shared_ptr<const context::Context> context,
             Options options = {});
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Registers the body of a table command. Fails for a name outside the table,
  // a name registered before, or after seal().
  Status add(std::string_view name, Body body);
  // Ends registration; from here the body map is only read.
  void seal() { sealed_ = true; }
  bool has_body(std::string_view name) const;

  // Takes one call (already admitted by the permission check). Returns false
  // when the name is not a command with a body; the call is then untouched
  // and the caller rejects it with not_found_message(name). Returns true when
  // the call has been answered or handed to its task, which will answer it.
  bool dispatch(Call call);
  // dispatch(), rejecting an unknown name itself.
  void handle(Call call);

  static std::string not_found_message(std::string_view name);

 private:
  // Runs one body and answers its call. It takes only what the call needs
  // (never the dispatcher), so an asynchronous task still running when the
  // dispatcher is destroyed, at exit say, keeps everything it uses alive.
  static void run(app::AppState& state, const context::Context& context,
                  const std::function<void(std::string_view)>& log_line, const CommandSpec& spec, const Body& body,
                  const Call& call);
  // The calls of one queue waiting for their turn; shared with the task that
  // runs them, which may outlive the dispatcher.
  struct Queue;
  void enqueue(const std::shared_ptr<Queue>& queue, std::function<void()> task);

  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<const context::Context> context_;
  Options options_;
  std::unordered_map<std::string_view, Body> bodies_;
  std::unordered_map<std::string_view, std::shared_ptr<Queue>> queues_;  // made at add(), only read after
  bool sealed_ = false;
};

// --- module registration -------------------------------------------------

using ModuleFn = void (*)(Dispatcher& registry, Status& status);

struct ModuleRegistration {
  ModuleRegistration(const char* name, ModuleFn fn);
};

// Runs every module's registration (in the order of the module names).
// The first failure (unknown or repeated name) is returned.
Status register_modules(Dispatcher& dispatcher);

// Used by QM_COMMAND_MODULE: adds a body and keeps the first failure.
class ModuleRegistry {
 public:
  ModuleRegistry(Dispatcher& d, Status& s) : d_(d), s_(s) {}
  void add(std::string_view name, Body body);

 private:
  Dispatcher& d_;
  Status& s_;
};

}  // namespace quillmark::dispatch

#define QM_COMMAND_MODULE(ident)                                                                            \
  static void qm_command_module_body_##ident(::quillmark::dispatch::ModuleRegistry& registry);              \
  static void qm_command_module_##ident(::quillmark::dispatch::Dispatcher& d, ::quillmark::Status& s) {    \
    ::quillmark::dispatch::ModuleRegistry r(d, s);                                                          \
    qm_command_module_body_##ident(r);                                                                      \
  }                                                                                                         \
  static const ::quillmark::dispatch::ModuleRegistration qm_command_module_reg_##ident{#ident,              \
                                                                                       &qm_command_module_##ident}; \
  static void qm_command_module_body_##ident(::quillmark::dispatch::ModuleRegistry& registry)
