#pragma once
// A host::Host for engine tests, in the process: queued model replies (a step,
// an error sentence, or a hold that ends only when the request is cancelled),
// queued decisions, steering and interruption driven by the test (also when
// the n-th model request starts), a scripted preview, platform requests
// answered by path, a store domain and a real PendingApprovals. Every request
// is recorded. An operation added to host::Host is added here in the same change.
//
//   quillmark::fakes::FakeHost host;
//   host.queue_chat(FakeHost::ChatReply::assistant("Done."));
//   host.interrupt_at_request(2);
//   ... run a turn with &host and host.interrupt_flag ...
//   EXPECT_EQ(host.chat_bodies().size(), 2u);
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/approvals.hpp"
#include "protocol/host.hpp"

namespace quillmark::fakes {

class FakeHost : public host::Host {
 public:
  // The reply of one model request.
  struct ChatReply {
    enum class Kind { Step, Error, Hold };
    Kind kind = Kind::Step;
    host::AiStep step;
    std::string error;

    static ChatReply of(host::AiStep step) { return ChatReply{Kind::Step, std::move(step), {}}; }
    // An assistant message with this text and no tool calls.
    static ChatReply assistant(std::string text) {
      host::AiStep step;
      step.message = json::Json{{"role", "assistant"}, {"content", std::move(text)}};
      step.finish_reason = "stop";
      return of(std::move(step));
    }
    // An assistant message calling tools: each call {"id", "name", "arguments" (a JSON value)}.
    static ChatReply tool_calls(const std::vector<json::Json>& calls, std::string text = {}) {
      json::Json list = json::Json::array();
      for (const json::Json& c : calls)
        list.push_back({{"id", c.at("id")},
                        {"type", "function"},
                        {"function", {{"name", c.at("name")}, {"arguments", c.at("arguments").dump()}}}});
      host::AiStep step;
      step.message = json::Json{{"role", "assistant"}, {"content", std::move(text)}, {"tool_calls", std::move(list)}};
      step.finish_reason = "tool_calls";
      return of(std::move(step));
    }
    static ChatReply failure(std::string sentence) { return ChatReply{Kind::Error, {}, std::move(sentence)}; }
    // Runs until the request is cancelled (an interrupt); never gives a result.
    static ChatReply hold() { return ChatReply{Kind::Hold, {}, {}}; }
  };

  // The turn's interrupt flag; the turn is given this one.
  agent::InterruptFlag interrupt_flag = std::make_shared<std::atomic<bool>>(false);

  // ---- Model requests ----
  void queue_chat(ChatReply reply) {
    std::lock_guard l(mutex_);
    chats_.push_back(std::move(reply));
  }
  // The bodies of the model requests made so far, oldest first.
  std::vector<json::Json> chat_bodies() const {
    std::lock_guard l(mutex_);
    return chat_bodies_;
  }
  // How many held requests were cancelled.
  std::size_t cancelled_holds() const { return cancelled_holds_->load(); }

  // ---- Decisions ----
  void queue_decide(Result<json::Json> reply) {
    std::lock_guard l(mutex_);
    decides_.push_back(std::move(reply));
  }
  // {"state", "questions"} of each decision asked, oldest first.
  std::vector<json::Json> decide_calls() const {
    std::lock_guard l(mutex_);
    return decide_calls_;
  }

  // ---- The merchant, driven by the test ----
  // Queues a message as agent_steer does: false once the turn has closed its
  // queue (the message is refused and kept in refused_steering()).
  bool steer(std::string text) {
    std::lock_guard l(mutex_);
    return push_steering(std::move(text));
  }
  // The messages refused because the queue was closed, oldest first.
  std::vector<std::string> refused_steering() const {
    std::lock_guard l(mutex_);
    return refused_steering_;
  }
  // Queued for the turn when its n-th model request (from 1) starts.
  void steer_at_request(std::size_t n, std::string text) {
    std::lock_guard l(mutex_);
    steer_at_[n].push_back(std::move(text));
  }
  void interrupt() { interrupt_flag->store(true); }
  // Set when the n-th model request (from 1) starts.
  void interrupt_at_request(std::size_t n) {
    std::lock_guard l(mutex_);
    interrupt_at_ = n;
  }

