#pragma once
// The one way a page's call reaches the dispatcher, shared by the GTK shell
// and the test host: parse the call, check it against the permission list by
// the endpoint's view label and the page's exact top-level origin, answer the
// shell's own event and window commands, and hand everything else to the
// dispatcher with a responder and channel resolver bound to the calling page.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "dispatch/call.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/endpoint.hpp"

namespace quillmark::shell {

struct CommandGate {
  // Whether a page in the view `label` at `origin` may call `command`.
  std::function<bool(std::string_view command, std::string_view label, std::string_view origin)> allowed;
  // Whether the permission list knows `command` at all (for any view).
  std::function<bool(std::string_view command)> known;
  // The dispatcher: false when the name is not a routed command.
  std::function<bool(dispatch::Call call)> dispatch;
};

// The shell's own commands granted to the main page.
namespace shell_cmd = context::shell_cmd;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
inline constexpr std::string_view kInvalidChannel = "the value is not a channel of the calling page";

// Whether an event name is acceptable: non-empty; letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// The gate of the shipped program: the context's permission list and the
// dispatcher with every registered body.
CommandGate gate_for(std::shared_ptr<const context::Context> context, std::shared_ptr<dispatch::Dispatcher> dispatcher);

class Router {
 public:
  explicit Router(CommandGate gate);

  void add(const std::shared_ptr<Endpoint>& endpoint);
  void remove(const std::shared_ptr<Endpoint>& endpoint);

  // One call from the page at `endpoint`, whose top-level document has
  // `origin`, as the JSON text the page sent. `deliver` answers it once.
  // Main thread.
  void handle(const std::shared_ptr<Endpoint>& endpoint, const std::string& origin, std::string_view raw,
              AnswerFn deliver);

  // Sends an event to every page that listens to it (only to views labelled
  // `target` when one is given). Any thread.
  void emit(const std::string& event, const json::OrderedJson& payload, const std::string& target = {});

 private:
  void shell_command(const std::shared_ptr<Endpoint>& ep, const std::string& page, std::string_view cmd,
                     const json::OrderedJson& args, const std::shared_ptr<dispatch::Responder>& responder);

  CommandGate gate_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Endpoint>> endpoints_;
};

}  // namespace quillmark::shell
