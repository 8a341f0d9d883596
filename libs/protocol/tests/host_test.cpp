/*
 * Tests Host::chat's waiting loop, using a scripted call that yields its step after a set number
 * of waits and a host whose interrupt flag turns true from a chosen read. chat reads the flag
 * before starting the call and before every wait. It returns the step once the call yields one;
 * once the flag is set, it cancels the call and returns none.
 */
#include "protocol/host.hpp"

#include <gtest/gtest.h>

#include "protocol/approvals.hpp"

namespace quillmark::host {
namespace {

// A call whose result is handed out after a number of waits.
class ScriptedCall : public ChatCall {
 public:
  ScriptedCall(int waits, bool* cancelled) : waits_(waits), cancelled_(cancelled) {}
  std::optional<Result<AiStep>> wait_for(std::chrono::milliseconds) override {
    // The decrement comes first, so with waits 3 the first two waits return none and the third
    // returns the step. After cancel, every wait returns none.
    if (*cancelled_ || --waits_ > 0) return std::nullopt;
    AiStep step;
    step.message = "answer";
    return Result<AiStep>(step);
  }
  void cancel() override { *cancelled_ = true; }

 private:
  int waits_;
  bool* cancelled_;
};

class ScriptedHost : public Host {
 public:
  int waits = 3;
  int interrupt_after = -1;  // the flag reads true from this read on (-1: never)
  int reads = 0;
  int started = 0;
  bool cancelled = false;

  std::unique_ptr<ChatCall> start_chat(json::Json) override {
    ++started;
    return std::make_unique<ScriptedCall>(waits, &cancelled);
  }
  bool interrupted() const override {
    // The read count is kept in a const method through const_cast so the test can see how often
    // chat read the flag.
    int n = const_cast<ScriptedHost*>(this)->reads++;
    return interrupt_after >= 0 && n >= interrupt_after;
  }
  Result<json::Json> decide(const json::Json&, const json::Json&) override { return json::Json(); }
  std::vector<std::string> take_steering() override { return {}; }
  std::vector<std::string> close_steering(bool) override { return {}; }
  std::optional<PageLook> look(const std::optional<std::string>&) override { return std::nullopt; }
  bool preview_open() override { return false; }
  std::optional<json::Json> fingerprint(bool) override { return std::nullopt; }
  std::optional<std::string> section_shot(const preview::ShotTarget&) override { return std::nullopt; }
  std::optional<std::string> preview_current_url() override { return std::nullopt; }
  Status navigate(const std::string&) override { return {}; }
  Result<std::string> snapshot(double) override { return std::string(); }
  Result<json::Json> send_json(std::string_view, const json::Json&) override { return json::Json(); }
  void emit_event(std::string_view, const json::OrderedJson&) override {}
  std::optional<std::string> store_domain() const override { return std::nullopt; }
  std::optional<std::string> dev_server_origin() const override { return std::nullopt; }
  agent::PendingApprovals& pending_approvals() override { return approvals; }
  agent::PendingApprovals approvals;
};

TEST(HostChatTest, WaitsInStepsAndStopsWhenTheFlagIsSet) {
  ScriptedHost done;
  auto r = done.chat(json::Json::object(), std::chrono::milliseconds(1));
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ((*r)->message, "answer");
  // One read before the start plus one before each of the three waits makes 4.
  EXPECT_EQ(done.reads, 4) << "the flag is read before the start and before every wait";
  EXPECT_FALSE(done.cancelled);

  ScriptedHost stopped;
  stopped.waits = 100;
  // Read 0 comes before the start and reads 1 and 2 before waits; read 3 finds the flag set, so
  // the call is cancelled after exactly one start.
  stopped.interrupt_after = 3;
  EXPECT_FALSE(stopped.chat(json::Json::object(), std::chrono::milliseconds(1)));
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_EQ(stopped.started, 1);

  ScriptedHost already;
  // The flag is true from the first read, so no call is ever started.
  already.interrupt_after = 0;
  EXPECT_FALSE(already.chat(json::Json::object()));
  EXPECT_EQ(already.started, 0) << "no request once the turn is interrupted";
}

}  // namespace
}  // namespace quillmark::host
