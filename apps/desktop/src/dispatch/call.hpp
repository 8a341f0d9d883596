#pragma once
// What the shell hands the dispatcher for one command call from a page, and
// how the answer and channel messages travel back.
//
// Ordering: every channel message a command posts before it answers must reach
// the page before the answer. The shell gets this by sending both through one
// ordered outlet per web view: its Responder and its Channel objects for a view
// enqueue onto the same FIFO, and the dispatcher only answers after the body
// has returned, i.e. after every post the body made.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::dispatch {

// Answers one call, at most once, from any thread. The first resolve or reject
// wins; later ones are ignored and return false.
class Responder {
 public:
  virtual ~Responder() = default;
  bool resolve(const json::OrderedJson& value);
  bool reject(std::string message);
  bool answered() const { return answered_.load(std::memory_order_acquire); }

 protected:
  // Called exactly once, with the value or with the rejection text.
  virtual void deliver_value(const json::OrderedJson& value) = 0;
  virtual void deliver_error(std::string message) = 0;

 private:
  bool claim();
  std::atomic<bool> answered_{false};
};

// A Responder over two functions (tests, simple shells).
class FunctionResponder final : public Responder {
 public:
  FunctionResponder(std::function<void(const json::OrderedJson&)> on_value,
                    std::function<void(std::string)> on_error)
      : on_value_(std::move(on_value)), on_error_(std::move(on_error)) {}

 protected:
  void deliver_value(const json::OrderedJson& v) override { on_value_(v); }
  void deliver_error(std::string m) override { on_error_(std::move(m)); }

 private:
  std::function<void(const json::OrderedJson&)> on_value_;
  std::function<void(std::string)> on_error_;
};

// A channel created by the page and passed as an argument (`onEvent`). The
// command posts JSON messages on it while it runs. post() is thread-safe and
// returns false when the message can no longer be delivered (page gone).
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool post(const json::OrderedJson& message) = 0;
};

// Turns a channel argument's JSON value into the calling page's channel.
// Supplied by the shell per call. A value that is not a channel of the calling
// page gives the shell's invalid-channel message as the error.
class ChannelResolver {
 public:
  virtual ~ChannelResolver() = default;
  virtual Result<std::shared_ptr<Channel>> resolve(const json::Json& value) = 0;
};

// A raw byte payload in place of the argument object (no command accepts one).
struct RawBytes {
  std::string bytes;
};
using Payload = std::variant<json::Json, RawBytes>;

struct Call {
  std::string name;                        // the command name, matched byte for byte
  Payload payload = json::Json::object();  // the argument object
  std::string view_label;                  // "main" or "preview"
  std::string origin;                      // URL (or origin) of the calling page
  std::shared_ptr<Responder> responder;    // never null
  std::shared_ptr<ChannelResolver> channels;  // null: no channel argument is valid
};

}  // namespace quillmark::dispatch
