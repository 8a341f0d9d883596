/*
 * Tests the brief a model writes through the write_brief tool. from_arguments and text_list turn
 * raw JSON arguments into a turn::Brief or into nothing, parse_question reads an optional
 * question, and brief_text renders the brief as the note sent back to the model. The tool
 * definitions and prelude notes are pinned to golden texts. ask_first's decision is read from a
 * platform reply whose likelihood is compared against a threshold, with FakeHost standing in for
 * the platform call.
 */
#include "agent/planning/brief.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../../../tests/fakes/fake_host.hpp"
#include "agent/planning/ask_first.hpp"
#include "agent/planning/plan.hpp"
#include "agent/tools/definitions.hpp"
#include "support/prelude_golden.hpp"

namespace quillmark::brief {
namespace {

using nlohmann::json;

// Each case is one set of tool arguments. The goal is trimmed, inner runs of spaces and newlines
// fold to one space, and it is cut to 300 characters. A non-string where is dropped, and a missing
// or non-string kind still yields a brief. Kind question or other, a blank or missing goal, or a
// non-object input yield none. done_when keeps at most four non-blank strings, skipping the empty
// one and the number 7. Assumptions are trimmed, blanks are dropped, and at most three are kept.
TEST(BriefArguments, BriefOrNone) {
  const std::string long_goal(500, 'g');
  struct Case {
    json args;
    std::optional<turn::Brief> brief;
  };
  const Case cases[] = {
      {{{"kind", "change"}, {"goal", long_goal}}, turn::Brief{std::string(300, 'g'), "", {}, {}}},
      {{{"goal", "  Make the header\n\nstay  at the top  "}, {"where", 5}},
       turn::Brief{"Make the header stay at the top", "", {}, {}}},
      {{{"kind", 3}, {"goal", "Sticky header"}, {"where", " Every page,\n top "}},
       turn::Brief{"Sticky header", "Every page, top", {}, {}}},
      {{{"kind", "question"}, {"goal", "Explain settings"}}, std::nullopt},
      {{{"kind", "other"}, {"goal", "Hello"}}, std::nullopt},
      {{{"kind", "change"}, {"goal", "   \n "}}, std::nullopt},
      {{{"kind", "change"}}, std::nullopt},
      {json::array(), std::nullopt},
      {{{"goal", "Trust badges"},
        {"done_when", {"a", "", 7, "b", "c", "d", "e", "f"}},
        {"assumptions", {" one ", "two", "  ", "three", "four", "five"}}},
       turn::Brief{"Trust badges", "", {"a", "b", "c", "d"}, {"one", "two", "three"}}},
      // The question does not stop the brief.
      {{{"goal", "Hero"}, {"ask", true}, {"question", "Which?"}, {"options", {{{"label", "A"}}}}},
       turn::Brief{"Hero", "", {}, {}}},
  };
  // Dumping the arguments on failure tells which case broke, since the cases carry no names.
  for (const auto& c : cases) EXPECT_EQ(from_arguments(c.args), c.brief) << c.args.dump();
  // The second argument caps the item count, not the length: a 250-character item is still cut to
  // 200.
  EXPECT_EQ(text_list(json::array({std::string(250, 'x')}), 4), std::vector<std::string>{std::string(200, 'x')});
  // A value that is not an array gives an empty list instead of an error.
  EXPECT_TRUE(text_list("not a list", 4).empty());
}

// A question counts only when ask is the boolean true (the string "true" does not), the question
// text is present, and there are at least two options. Every other call here returns a value that
// tests false.
TEST(BriefArguments, QuestionOnlyWhenAskIsTrue) {
  const json options = {{{"label", "Bold"}}, {{"label", "Calm"}}};
  EXPECT_TRUE(parse_question({{"ask", true}, {"question", "Which style?"}, {"options", options}}));
  EXPECT_FALSE(parse_question({{"ask", "true"}, {"question", "Which style?"}, {"options", options}}));
  EXPECT_FALSE(parse_question({{"ask", false}, {"question", "Which style?"}, {"options", options}}));
  EXPECT_FALSE(parse_question({{"question", "Which style?"}, {"options", options}}));
  EXPECT_FALSE(parse_question({{"ask", true}, {"question", "Which style?"}, {"options", {{{"label", "Bold"}}}}}));
  EXPECT_FALSE(parse_question({{"ask", true}, {"options", options}}));
}

// With only the goal set, the Where, Done when and Assumed parts are left out entirely. With all
// of them set, done items become "- " lines, a blank line precedes the assumptions, and
// assumptions are joined with "; ".
TEST(BriefText, AllPartsAndOnlyTheGoal) {
  const std::string closing =
      "\nIt's what the merchant expects to see, not a list to verify by reading code: make the change the simplest "
      "way the theme allows (an existing setting first), then finish.";
  const std::string head =
      "[Quillmark] The brief the merchant sees for this request (made from their words; where it differs from what "
      "they wrote, follow them):\nGoal: ";
  EXPECT_EQ(brief_text({"Sticky header", "", {}, {}}), head + "Sticky header" + closing);
  EXPECT_EQ(brief_text({"Sticky header", "Every page, top", {"Header stays while scrolling", "Also on phones"},
                        {"Same colours", "No shadow"}}),
            head +
                "Sticky header\nWhere: Every page, top\nDone when the merchant sees:\n- Header stays while scrolling\n"
                "- Also on phones\n\nAssumed: Same colours; No shadow" +
                closing);
}

// The schema the model sees is looser than from_arguments: assumptions carry no maxItems although
// only three are kept, while done_when advertises the same cap of four that parsing applies.
// decide reuses write_brief's option item schema exactly, so an option valid for one is valid for
// the other.
TEST(BriefDefinitions, WriteBriefAndDecide) {
  const json brief = write_brief_definition();
  EXPECT_EQ(brief["function"]["name"], "write_brief");
  const json& params = brief["function"]["parameters"];
  EXPECT_EQ(params["required"], json({"kind", "goal"}));
  EXPECT_FALSE(params.contains("additionalProperties"));
  EXPECT_EQ(params["properties"]["goal"]["description"],
            "One specific sentence: what changes and roughly how, e.g. \"Make the header stay at the top of the "
            "screen while shoppers scroll\"");
  EXPECT_EQ(params["properties"]["done_when"]["maxItems"], 4);
  EXPECT_FALSE(params["properties"]["assumptions"].contains("maxItems"));
  EXPECT_FALSE(params["properties"]["options"].contains("maxItems"));
  EXPECT_EQ(params["properties"]["options"]["items"]["required"], json({"label", "description"}));

  const json decide = ask_first::decide_definition();
  EXPECT_EQ(decide["function"]["name"], "decide");
  EXPECT_EQ(decide["function"]["parameters"]["required"], json({"ask"}));
  EXPECT_EQ(decide["function"]["parameters"]["properties"]["options"]["maxItems"], 4);
  EXPECT_EQ(decide["function"]["parameters"]["properties"]["options"]["items"],
            params["properties"]["options"]["items"]);
}

// The prelude's forced tools and notes, each against the text written down in
// golden/prelude.json, so that an edit of a constant cannot pass unnoticed.
TEST(BriefDefinitions, TheForcedToolsAndNotesAreTheWrittenTexts) {
  // Each definition is built at run time and compared as whole JSON, so a change in any name,
  // description or schema field shows up as a mismatch.
  const std::pair<const char*, json> definitions[] = {
      {"write_brief", write_brief_definition()},
      {"decide", ask_first::decide_definition()},
      {"make_plan", planning::plan::make_plan_definition()},
  };
  for (const auto& [name, definition] : definitions)
    EXPECT_EQ(definition, agent_testing::golden_definition(name)) << name;
  const std::pair<const char*, std::string_view> notes[] = {
      {"brief", kFirstNote},
      {"brief_after_answer", kSecondNote},
      {"ask", ask_first::kAskNote},
      {"fallback", ask_first::kFallbackNote},
      {"plan", planning::plan::kPlanInstruction},
  };
  for (const auto& [key, note] : notes) EXPECT_EQ(note, agent_testing::golden_note(key)) << key;
}

// read_decision reads answers.open.noul. A number of 0.7 or more is Ask, and anything lower,
// negatives included, is No; 0.69 falls just under the cutoff. A string, a null, or answers of the
// wrong shape give Undecided. The extra other key is ignored.
TEST(AskFirst, ThePlatformsLikelihood) {
  // Builds a reply with the likelihood at answers.open.noul plus an unrelated key.
  auto reply = [](json noul) { return json{{"answers", {{"open", {{"noul", noul}}}}}, {"other", 1}}; };
  using ask_first::AskDecision;
  struct Case {
    json reply;
    AskDecision decision;
  };
  const Case cases[] = {
      {reply(0.7), AskDecision::Ask},        {reply(0.69), AskDecision::No},
      {reply(1), AskDecision::Ask},          {reply(0), AskDecision::No},
      {reply(-3), AskDecision::No},          {reply("0.9"), AskDecision::Undecided},
      {reply(nullptr), AskDecision::Undecided}, {json{{"answers", {{"open", 0.9}}}}, AskDecision::Undecided},
      {json{{"answers", json::array({0.9})}}, AskDecision::Undecided}, {json(nullptr), AskDecision::Undecided},
  };
  for (const auto& c : cases) EXPECT_EQ(ask_first::read_decision(c.reply), c.decision) << c.reply.dump();

  // The fake host hands out queued decide replies in order, so the first server_decide call gets
  // 0.95 and the second gets the error.
  fakes::FakeHost host;
  host.queue_decide(reply(0.95));
  host.queue_decide(err("The platform is unavailable."));
  EXPECT_EQ(ask_first::server_decide("Redesign the hero", host), AskDecision::Ask);
  // A failed platform call turns into Undecided rather than No.
  EXPECT_EQ(ask_first::server_decide("Redesign the hero", host), AskDecision::Undecided);
  const auto calls = host.decide_calls();
  ASSERT_EQ(calls.size(), 2u);
  // The request travels as state.request, and the question is sent under the key open with type
  // noul, the same path read_decision reads back.
  EXPECT_EQ(calls[0]["state"], json({{"request", "Redesign the hero"}}));
  EXPECT_EQ(calls[0]["questions"],
            json::parse(R"({"open": {"type": "noul",
  "instructions": "Does this request to change an online store leave the visual direction open, so the store owner should be asked which direction they want before any work starts?",
  "criteria": {"true": "It could go several clearly different ways that would look very different, and the request doesn't say which (for example 'redesign the hero' or 'make it more modern' with no style described).",
               "false": "It says what to change and how it should look, or it is a small or specific change where a sensible default fits."}}})"));
}

}  // namespace
}  // namespace quillmark::brief
