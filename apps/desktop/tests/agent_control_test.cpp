// agent_steer, agent_approve and agent_interrupt through the dispatcher, over
// the shared state a running turn would use.
#include <future>
#include <thread>

#include "base/text.hpp"
#include "commands/agent/agent_control.hpp"
#include "commands/agent/state.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using json::Json;
using quillmark::agent::ApprovalDecision;

namespace {

// Drives the agent control commands against the shared state objects directly, so no real turn or
// model is involved.
class AgentControl : public CommandTest {
 protected:
  commands::agent::AiSessions& sessions() { return state->get<commands::agent::AiSessions>(); }
  quillmark::agent::PendingApprovals& approvals() { return state->get<quillmark::agent::PendingApprovals>(); }

  // What agent_send does before a turn: a fresh flag and queue for the project.
  struct Turn {
    quillmark::agent::InterruptFlag flag;
    std::shared_ptr<quillmark::agent::SteeringQueue> queue;
  };
  // Fresh flag (false) and queue replace any earlier entries for the project, and the project is
  // marked running. The handles are returned so the test can watch what the commands do to them.
  Turn start_turn(const std::string& project) {
    Turn t{std::make_shared<std::atomic<bool>>(false), std::make_shared<quillmark::agent::SteeringQueue>()};
    sessions().interrupt_flags.with([&](auto& m) { m[project] = t.flag; });
    sessions().steering_queues.with([&](auto& m) { m[project] = t.queue; });
    state->get<commands::agent::RunningTurns>().projects.with([&](auto& s) { s.insert(project); });
    return t;
  }
  // What the turn does to ask: the sender into the map, the receiver kept.
  quillmark::agent::ApprovalReceiver ask(const std::string& request_id, const std::string& project = {}) {
    // The sender goes into PendingApprovals keyed by request_id and tagged with the project, or an
    // empty project by default. The caller keeps the receiver, and dropping it stands for a turn
    // that stopped waiting.
    auto [sender, receiver] = quillmark::agent::approval_channel();
    approvals().insert(request_id, std::move(sender), project);
    return std::move(receiver);
  }
};

}  // namespace

TEST_F(AgentControl, SteerCases) {
  // Three spaces plus 5000 two-byte characters. After the trim and the 4000-character cut, 8000
  // bytes remain, which is what the check on queued[1] expects.
  const std::string long_text = std::string(3, ' ') + [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "\xC3\xA9";  // "é": characters, not bytes, are counted
    return s;
  }();
  // No turn running: false whatever the text.
  EXPECT_EQ(call("agent_steer", {{"projectId", "shop"}, {"text", "make it blue"}}).value, false);

  Turn turn = start_turn("shop");
  struct Case {
    std::string text;
    bool queued;
  };
  // Empty and white-space-only text is refused. Everything else is queued trimmed, and the long
  // text is also cut.
  const Case cases[] = {
      {"", false},
      {" \n\t\u3000 ", false},  // Unicode white space only
      {"  make it blue  ", true},
      {long_text, true},
      {"x", true},
  };
  for (const auto& c : cases) {
    Answer a = call("agent_steer", {{"projectId", "shop"}, {"text", c.text}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, c.queued) << c.text.substr(0, 20);
  }
  // take_all drains the queue: three messages, in the order they were sent.
  auto queued = turn.queue->take_all();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0], "make it blue");
  EXPECT_EQ(text::char_count(queued[1]), 4000u);
  EXPECT_EQ(queued[1], long_text.substr(3, 8000));
  EXPECT_EQ(queued[2], "x");
  // A project with no turn gets false, and nothing lands in shop's queue either.
  EXPECT_EQ(call("agent_steer", {{"projectId", "other"}, {"text", "hello"}}).value, false);
  EXPECT_TRUE(turn.queue->take_all().empty());

  // The cut comes after the trim and is not trimmed again.
  std::string spaced = "  " + std::string(3999, 'a') + " " + "tail";
  EXPECT_EQ(call("agent_steer", {{"projectId", "shop"}, {"text", spaced}}).value, true);
  EXPECT_EQ(turn.queue->take_all().at(0), std::string(3999, 'a') + " ");

  // Once the turn has taken its messages for the last time, a message is refused.
  EXPECT_TRUE(turn.queue->take_and_close(false).empty());
  EXPECT_EQ(call("agent_steer", {{"projectId", "shop"}, {"text", "too late"}}).value, false);
  EXPECT_TRUE(turn.queue->take_all().empty());
}

TEST_F(AgentControl, ApproveOnceThenAlreadyAnswered) {
  auto receiver = ask("ai-1");
  // The first answer is delivered and its entry removed. After that, both a repeat answer and an
  // id that was never asked get the same "already answered" error.
  Answer first = call("agent_approve", {{"requestId", "ai-1"}, {"decision", "allow"}});
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.value.is_null());
  EXPECT_EQ(receiver.wait(), ApprovalDecision::allow());
  EXPECT_EQ(call("agent_approve", {{"requestId", "ai-1"}, {"decision", "deny"}}).error,
            "This request was already answered.");
  EXPECT_EQ(call("agent_approve", {{"requestId", "ai-never"}, {"decision", "allow"}}).error,
            "This request was already answered.");

  auto question = ask("ai-2");
  // Three decision forms are accepted: the string "allow", an object with an answer string, and an
  // object whose only key is deny.
  ASSERT_TRUE(call("agent_approve", {{"requestId", "ai-2"}, {"decision", {{"answer", "Blue"}}}}).ok);
  EXPECT_EQ(question.wait(), ApprovalDecision::with_answer("Blue"));
  auto denied = ask("ai-3");
  ASSERT_TRUE(call("agent_approve", {{"requestId", "ai-3"}, {"decision", {{"deny", nullptr}}}}).ok);
  EXPECT_EQ(denied.wait(), ApprovalDecision::deny());
}

