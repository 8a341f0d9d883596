/*
 * Turns the JSON text a page sends into one answer, along a single path. handle reads "page" and
 * "cmd", checks the command against the gate, and then takes one of two routes. The shell's own
 * event and window commands are answered in shell_command. Every other command goes to the gate's
 * dispatcher, together with a responder and a channel resolver that are both bound to the calling
 * page. Endpoints are held weakly in a list behind one mutex, which add, remove and emit share, so
 * emit may run on any thread.
 */
#include "shell/router.hpp"

#include "context/context.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace quillmark::shell {

// Each byte is cast to unsigned char before the test, so a byte above 127 is simply refused.
// Example: "doc/saved:1" passes, while "doc saved" fails on its space.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

namespace {

// Answers through the endpoint's ordered outbox.
class EndpointResponder final : public dispatch::Responder {
 public:
  EndpointResponder(std::shared_ptr<Endpoint> ep, std::string page, AnswerFn deliver)
      : ep_(std::move(ep)), page_(std::move(page)), deliver_(std::move(deliver)) {}
  // A call dropped unanswered (on whatever thread) still releases its reply
  // handle on the main context.
  ~EndpointResponder() override { ep_->release(std::exchange(deliver_, nullptr)); }

 protected:
  // std::exchange empties deliver_, so the reply handle is passed on at most once; after an
  // answer, the destructor hands release an empty function.
  void deliver_value(const json::OrderedJson& value) override {
    ep_->answer(page_, true, value, std::exchange(deliver_, nullptr));
  }
  void deliver_error(std::string message) override {
    ep_->answer(page_, false, std::move(message), std::exchange(deliver_, nullptr));
  }

 private:
  std::shared_ptr<Endpoint> ep_;
  std::string page_;
  AnswerFn deliver_;
};

class EndpointChannel final : public dispatch::Channel {
 public:
  EndpointChannel(std::weak_ptr<Endpoint> ep, std::string page, std::uint64_t id)
      : ep_(std::move(ep)), page_(std::move(page)), id_(id) {}
  // Returns false once the endpoint is destroyed or closed, or no longer holds the calling page,
  // so a worker can tell that nobody is listening any more.
  bool post(const json::OrderedJson& message) override {
    auto ep = ep_.lock();
    if (!ep || ep->closed() || !ep->has_page(page_)) return false;
    ep->post_channel(page_, id_, message);
    return true;
  }

 private:
  std::weak_ptr<Endpoint> ep_;
  std::string page_;
  std::uint64_t id_;
};

// Channel arguments are "__CHANNEL__:<id>", the id a page-chosen number; a
// channel always belongs to the page that made the call.
class EndpointChannels final : public dispatch::ChannelResolver {
 public:
  EndpointChannels(std::weak_ptr<Endpoint> ep, std::string page) : ep_(std::move(ep)), page_(std::move(page)) {}
  Result<std::shared_ptr<dispatch::Channel>> resolve(const json::Json& value) override {
    if (!value.is_string()) return err(std::string(kInvalidChannel));
    const auto& text = value.get_ref<const std::string&>();
    // The text must have at least one character after the prefix: "__CHANNEL__:" on its own is
    // refused.
    if (text.size() <= kChannelPrefix.size() || text.compare(0, kChannelPrefix.size(), kChannelPrefix) != 0) {
      return err(std::string(kInvalidChannel));
    }
    std::uint64_t id = 0;
    const char* first = text.data() + kChannelPrefix.size();
    const char* last = text.data() + text.size();
    // Example: "__CHANNEL__:42" gives id 42. "__CHANNEL__:42a" fails because ptr stops at 'a', and
    // a value past the uint64 range fails through ec.
    auto [ptr, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || ptr != last || *first == '+' || *first == '-') return err(std::string(kInvalidChannel));
    return std::shared_ptr<dispatch::Channel>(std::make_shared<EndpointChannel>(ep_, page_, id));
  }

 private:
  std::weak_ptr<Endpoint> ep_;
  std::string page_;
};

// A linear search over the context's list of shell commands.
bool is_shell_command(std::string_view cmd) {
  return std::find(std::begin(context::kShellCommands), std::end(context::kShellCommands), cmd) !=
         std::end(context::kShellCommands);
}

}  // namespace

// The lambdas copy the shared pointers, so the context and the dispatcher live as long as the gate
// does. known uses binary_search, so acl_commands must be sorted.
CommandGate gate_for(std::shared_ptr<const context::Context> context, std::shared_ptr<dispatch::Dispatcher> dispatcher) {
  CommandGate gate;
  gate.allowed = [context](std::string_view command, std::string_view label, std::string_view origin) {
    return context->allowed(command, label, origin);
  };
  gate.known = [context](std::string_view command) {
    return std::binary_search(context->acl_commands.begin(), context->acl_commands.end(), command);
  };
  gate.dispatch = [dispatcher](dispatch::Call call) { return dispatcher->dispatch(std::move(call)); };
  return gate;
}

Router::Router(CommandGate gate) : gate_(std::move(gate)) {}

void Router::add(const std::shared_ptr<Endpoint>& endpoint) {
  std::lock_guard<std::mutex> g(mutex_);
  endpoints_.push_back(endpoint);
}

void Router::remove(const std::shared_ptr<Endpoint>& endpoint) {
  std::lock_guard<std::mutex> g(mutex_);
  // Entries whose endpoint has already expired are pruned here as well.
  std::erase_if(endpoints_, [&](const std::weak_ptr<Endpoint>& w) {
    auto p = w.lock();
    return !p || p == endpoint;
  });
}

