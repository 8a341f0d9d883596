/*
 * Drives turn::prelude against a fake host and a recording sink. The tests check which decide and
 * chat calls it makes, the exact request bodies it sends, the events it raises, and what it leaves
 * in the request state and conversation. Each test queues the host's decide and chat replies in
 * the order prelude will take them, then calls run. The sink is built on the host's approvals, so
 * an answer queued on it settles a question prelude raises. The cases cover direct briefs, plans,
 * questions from the decide step or the brief, and failures that leave no brief.
 */
#include "agent/planning/prelude.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "../../../tests/fakes/fake_host.hpp"
#include "../../../tests/fakes/recording_sink.hpp"
#include "agent/planning/brief.hpp"
#include "agent/tools/definitions.hpp"
#include "support/prelude_golden.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::prelude {
namespace {

using agent_testing::golden_definition;
using agent_testing::golden_note;
using fakes::FakeHost;
using nlohmann::json;
using Reply = FakeHost::ChatReply;

// Builds a decide reply whose answers object holds open.noul set to p, passed through unchanged.
// The tests use 0.2, 0.7 and 1, and one test writes the string "0.9" by hand instead.
json noul(double p) { return {{"answers", {{"open", {{"noul", p}}}}}}; }

class Prelude : public ::testing::Test {
 protected:
  // Every test starts from one fixed model string, a single-part system message and exactly one
  // tool definition. This lets request bodies and the grown tool list be compared exactly.
  void SetUp() override {
    state.project_folder = folder.root();
    state.host = &host;
    state.sink = events.sink();
    state.interrupt = host.interrupt_flag;
    state.model = "sonnet@high";
    state.system_message = {{"role", "system"}, {"content", {{{"type", "text"}, {"text", "SYS"}}}}};
    state.tool_definitions = json::array({{{"type", "function"}, {"function", {{"name", "read_file"}}}}});
  }
  // Mirrors the start of a turn: the request text and big flag go into state, and the message is
  // appended as a user entry before prelude runs. In single-run tests conversation[0] is therefore
  // this message.
  void run(const std::string& message, bool big = false) {
    state.request = message;
    state.limits.big = big;
    state.conversation.push_back({{"role", "user"}, {"content", message}});
    turn::prelude(message, state);
  }
  // Wraps one tool call in a chat reply. The id defaults to call_1, and the plan test shows that a
  // null id is also accepted.
  static Reply call(const std::string& name, json arguments, json id = "call_1") {
    json c = {{"name", name}, {"arguments", std::move(arguments)}, {"id", std::move(id)}};
    return Reply::tool_calls({c});
  }