  // ---- Preview (the replies are set before the turn runs) ----
  std::atomic<bool> preview_is_open{false};
  std::optional<host::PageLook> look_reply;      // what look() answers
  std::optional<json::Json> fingerprint_reply;  // what fingerprint() answers
  std::optional<std::string> section_shot_reply;
  Result<std::string> snapshot_reply = err("the preview is closed");
  // The page shown: none when closed; a successful navigate() moves it there.
  std::optional<std::string> current_page;
  Status navigate_reply;
  // The snapshot widths asked for, oldest first.
  std::vector<double> snapshot_widths() const {
    std::lock_guard l(mutex_);
    return snapshot_widths_;
  }
  // Paths navigated to, looked at (none: the page shown) and shot targets, oldest first.
  std::vector<std::string> navigated() const {
    std::lock_guard l(mutex_);
    return navigated_;
  }
  std::vector<std::optional<std::string>> looked() const {
    std::lock_guard l(mutex_);
    return looked_;
  }
  std::vector<preview::ShotTarget> shot_targets() const {
    std::lock_guard l(mutex_);
    return shot_targets_;
  }
  // The `wait` of every fingerprint asked for, oldest first.
  std::vector<bool> fingerprint_waits() const {
    std::lock_guard l(mutex_);
    return fingerprint_waits_;
  }

  // ---- Platform requests ----
  // The answer of every send_json to `path`; a path without one answers an error.
  void answer_json(std::string path, Result<json::Json> reply) {
    std::lock_guard l(mutex_);
    json_answers_.insert_or_assign(std::move(path), std::move(reply));
  }
  // {"path", "body"} of each request, oldest first.
  std::vector<json::Json> sent_json() const {
    std::lock_guard l(mutex_);
    return sent_json_;
  }

  std::optional<std::string> store;  // the project's store domain; set before the turn runs
  std::optional<std::string> dev_origin;  // the project's development server; set before the turn runs
  agent::PendingApprovals approvals;

  // ---- host::Host ----
  std::unique_ptr<host::ChatCall> start_chat(json::Json request) override {
    std::unique_lock l(mutex_);
    request["stream"] = true;
    chat_bodies_.push_back(std::move(request));
    std::size_t n = chat_bodies_.size();
    if (auto it = steer_at_.find(n); it != steer_at_.end()) {
      for (auto& text : it->second) push_steering(std::move(text));
      steer_at_.erase(it);
    }
    if (interrupt_at_ == n) interrupt_flag->store(true);
    ChatReply reply = ChatReply::failure("FakeHost: no model reply queued for request " + std::to_string(n));
    if (!chats_.empty()) {
      reply = std::move(chats_.front());
      chats_.pop_front();
    }
    return std::make_unique<Call>(std::move(reply), cancelled_holds_);
  }

  Result<json::Json> decide(const json::Json& state, const json::Json& questions) override {
    std::lock_guard l(mutex_);
    decide_calls_.push_back({{"state", state}, {"questions", questions}});
    if (decides_.empty()) return err("FakeHost: no decision queued");
    Result<json::Json> reply = std::move(decides_.front());
    decides_.pop_front();
    return reply;
  }

  std::vector<std::string> take_steering() override {
    std::lock_guard l(mutex_);
    std::vector<std::string> out(std::make_move_iterator(steering_.begin()), std::make_move_iterator(steering_.end()));
    steering_.clear();
    return out;
  }

  std::vector<std::string> close_steering(bool unless_any) override {
    std::lock_guard l(mutex_);
    std::vector<std::string> out(std::make_move_iterator(steering_.begin()), std::make_move_iterator(steering_.end()));
    steering_.clear();
    if (!unless_any || out.empty()) steering_closed_ = true;
    return out;
  }

  bool interrupted() const override { return interrupt_flag->load(); }

