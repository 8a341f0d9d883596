#pragma once
// What an agent turn and the merchant's controls share while the turn runs:
// the answer to an approval or a question, the one-shot channel that carries
// it, the map of waiting requests, and the queue of steering messages.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::agent {

// allow, deny or answer(text). JSON forms: "allow" | {"allow": null},
// "deny" | {"deny": null}, {"answer": "<text>"}.
struct ApprovalDecision {
  enum class Kind { Allow, Deny, Answer };
  Kind kind = Kind::Deny;
  std::string answer;  // only for Kind::Answer

  static ApprovalDecision allow() { return {Kind::Allow, {}}; }
  static ApprovalDecision deny() { return {Kind::Deny, {}}; }
  static ApprovalDecision with_answer(std::string text) { return {Kind::Answer, std::move(text)}; }
  bool operator==(const ApprovalDecision&) const = default;

  // Reads one of the JSON forms above; any other form is an error in the
  // style of protocol/json_errors.hpp (e.g. "unknown variant `x`, expected
  // one of `allow`, `deny`, `answer`").
  static Result<ApprovalDecision> from_json(const json::Json& v);
  json::Json to_json() const;
};

// A one-shot channel of ApprovalDecision: the sending half sits in
// PendingApprovals, the receiving half with the waiting turn. Dropping the
// sender without sending closes the channel.
class ApprovalReceiver;
class ApprovalSender {
 public:
  ApprovalSender(ApprovalSender&&) noexcept = default;
  ApprovalSender& operator=(ApprovalSender&&) noexcept;
  ~ApprovalSender();
  // Delivers the decision. Fails (giving the decision back) when the receiver
  // is gone.
  Result<void, ApprovalDecision> send(ApprovalDecision d) &&;

 private:
  friend std::pair<ApprovalSender, ApprovalReceiver> approval_channel();
  struct Shared;
  explicit ApprovalSender(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  void close();
  std::shared_ptr<Shared> s_;
  friend class ApprovalReceiver;
};

class ApprovalReceiver {
 public:
  ApprovalReceiver(ApprovalReceiver&&) noexcept = default;
  ApprovalReceiver& operator=(ApprovalReceiver&&) noexcept;
  ~ApprovalReceiver();
  // Waits for the decision; none when the sender was dropped without one.
  std::optional<ApprovalDecision> wait();
  // As wait(), but gives up at the deadline (then `timed_out` is set).
  std::optional<ApprovalDecision> wait_until(std::chrono::steady_clock::time_point deadline,
                                             bool* timed_out = nullptr);

 private:
  friend std::pair<ApprovalSender, ApprovalReceiver> approval_channel();
  explicit ApprovalReceiver(std::shared_ptr<ApprovalSender::Shared> s) : s_(std::move(s)) {}
  void close();
  std::shared_ptr<ApprovalSender::Shared> s_;
};

std::pair<ApprovalSender, ApprovalReceiver> approval_channel();

// Request id -> the sending half of a waiting approval or question, with the
// project whose turn waits on it, under one lock held for one map operation at
// a time. Empty at start.
class PendingApprovals {
 public:
  static constexpr const char* kStateName = "agent::PendingApprovals";

  // An entry already under `request_id` is replaced (its channel closed). An
  // empty `project_id` belongs to no project in particular.
  void insert(std::string request_id, ApprovalSender sender, std::string project_id = {});
  // Removes and returns the entry of `request_id`, if any.
  std::optional<ApprovalSender> take(const std::string& request_id);
  // Removes the entries of `project_id` and those of no project (closing
  // their channels); other projects' turns keep waiting.
  void clear_project(const std::string& project_id);
  // Removes every entry (closing every channel).
  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    ApprovalSender sender;
    std::string project_id;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> map_;
};

// The merchant's messages for a running turn, oldest first, under their own
// lock. The turn closes the queue when it takes the messages for the last
// time; a closed queue refuses every later message.
class SteeringQueue {
 public:
  // Appends the text; false (and the text dropped) once the queue is closed.
  bool push(std::string text);
  // Takes and empties the whole list.
  std::vector<std::string> take_all();
  // Takes the whole list and closes the queue, in one hold of the lock so that
  // no message falls between the two. With `unless_any`, a queue that holds
  // messages stays open (its taker reads them and goes on): only an empty one
  // closes.
  std::vector<std::string> take_and_close(bool unless_any);
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  bool closed_ = false;
};

// A turn's interrupt flag, shared between the turn and agent_interrupt.
using InterruptFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace quillmark::agent