  theme::testing::TempTheme folder;
  FakeHost host;
  // Bound to the host's approvals, so a decision given to queue_answer is the one a raised
  // question receives.
  fakes::RecordingSink events{host.approvals};
  // Declared after folder, host and events because SetUp stores the folder path, a pointer to host
  // and the sink handle in it; it is also destroyed before them.
  agent::RequestState state;
};

// Minimal accepted brief arguments. Later tests expect its goal in state.brief even when an
// earlier brief call asked a question.
const json kBriefArgs = {{"kind", "change"}, {"goal", "Keep the header at the top while shoppers scroll"}};
// The second option has no description; the ask test expects an empty description to be filled in
// when the question is recorded.
const json kOptions = json::array({{{"label", "Bold"}, {"description", "Big type"}}, {{"label", "Calm"}}});

// With noul 0.2 and a normal request, prelude makes one decide call and no model decide call. It
// then forces a single write_brief chat, and the brief is appended to the conversation.
TEST_F(Prelude, NormalRequestGetsTheDecisionAndABrief) {
  host.queue_decide(noul(0.2));
  host.queue_chat(call("write_brief", kBriefArgs));
  run("Make the header sticky");

  const auto decides = host.decide_calls();
  ASSERT_EQ(decides.size(), 1u);
  // The decide state carries only the request text, not the conversation or model.
  EXPECT_EQ(decides[0]["state"], json({{"request", "Make the header sticky"}}));
  EXPECT_EQ(decides[0]["questions"], ask_first::decide_questions());

  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The brief call uses haiku with no effort field. It sends the conversation with the brief note
  // as a trailing user message, offers write_brief alone with a required tool choice, and caps
  // output at 1000 tokens.
  EXPECT_EQ(bodies[0],
            json({{"model", "haiku"},
                  {"messages",
                   {state.system_message, {{"role", "user"}, {"content", "Make the header sticky"}},
                    {{"role", "user"}, {"content", golden_note("brief")}}}},
                  {"tools", {golden_definition("write_brief")}},
                  {"toolChoice", "required"},
                  {"maxTokens", 1000},
                  {"cache", false},
                  {"stream", true}}));

  EXPECT_EQ(events.types(), std::vector<std::string>{"brief"});
  ASSERT_TRUE(state.brief);
  EXPECT_EQ(state.brief->goal, "Keep the header at the top while shoppers scroll");
  ASSERT_EQ(state.conversation.size(), 2u);
  // The brief reaches the model as a plain user message from brief_text, not as a tool call and
  // result pair, so the conversation grows by exactly one entry.
  EXPECT_EQ(state.conversation[1], json({{"role", "user"}, {"content", brief::brief_text(*state.brief)}}));
  EXPECT_FALSE(state.plan);
}

// Both messages make prelude return with no host call and no event. The runs share one fixture, so
// the checks after the second run cover both, and the conversation ends with only the two user
// messages that run appended.
TEST_F(Prelude, ShortOrThemeCheckRequestsCallNothing) {
  for (const char* message : {"Bigger logo", "Fix this Theme Check error in sections/header.liquid"}) {
    run(message);
    EXPECT_TRUE(host.decide_calls().empty()) << message;
    EXPECT_TRUE(host.chat_bodies().empty()) << message;
  }
  EXPECT_TRUE(events.types().empty());
  EXPECT_EQ(state.conversation.size(), 2u);
}

// An attached design on a big request goes straight to planning without any decide call. The plan
// note becomes an extra system content part rather than a user message, and the token cap is
// 16000.
TEST_F(Prelude, AttachedDesignGetsAPlanWithoutAnyDecision) {
  state.design_attached = true;
  state.model = "sonnet";
  // state.model is plain sonnet, so the opus model and high effort in the body must come from the
  // last rung, split at the @.
  state.ladder.rungs = {"sonnet@medium", "opus@high"};
  const json plan_args = {{"items", {{{"part", "Hero with the photo"}, {"approach", "image-banner"}, {"done_when", "A big photo"}},
                                     {{"part", "Three feature columns"}}}}};
  // The model's call id is null, yet the recorded tool result uses the id plan, so the saved
  // exchange does not depend on the model's id.
  host.queue_chat(Reply::tool_calls({{{"name", "make_plan"}, {"arguments", plan_args}, {"id", nullptr}}}));
  run("Make my home page look like this design", true);

  EXPECT_TRUE(host.decide_calls().empty());
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  json system = state.system_message;
  system["content"].push_back({{"type", "text"}, {"text", golden_note("plan")}});
  EXPECT_EQ(bodies[0], json({{"model", "opus"},
                             {"effort", "high"},
                             {"messages", {system, state.conversation[0]}},
                             {"tools", {golden_definition("make_plan")}},
                             {"toolChoice", "required"},
                             {"maxTokens", 16000},
                             {"cache", false},
                             {"stream", true}}));

  EXPECT_EQ(events.types(), std::vector<std::string>{"plan"});
  ASSERT_TRUE(state.plan);
  ASSERT_EQ(state.plan->size(), 2u);
  // A successful make_plan also writes the plan to a file under the project folder.
  EXPECT_TRUE(std::filesystem::exists(planning::plan::file_path(state.project_folder)));
  ASSERT_EQ(state.conversation.size(), 3u);
  // The assistant entry has null content and repeats the make_plan call; the tool result after it
  // carries the plan_saved_text.
  EXPECT_EQ(state.conversation[1]["content"], nullptr);
  EXPECT_EQ(state.conversation[1]["tool_calls"][0]["function"]["name"], "make_plan");
  EXPECT_EQ(state.conversation[2], json({{"role", "tool"},
                                         {"tool_call_id", "plan"},
                                         {"content", planning::plan::plan_saved_text(*state.plan)}}));
  // Saving the plan appends the update_plan definition. Offering it again leaves two definitions,
  // so a repeat offer adds no duplicate.
  EXPECT_EQ(state.tool_definitions.back(), planning::plan::update_plan_definition());
  offer_update_plan(state);
  EXPECT_EQ(state.tool_definitions.size(), 2u);
  EXPECT_FALSE(state.brief);
}

// The decide call fails on a big request, so prelude asks the model instead: one haiku call with
// no effort and the fallback note last. Its answer of ask false leads on to a make_plan call.
TEST_F(Prelude, BigRequestWithoutADecisionAsksTheModelThenPlans) {
  host.queue_decide(err("The platform is unavailable."));
  host.queue_chat(call("decide", {{"ask", false}}));
  // Arguments given as an object instead of JSON text: no plan, and no brief either.
  json plan_call = {{"id", "c2"}, {"type", "function"}, {"function", {{"name", "make_plan"}, {"arguments", {{"items", json::array()}}}}}};
  host::AiStep step;
  // Reply::of passes a raw assistant step, which lets the test shape the tool call in the wire
  // form with a type and function wrapper.
  step.message = {{"role", "assistant"}, {"content", ""}, {"tool_calls", {plan_call}}};
  host.queue_chat(Reply::of(step));
  run("Redesign my whole home page in a calmer style", true);

  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["model"], "haiku");
  EXPECT_FALSE(bodies[0].contains("effort"));
  EXPECT_EQ(bodies[0]["tools"][0], golden_definition("decide"));
  EXPECT_EQ(bodies[0]["messages"].back(), json({{"role", "user"}, {"content", golden_note("fallback")}}));
  EXPECT_EQ(bodies[1]["tools"][0]["function"]["name"], "make_plan");
  EXPECT_FALSE(state.plan);
  EXPECT_FALSE(state.brief);
  // Only run's user message remains; neither the decide exchange nor the rejected plan is
  // recorded.
  EXPECT_EQ(state.conversation.size(), 1u);
  EXPECT_TRUE(events.types().empty());
}

