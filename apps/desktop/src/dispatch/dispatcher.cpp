/*
 * Runs registered command bodies for incoming calls. `dispatch` checks the name against the
 * command table and the body map. It runs synchronous commands on the calling thread and turns
 * asynchronous ones into self-contained tasks, which are either spawned directly or appended to
 * their named queue. `run` reads the arguments, checks that every state object the spec lists is
 * ready, calls the body, and turns its Reply, or any exception, into a resolve or reject. Bodies
 * arrive through `add`, usually from module functions that static ModuleRegistration objects
 * collect and `register_modules` runs, and they must be added before `seal`.
 */
#include "dispatch/dispatcher.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "base/atomic_file.hpp"
#include "base/executor.hpp"

namespace quillmark::dispatch {

namespace {

// Writes the text and its line feed in a single write_all call.
void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)fs::write_all(STDERR_FILENO, line);  // nowhere to report a failure
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<app::AppState> state, std::shared_ptr<const context::Context> context,
                       Options options)
    : state_(std::move(state)), context_(std::move(context)), options_(std::move(options)) {
  // Filling in defaults here lets later code call `spawn` and `log_line` without checking them.
  if (!options_.spawn) {
    options_.spawn = [](std::function<void()> task) { Executor::global().spawn(std::move(task)); };
  }
  if (!options_.log_line) options_.log_line = write_stderr_line;
}

std::string Dispatcher::not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

Status Dispatcher::add(std::string_view name, Body body) {
  if (sealed_) return err(fmt::format("command {} registered after start-up", name));
  const CommandSpec* spec = find_command(name);
  if (!spec) return err(fmt::format("command {} is not in the command table", name));
  if (!body) return err(fmt::format("command {} registered without a body", name));
  // The map key is the table's name text, not the caller's `name`, whose storage may not outlive
  // the map. A second registration of the same command fails here.
  if (!bodies_.emplace(spec->name, std::move(body)).second) {
    return err(fmt::format("command {} registered twice", name));
  }
  // Commands that name the same queue share one Queue; `try_emplace` creates it only once.
  if (!spec->queue.empty()) queues_.try_emplace(spec->queue, std::make_shared<Queue>());
  return {};
}

struct Dispatcher::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;
  bool running = false;  // a task is taking the calls one by one
};

// Only the caller that finds `running` false starts a drain task. That task takes one call at a
// time and releases the mutex while the call runs. It clears `running` under the lock when the
// queue is empty, so a task pushed at the same moment is either picked up or starts a new drain.
void Dispatcher::enqueue(const std::shared_ptr<Queue>& queue, std::function<void()> task) {
  {
    std::lock_guard lock(queue->mutex);
    queue->waiting.push_back(std::move(task));
    if (queue->running) return;  // its turn comes after the calls before it
    queue->running = true;
  }
  // The lambda holds its own shared_ptr to the queue, so draining can continue after the
  // dispatcher is gone.
  options_.spawn([queue] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(queue->mutex);
        if (queue->waiting.empty()) {
          queue->running = false;
          return;
        }
        next = std::move(queue->waiting.front());
        queue->waiting.pop_front();
      }
      next();  // answers its call; run() lets nothing escape
    }
  });
}

bool Dispatcher::has_body(std::string_view name) const { return bodies_.count(name) > 0; }

bool Dispatcher::dispatch(Call call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  auto it = bodies_.find(spec->name);
  // A table command with no registered body is reported as not found, just like an unknown name.
  if (it == bodies_.end()) return false;
  const Body& body = it->second;
  if (spec->kind != Kind::Asynchronous) {
    run(*state_, *context_, options_.log_line, *spec, body, call);
    return true;
  }
  // The task owns the whole call and its own share of what running it needs;
  // nothing keeps its handle, so nothing cancels it. The spec is the command
  // table's, which lives as long as the program.
  std::function<void()> task = [state = state_, context = context_, log_line = options_.log_line, spec, body = body,
                                 call = std::move(call)]() { run(*state, *context, log_line, *spec, body, call); };
  // `add` creates entries only for non-empty queue names, so commands without a queue are spawned
  // directly.
  if (auto queue = queues_.find(spec->queue); queue != queues_.end()) {
    enqueue(queue->second, std::move(task));
  } else {
    options_.spawn(std::move(task));
  }
  return true;
}

void Dispatcher::handle(Call call) {
  // The name and responder are copied first because `call` is moved into `dispatch`, and the
  // responder is still needed to reject afterwards.
  std::string name = call.name;
  auto responder = call.responder;
  if (!dispatch(std::move(call))) responder->reject(not_found_message(name));
}

void Dispatcher::run(app::AppState& state, const context::Context& context,
                     const std::function<void(std::string_view)>& log_line, const CommandSpec& spec,
                     const Body& body, const Call& call) {
  Responder& responder = *call.responder;
  auto args = read_args(spec, call);
  if (!args) {
    responder.reject(std::move(args).error());
    return;
  }
  // The state check comes after argument reading, so an argument error is reported ahead of a
  // state that is not ready.
  for (std::string_view needed : spec.state) {
    if (!state.has(std::string(needed))) {
      responder.reject(fmt::format("command {} needs {}, which is not ready yet", spec.name, needed));
      return;
    }
  }
  Invocation inv{spec, call, *args, state, context, log_line};
  try {
    Reply reply = body(inv);
    if (reply) {
      // A false result is ignored; if the body already answered through its responder, this answer
      // is dropped.
      responder.resolve(*reply);
    } else {
      responder.reject(std::move(reply).error());
    }
  } catch (const std::exception& e) {
    // The exception text goes only to the log; the page gets the generic message.
    log_line(fmt::format("[dispatch] command {} failed unexpectedly: {}", spec.name, e.what()));
    responder.reject(fmt::format("command {} failed unexpectedly", spec.name));
  } catch (...) {
    log_line(fmt::format("[dispatch] command {} failed unexpectedly", spec.name));
    responder.reject(fmt::format("command {} failed unexpectedly", spec.name));
  }
}

namespace {
// A function-local static is constructed on first use, so registrations made from other files'
// static initializers can use it. It is a multimap, so entries are kept sorted by name and
// repeated names are all kept.
std::multimap<std::string, ModuleFn>& modules() {
  static std::multimap<std::string, ModuleFn> m;
  return m;
}
}  // namespace

ModuleRegistration::ModuleRegistration(const char* name, ModuleFn fn) { modules().emplace(name, fn); }

// Each module function writes into the shared `status`, and the loop stops after the first one
// that leaves it failed.
Status register_modules(Dispatcher& dispatcher) {
  Status status;
  for (const auto& [name, fn] : modules()) {
    fn(dispatcher, status);
    if (!status) return status;
  }
  return status;
}

void ModuleRegistry::add(std::string_view name, Body body) {
  // Once a failure has been recorded, later adds are skipped, so the first failure is the one
  // kept.
  if (!s_) return;
  auto r = d_.add(name, std::move(body));
  if (!r) s_ = std::move(r);
}

}  // namespace quillmark::dispatch