  std::optional<host::PageLook> look(const std::optional<std::string>& path) override {
    std::lock_guard l(mutex_);
    looked_.push_back(path);
    return look_reply;
  }
  bool preview_open() override { return preview_is_open.load(); }
  std::optional<json::Json> fingerprint(bool wait) override {
    std::lock_guard l(mutex_);
    fingerprint_waits_.push_back(wait);
    return fingerprint_reply;
  }
  std::optional<std::string> section_shot(const preview::ShotTarget& target) override {
    std::lock_guard l(mutex_);
    shot_targets_.push_back(target);
    return section_shot_reply;
  }
  std::optional<std::string> preview_current_url() override {
    std::lock_guard l(mutex_);
    return current_page;
  }
  Status navigate(const std::string& path) override {
    std::lock_guard l(mutex_);
    navigated_.push_back(path);
    if (navigate_reply) current_page = path;
    return navigate_reply;
  }
  Result<std::string> snapshot(double width) override {
    std::lock_guard l(mutex_);
    snapshot_widths_.push_back(width);
    return snapshot_reply;
  }

  Result<json::Json> send_json(std::string_view path, const json::Json& body) override {
    std::lock_guard l(mutex_);
    sent_json_.push_back({{"path", path}, {"body", body}});
    auto it = json_answers_.find(std::string(path));
    if (it == json_answers_.end()) return err("FakeHost: no answer for " + std::string(path));
    return it->second;
  }

  void emit_event(std::string_view event, const json::OrderedJson& payload) override {
    std::lock_guard l(mutex_);
    emitted_.push_back({std::string(event), payload});
  }
  // The application events sent so far, oldest first.
  std::vector<std::pair<std::string, json::OrderedJson>> emitted() const {
    std::lock_guard l(mutex_);
    return emitted_;
  }

  std::optional<std::string> store_domain() const override { return store; }
  std::optional<std::string> dev_server_origin() const override { return dev_origin; }
  agent::PendingApprovals& pending_approvals() override { return approvals; }

 private:
  // Under mutex_.
  bool push_steering(std::string text) {
    if (steering_closed_) {
      refused_steering_.push_back(std::move(text));
      return false;
    }
    steering_.push_back(std::move(text));
    return true;
  }

  std::vector<std::pair<std::string, json::OrderedJson>> emitted_;

  class Call : public host::ChatCall {
   public:
    Call(ChatReply reply, std::shared_ptr<std::atomic<std::size_t>> cancelled_holds)
        : reply_(std::move(reply)), cancelled_holds_(std::move(cancelled_holds)) {}
    std::optional<Result<host::AiStep>> wait_for(std::chrono::milliseconds timeout) override {
      std::unique_lock l(mutex_);
      if (cancelled_) return std::nullopt;
      switch (reply_.kind) {
        case ChatReply::Kind::Step: return Result<host::AiStep>(reply_.step);
        case ChatReply::Kind::Error: return Result<host::AiStep>(err(reply_.error));
        case ChatReply::Kind::Hold: break;
      }
      cv_.wait_for(l, timeout, [&] { return cancelled_; });
      return std::nullopt;
    }
    void cancel() override {
      {
        std::lock_guard l(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        if (reply_.kind == ChatReply::Kind::Hold) ++*cancelled_holds_;
      }
      cv_.notify_all();
    }

   private:
    ChatReply reply_;
    std::shared_ptr<std::atomic<std::size_t>> cancelled_holds_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
  };

  mutable std::mutex mutex_;
  std::deque<ChatReply> chats_;
  std::vector<json::Json> chat_bodies_;
  std::shared_ptr<std::atomic<std::size_t>> cancelled_holds_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::deque<Result<json::Json>> decides_;
  std::vector<json::Json> decide_calls_;
  std::vector<std::string> steering_;
  std::vector<std::string> refused_steering_;
  bool steering_closed_ = false;
  std::map<std::size_t, std::vector<std::string>> steer_at_;
  std::size_t interrupt_at_ = 0;
  std::vector<std::string> navigated_;
  std::vector<double> snapshot_widths_;
  std::vector<std::optional<std::string>> looked_;
  std::vector<preview::ShotTarget> shot_targets_;
  std::vector<bool> fingerprint_waits_;
  std::map<std::string, Result<json::Json>> json_answers_;
  std::vector<json::Json> sent_json_;
};

}  // namespace quillmark::fakes