// With noul given as the string "0.9", the first brief call may ask a question. The queued answer
// Calm settles it, and a second write_brief call, ending with the brief_after_answer note, yields
// the final brief.
TEST_F(Prelude, AnUndecidedNormalRequestLetsTheBriefAsk) {
  host.queue_decide(json{{"answers", {{"open", {{"noul", "0.9"}}}}}});
  host.queue_chat(call("write_brief", {{"kind", "change"}, {"goal", "Redo the hero"}, {"ask", true},
                                       {"question", "Which style?"}, {"options", kOptions}}));
  host.queue_chat(call("write_brief", kBriefArgs));
  events.queue_answer(agent::ApprovalDecision::with_answer("Calm"));
  run("Make the hero look more modern");

  EXPECT_EQ(events.types(), (std::vector<std::string>{"question", "brief"}));
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["messages"].back(), json({{"role", "user"}, {"content", golden_note("brief_after_answer")}}));
  EXPECT_TRUE(state.asked);
  // The four entries are the user message, the question as an assistant tool call, the answer as
  // its tool result, and the brief text.
  ASSERT_EQ(state.conversation.size(), 4u);
  const json& ask = state.conversation[1];
  // The question id starts with ask-, and the arguments are stored as JSON text, with the missing
  // description filled in as empty.
  EXPECT_TRUE(ask["tool_calls"][0]["id"].get<std::string>().starts_with("ask-"));
  EXPECT_EQ(json::parse(ask["tool_calls"][0]["function"]["arguments"].get<std::string>()),
            json({{"question", "Which style?"},
                  {"options", {{{"label", "Bold"}, {"description", "Big type"}}, {{"label", "Calm"}, {"description", ""}}}}}));
  EXPECT_EQ(state.conversation[2], json({{"role", "tool"}, {"tool_call_id", ask["tool_calls"][0]["id"]},
                                         {"content", "The merchant answered: Calm"}}));
  EXPECT_EQ(state.brief->goal, "Keep the header at the top while shoppers scroll");
}

// The first brief asks and gets Bold, then the second chat fails. The question event and the
// question-and-answer pair stay, but no brief is set or announced.
TEST_F(Prelude, WhenTheSecondBriefFailsOnlyTheQuestionAndAnswerRemain) {
  host.queue_decide(err("down"));
  host.queue_chat(call("write_brief", {{"goal", "Redo the hero"}, {"ask", true}, {"question", "Which style?"},
                                       {"options", kOptions}}));
  host.queue_chat(Reply::failure("The AI service is busy."));
  events.queue_answer(agent::ApprovalDecision::with_answer("Bold"));
  run("Make the hero look more modern");
  EXPECT_EQ(events.types(), std::vector<std::string>{"question"});
  EXPECT_EQ(state.conversation.size(), 3u);
  EXPECT_FALSE(state.brief);
}

// With noul 0.7 a model decide call is made, ending with the ask note, and it asks its own
// question. Once that question is answered, the brief's own ask is ignored and its goal is taken,
// so only one question event is raised.
TEST_F(Prelude, AfterTheModelsQuestionTheBriefCannotAsk) {
  host.queue_decide(noul(0.7));
  host.queue_chat(call("decide", {{"ask", true}, {"question", "Which style?"}, {"options", kOptions}}));
  host.queue_chat(call("write_brief", {{"goal", "Calm hero"}, {"ask", true}, {"question", "Again?"}, {"options", kOptions}}));
  events.queue_answer(agent::ApprovalDecision::with_answer("Calm"));
  run("Make the hero look more modern");

  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["messages"].back(), json({{"role", "user"}, {"content", golden_note("ask")}}));
  EXPECT_EQ(events.types(), (std::vector<std::string>{"question", "brief"}));
  EXPECT_EQ(state.brief->goal, "Calm hero");
}

// A decide answer that asks with a single option raises no question, leaves state.asked false and
// goes on to the brief.
TEST_F(Prelude, ADecideAnswerWithOneOptionAsksNothing) {
  host.queue_decide(noul(1));
  host.queue_chat(call("decide", {{"ask", true}, {"question", "Which?"}, {"options", {{{"label", "Only"}}}}}));
  host.queue_chat(call("write_brief", kBriefArgs));
  run("Make the hero look more modern");
  EXPECT_EQ(events.types(), std::vector<std::string>{"brief"});
  EXPECT_FALSE(state.asked);
}

}  // namespace
}  // namespace quillmark::prelude
