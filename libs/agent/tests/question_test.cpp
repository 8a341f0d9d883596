/*
 * Tests the ask-user tool in two layers. tools::ask_user::parse validates and tidies the question
 * and options. calls::ask_user raises a Question event through the sink, waits on the shared
 * approvals for the merchant's decision and turns it into the text returned to the model.
 * RecordingSink is built on the fixture's approvals, so queued answers settle pending questions,
 * and clearing a project's approvals ends an open wait.
 */
#include "agent/calls/question.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>

#include "../../../tests/fakes/recording_sink.hpp"

namespace quillmark::calls {
namespace {

using json = nlohmann::json;

// Always includes a description key, empty by default.
json option(const std::string& label, const std::string& description = "") {
  return {{"label", label}, {"description", description}};
}

// The question must be a non-blank string; a missing or non-string question gives the same error.
// The options must be an array with 2 to 4 usable entries.
TEST(AskUserArguments, ParsesOrRefuses) {
  const json two = json::array({option("Bold"), option("Calm", "Soft colours")});
  struct Case {
    json args;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{{"options", two}}, "missing “question”"},
      {{{"question", 7}, {"options", two}}, "missing “question”"},
      {{{"question", " \n "}, {"options", two}}, "Give a question"},
      {{{"question", "Which?"}}, "Offer 2 to 4 options, each with a label"},
      {{{"question", "Which?"}, {"options", "Bold or calm"}}, "Offer 2 to 4 options, each with a label"},
      {{{"question", "Which?"}, {"options", json::array({option("Bold")})}}, "Offer 2 to 4 options, each with a label"},
      {{{"question", "Which?"},
        {"options", json::array({option("A"), option("B"), option("C"), option("D"), option("E")})}},
       "Offer 2 to 4 options, each with a label"},
      {{{"question", "Which?"}, {"options", two}}, ""},
  };
  for (const auto& c : cases) {
    auto parsed = tools::ask_user::parse(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.args.dump();
    } else {
      ASSERT_FALSE(parsed.ok()) << c.args.dump();
      EXPECT_EQ(parsed.error(), c.error) << c.args.dump();
    }
  }

  // Unusable options are left out and do not count; the question is trimmed and cut.
  const json args = {{"question", "  " + std::string(400, 'q') + "  "},
                     {"options", json::array({option("A"), option("  "), 5, option("B", " why "), {{"description", "x"}},
                                              option("C")})}};
  auto parsed = tools::ask_user::parse(args);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // The 400 q's are trimmed of surrounding spaces and cut to 300.
  EXPECT_EQ(parsed->question, std::string(300, 'q'));
  // Blank labels, non-objects and entries without a label are dropped, leaving three options, and
  // the remaining descriptions are trimmed.
  EXPECT_EQ(parsed->options, (std::vector<turn::QuestionOption>{{"A", ""}, {"B", "why"}, {"C", ""}}));
}

class QuestionTool : public ::testing::Test {
 protected:
  agent::PendingApprovals approvals;
  fakes::RecordingSink events{approvals};
  const json args = {{"question", "Which style?"}, {"options", json::array({option("Bold"), option("Calm")})}};
};

// All five decisions are queued first, and each ask_user call takes the next one. A text answer is
// trimmed and cut to 2000 characters. A blank answer, allow or deny all give kNoAnswer in the same
// output shape.
TEST_F(QuestionTool, TheAnswerReachesTheModel) {
  struct Case {
    agent::ApprovalDecision decision;
    std::string text;
  };
  const Case cases[] = {
      {agent::ApprovalDecision::with_answer("  Calm, please \n"), "The merchant answered: Calm, please"},
      {agent::ApprovalDecision::with_answer(std::string(2500, 'a')), "The merchant answered: " + std::string(2000, 'a')},
      {agent::ApprovalDecision::with_answer(" \n\t "), std::string(kNoAnswer)},
      {agent::ApprovalDecision::allow(), std::string(kNoAnswer)},
      {agent::ApprovalDecision::deny(), std::string(kNoAnswer)},
  };
  for (const auto& c : cases) events.queue_answer(c.decision);
  for (const auto& c : cases) {
    const tools::ToolOutput out = ask_user(args, approvals, events.sink(), "shop");
    EXPECT_EQ(out, (tools::ToolOutput{c.text, {}, true}));
  }
  const auto shown = events.events();
  ASSERT_EQ(shown.size(), std::size(cases));
  const auto* q = shown[0].get_if<turn::TurnEvent::Question>();
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->request_id.starts_with("ai-"));
  // The request id is ai- followed by 43 characters, and each question gets a fresh id.
  EXPECT_EQ(q->request_id.size(), 3u + 43u);
  EXPECT_EQ(q->question, "Which style?");
  EXPECT_EQ(q->options, (std::vector<turn::QuestionOption>{{"Bold", ""}, {"Calm", ""}}));
  EXPECT_NE(shown[0].get_if<turn::TurnEvent::Question>()->request_id,
            shown[1].get_if<turn::TurnEvent::Question>()->request_id);
  // Every answered question is removed from the approvals.
  EXPECT_EQ(approvals.size(), 0u);
}

// Invalid arguments return the parse error as a failed output before any event or pending approval
// is created.
TEST_F(QuestionTool, BadArgumentsShowNothing) {
  const tools::ToolOutput out = ask_user({{"question", "Which?"}, {"options", json::array()}}, approvals, events.sink(), "shop");
  EXPECT_EQ(out, tools::ToolOutput::failed("Offer 2 to 4 options, each with a label"));
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(approvals.size(), 0u);
}

TEST_F(QuestionTool, InterruptedWhileOpenCountsAsNoAnswer) {
  tools::ToolOutput out;
  // ask_user blocks until a decision arrives, so it runs on its own thread while the test waits
  // for its Question event.
  std::thread turn([&] { out = ask_user(args, approvals, events.sink(), "shop"); });
  ASSERT_TRUE(events.wait_for_events(1));
  const std::string id = events.events()[0].get_if<turn::TurnEvent::Question>()->request_id;
  approvals.clear_project("other");  // another project's interrupt leaves it open
  EXPECT_EQ(approvals.size(), 1u);
  approvals.clear_project("shop");  // what agent_interrupt does for this project
  turn.join();
  // Ending the wait by clearing the project yields the same output as an answer that gives
  // nothing.
  EXPECT_EQ(out, (tools::ToolOutput{std::string(kNoAnswer), {}, true}));
  // A late answer to that id finds nothing to answer.
  EXPECT_FALSE(approvals.take(id).has_value());
}

}  // namespace
}  // namespace quillmark::calls