TEST_F(AgentControl, ApproveAfterTheTurnStoppedWaiting) {
  { auto gone = ask("ai-gone"); }  // the turn ended without waiting for its answer
  EXPECT_EQ(call("agent_approve", {{"requestId", "ai-gone"}, {"decision", "allow"}}).error,
            "The agent stopped before this was answered.");
  EXPECT_EQ(approvals().size(), 0u);
  EXPECT_EQ(call("agent_approve", {{"requestId", "ai-gone"}, {"decision", "allow"}}).error,
            "This request was already answered.");
}

TEST_F(AgentControl, ABadDecisionIsRefusedAndTheRequestStaysPending) {
  auto receiver = ask("ai-1");
  // Each of these is refused with the argument-error prefix: a bare word other than allow, a
  // number, an array, an object with two keys, an answer that isn't a string, and an empty object.
  // None of them consumes the request, which a valid answer afterwards still reaches.
  for (const Json& bad : {Json("answer"), Json(1), Json("maybe"), Json::array({"allow"}),
                          Json{{"allow", nullptr}, {"deny", nullptr}}, Json{{"answer", 5}}, Json::object()}) {
    Answer a = call("agent_approve", {{"requestId", "ai-1"}, {"decision", bad}});
    EXPECT_FALSE(a.ok) << bad.dump();
    EXPECT_EQ(a.error.rfind("invalid args `decision` for command `agent_approve`: ", 0), 0u) << a.error;
  }
  EXPECT_EQ(approvals().size(), 1u);
  ASSERT_TRUE(call("agent_approve", {{"requestId", "ai-1"}, {"decision", {{"allow", nullptr}}}}).ok);
  EXPECT_EQ(receiver.wait(), ApprovalDecision::allow());
}

// An interrupt acts on one project: it closes that project's pending questions and sets that
// project's flag. Another project's question and flag are left alone.
TEST_F(AgentControl, InterruptEndsOnlyItsProjectsWaitsAndFlagsOnlyItsProject) {
  Turn first = start_turn("first");
  Turn second = start_turn("second");
  auto r1 = ask("ai-first", "first");
  auto r2 = ask("ai-second", "second");
  // Both turns wait on their own threads.
  auto w1 = std::async(std::launch::async, [&] { return r1.wait(); });
  auto w2 = std::async(std::launch::async, [&] { return r2.wait(); });

  Answer a = call("agent_interrupt", {{"projectId", "first"}});
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  // A closed channel wakes its receiver with no value, which reads as declined.
  EXPECT_FALSE(w1.get().has_value());  // closed: declined
  EXPECT_TRUE(first.flag->load());
  EXPECT_FALSE(second.flag->load());  // the other turn goes on
  // and its question still waits for the merchant's own answer.
  EXPECT_EQ(approvals().size(), 1u);
  EXPECT_EQ(call("agent_approve", {{"requestId", "ai-first"}, {"decision", "allow"}}).error,
            "This request was already answered.");
  ASSERT_TRUE(call("agent_approve", {{"requestId", "ai-second"}, {"decision", {{"answer", "Bold"}}}}).ok);
  EXPECT_EQ(w2.get(), ApprovalDecision::with_answer("Bold"));

  // The second project's own interrupt closes its next question.
  auto r3 = ask("ai-second-2", "second");
  ASSERT_TRUE(call("agent_interrupt", {{"projectId", "second"}}).ok);
  EXPECT_FALSE(r3.wait().has_value());
  EXPECT_EQ(approvals().size(), 0u);
}

TEST_F(AgentControl, InterruptWithoutARunningTurnStillEmptiesTheApprovals) {
  // This question was asked with an empty project, yet the interrupt for "idle", which has no
  // turn, closes it. The running turn's flag stays false, and no flag entry is created for "idle".
  auto r = ask("ai-1");
  Turn other = start_turn("other");
  ASSERT_TRUE(call("agent_interrupt", {{"projectId", "idle"}}).ok);
  EXPECT_EQ(approvals().size(), 0u);
  EXPECT_FALSE(r.wait().has_value());
  EXPECT_FALSE(other.flag->load());
  sessions().interrupt_flags.with([](auto& m) { EXPECT_EQ(m.count("idle"), 0u); });
}

// ensure_idle refuses only a project listed in RunningTurns, and other projects pass.
TEST_F(AgentControl, EnsureIdleWhileAnyTurnOfTheProjectRuns) {
  auto& running = state->get<commands::agent::RunningTurns>();
  EXPECT_TRUE(commands::agent::ensure_idle(running, "shop").ok());
  start_turn("shop");
  EXPECT_EQ(commands::agent::ensure_idle(running, "shop").error(), "Wait for the agent to finish this turn.");
  EXPECT_TRUE(commands::agent::ensure_idle(running, "other").ok());
}

TEST(ApprovalChannel, ReceiverGoneIsToldApartFromSenderGone) {
  {
    // Receiver dropped first: send fails and hands the decision back in the error.
    auto [sender, receiver] = quillmark::agent::approval_channel();
    { auto dropped = std::move(receiver); }
    auto sent = std::move(sender).send(ApprovalDecision::allow());
    ASSERT_FALSE(sent.ok());  // receiver gone: the sender learns it and gets its decision back
    EXPECT_EQ(sent.error(), ApprovalDecision::allow());
  }
  {
    // Sender dropped first: wait returns at once with no value.
    auto [sender, receiver] = quillmark::agent::approval_channel();
    { auto dropped = std::move(sender); }
    EXPECT_FALSE(receiver.wait().has_value());  // sender gone: the receiver wakes with no value
  }
}