void Router::handle(const std::shared_ptr<Endpoint>& ep, const std::string& origin, std::string_view raw,
                    AnswerFn deliver) {
  // Read in the page's own member order, so that payloads passed on (events)
  // keep it.
  auto parsed = json::parse_strict_ordered(raw);
  // A parse failure, a non-object, or a "page" or "cmd" that is missing, not a string or empty all
  // lead to the error answer below.
  const json::OrderedJson* msg = parsed.ok() ? &parsed.value() : nullptr;
  std::string page, cmd;
  if (msg && msg->is_object()) {
    auto p = msg->find("page");
    auto c = msg->find("cmd");
    if (p != msg->end() && p->is_string()) page = p->get<std::string>();
    if (c != msg->end() && c->is_string()) cmd = c->get<std::string>();
  }
  if (page.empty() || cmd.empty()) {
    // Not a call this bridge makes; answered, but nothing runs.
    ep->answer({}, false, "invalid IPC message", std::move(deliver));
    return;
  }
  ep->adopt_page(page);
  auto responder = std::make_shared<EndpointResponder>(ep, page, std::move(deliver));

  // The check sees the endpoint's label and the exact origin the caller passed. An empty origin,
  // for example, is checked as it stands.
  if (!gate_.allowed(cmd, ep->label(), origin)) {
    // A name the permission list does not know at all is simply unknown.
    if (!is_shell_command(cmd) && !gate_.known(cmd)) {
      responder->reject(fmt::format("Command {} not found", cmd));
    } else {
      g_printerr("[ipc] refused %s from view %s at %s\n", cmd.c_str(), ep->label().c_str(),
                 origin.empty() ? "(no origin)" : origin.c_str());
      responder->reject(fmt::format("Command {} not allowed for this page", cmd));
    }
    return;
  }

  json::OrderedJson args = json::OrderedJson::object();
  // A missing or null "args" becomes an empty object.
  if (auto a = msg->find("args"); a != msg->end() && !a->is_null()) args = *a;

  if (is_shell_command(cmd)) {
    shell_command(ep, page, cmd, args, responder);
    return;
  }

  dispatch::Call call;
  call.name = cmd;
  // Going through dump and parse turns the ordered value into a plain one, so dispatched bodies do
  // not keep the page's member order.
  call.payload = json::Json::parse(args.dump());
  call.view_label = ep->label();
  call.origin = origin;
  call.responder = responder;
  call.channels = std::make_shared<EndpointChannels>(ep, page);
  // A name the dispatcher does not route gets the same answer as an unknown one.
  if (!gate_.dispatch(std::move(call))) responder->reject(fmt::format("Command {} not found", cmd));
}

void Router::shell_command(const std::shared_ptr<Endpoint>& ep, const std::string& page, std::string_view cmd,
                           const json::OrderedJson& args, const std::shared_ptr<dispatch::Responder>& responder) {
  // Yields an empty string when args is not an object, or the key is absent or not a string. A
  // missing "event" therefore fails valid_event_name.
  auto text = [&](const char* key) -> std::string {
    auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A missing "payload" is sent as null.
  auto payload = [&]() -> json::OrderedJson {
    auto it = args.is_object() ? args.find("payload") : args.end();
    return it == args.end() ? json::OrderedJson(nullptr) : *it;
  };
  if (cmd == shell_cmd::kListen || cmd == shell_cmd::kUnlisten || cmd == shell_cmd::kEmit ||
      cmd == shell_cmd::kEmitTo) {
    std::string event = text("event");
    if (!valid_event_name(event)) {
      responder->reject("invalid event name");
      return;
    }
    if (cmd == shell_cmd::kListen) {
      ep->listen(page, event);
    } else if (cmd == shell_cmd::kUnlisten) {
      ep->unlisten(page, event);
    } else if (cmd == shell_cmd::kEmit) {
      emit(event, payload());
    } else {
      std::string target = text("target");
      if (target.empty()) {
        responder->reject("emit_to needs a target view label");
        return;
      }
      emit(event, payload(), target);
    }
    responder->resolve(nullptr);
    return;
  }
  std::string op;
  if (cmd == shell_cmd::kClose) op = "close";
  else if (cmd == shell_cmd::kMinimize) op = "minimize";
  else if (cmd == shell_cmd::kToggleMaximize || cmd == shell_cmd::kInternalToggleMaximize) op = "toggle_maximize";
  else if (cmd == shell_cmd::kStartDragging) op = "start_dragging";
  // A shell command with no window operation behind it is reported as not found.
  if (op.empty()) {
    responder->reject(fmt::format("Command {} not found", cmd));
    return;
  }
  // Only endpoints that were given window operations can run these, so any other page is refused.
  if (!ep->window_ops()) {
    responder->reject("this page has no window");
    return;
  }
  auto status = ep->window_ops()(op);
  if (status) responder->resolve(nullptr);
  else responder->reject(status.error());
}

void Router::emit(const std::string& event, const json::OrderedJson& payload, const std::string& target) {
  // The live endpoints are copied under the lock and posted to after it is released. posting
  // therefore never runs with mutex_ held, and endpoints that have expired are skipped.
  std::vector<std::shared_ptr<Endpoint>> eps;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& w : endpoints_) {
      if (auto p = w.lock()) eps.push_back(std::move(p));
    }
  }
  for (auto& ep : eps) {
    // An empty target reaches every endpoint; otherwise the view label must match it exactly.
    if (!target.empty() && ep->label() != target) continue;
    ep->post_event(event, payload);
  }
}

}  // namespace quillmark::shell
