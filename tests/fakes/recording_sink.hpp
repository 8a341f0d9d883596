#pragma once
// A turn::EventSink for engine tests: keeps every event in order and answers
// the approval and question events the way agent_approve does, from a thread
// of its own: it takes the request's entry out of PendingApprovals and sends
// the decision through it. Decisions come from queues the test fills; an event
// with nothing queued (and no default) is left waiting, as a merchant who does
// not answer.
//
//   quillmark::fakes::RecordingSink events(host.approvals);
//   events.queue_approval(agent::ApprovalDecision::deny());
//   events.default_answer = agent::ApprovalDecision::with_answer("Bold");
//   state.sink = events.sink();
//   ... run the turn ...
//   EXPECT_EQ(events.types(), (std::vector<std::string>{"tool_use", "approval", ...}));
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "protocol/approvals.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::fakes {

class RecordingSink {
 public:
  explicit RecordingSink(agent::PendingApprovals& approvals) : approvals_(approvals) {}
  ~RecordingSink() { join(); }
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  // The sink to give the turn; it must not outlive this object.
  turn::EventSink sink() {
    return [this](const turn::TurnEvent& event) { record(event); };
  }

  // The decisions of the next approval and question events, in order.
  void queue_approval(agent::ApprovalDecision decision) {
    std::lock_guard l(mutex_);
    approvals_queued_.push_back(std::move(decision));
  }
  void queue_answer(agent::ApprovalDecision decision) {
    std::lock_guard l(mutex_);
    answers_queued_.push_back(std::move(decision));
  }
  // What an approval or a question gets when its queue is empty; none leaves it waiting.
  std::optional<agent::ApprovalDecision> default_approval = agent::ApprovalDecision::allow();
  std::optional<agent::ApprovalDecision> default_answer;

  // The events so far, oldest first.
  std::vector<turn::TurnEvent> events() const {
    std::lock_guard l(mutex_);
    return events_;
  }
  // Each event as the interface receives it (compact JSON).
  std::vector<std::string> texts() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.to_text());
    return out;
  }
  std::vector<std::string> types() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.emplace_back(e.type());
    return out;
  }
  // What each answer sent came to, in the order of the events answered: success, or
  // agent_approve's refusal ("This request was already answered.", "The agent
  // stopped before this was answered.").
  std::vector<Status> answered() {
    join();
    std::lock_guard l(mutex_);
    return answered_;
  }
  // Waits until `n` events have arrived (a safety bound, never a time limit under test).
  bool wait_for_events(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, bound, [&] { return events_.size() >= n; });
  }

 private:
  void record(const turn::TurnEvent& event) {
    std::optional<agent::ApprovalDecision> decision;
    std::string request_id;
    {
      std::lock_guard l(mutex_);
      events_.push_back(event);
      if (const auto* a = event.get_if<turn::TurnEvent::Approval>()) {
        request_id = a->request_id;
        decision = take(approvals_queued_, default_approval);
      } else if (const auto* q = event.get_if<turn::TurnEvent::Question>()) {
        request_id = q->request_id;
        decision = take(answers_queued_, default_answer);
      }
      if (decision) {
        // Each answer has its slot in event order, whichever worker finishes first.
        const std::size_t slot = answered_.size();
        answered_.emplace_back();
        workers_.emplace_back(
            [this, slot, request_id, d = *decision]() mutable { answer(slot, request_id, std::move(d)); });
      }
    }
    cv_.notify_all();
  }

  static std::optional<agent::ApprovalDecision> take(std::deque<agent::ApprovalDecision>& queue,
                                                     const std::optional<agent::ApprovalDecision>& fallback) {
    if (queue.empty()) return fallback;
    agent::ApprovalDecision d = std::move(queue.front());
    queue.pop_front();
    return d;
  }

  // As agent_approve: the entry is taken out first, so a request is answered at most once.
  void answer(std::size_t slot, const std::string& request_id, agent::ApprovalDecision decision) {
    Status outcome;
    if (auto sender = approvals_.take(request_id)) {
      if (!std::move(*sender).send(std::move(decision))) outcome = err("The agent stopped before this was answered.");
    } else {
      outcome = err("This request was already answered.");
    }
    std::lock_guard l(mutex_);
    answered_[slot] = std::move(outcome);
  }

  void join() {
    std::vector<std::thread> workers;
    {
      std::lock_guard l(mutex_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
  }

  agent::PendingApprovals& approvals_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<turn::TurnEvent> events_;
  std::deque<agent::ApprovalDecision> approvals_queued_, answers_queued_;
  std::vector<std::thread> workers_;
  std::vector<Status> answered_;
};

}  // namespace quillmark::fakes
