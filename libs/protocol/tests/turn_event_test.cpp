/*
 * Tests TurnEvent's text form and related decoding. Each variant must write exactly one compact
 * JSON object with "type" first and its members in a fixed order. The tests also cover posting an
 * event to a channel, the sink that drops failed posts, and AiStep's decoding of the done line
 * with the start of each error message.
 */
#include "protocol/turn_event.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../../../tests/fakes/recording_channel.hpp"
#include "protocol/host.hpp"

namespace quillmark::turn {
namespace {

using E = TurnEvent;

// One event paired with the exact compact text it must write.
struct Case {
  TurnEvent event;
  std::string text;
};

TEST(TurnEventTest, EveryVariantWritesItsExactText) {
  const std::vector<Case> cases = {
      {E::Brief{{"Add a banner", "", {"Banner shows", "Links to sale"}, {}}},
       R"({"type":"brief","brief":{"goal":"Add a banner","location":"","doneWhen":["Banner shows","Links to sale"],"assumptions":[]}})"},
      {E::Plan{{{"p1", "Header", "open", ""}, {"p2", "Footer “links”", "blocked", "needs copy"}}},
       R"({"type":"plan","items":[{"id":"p1","part":"Header","status":"open","note":""},{"id":"p2","part":"Footer “links”","status":"blocked","note":"needs copy"}]})"},
      {E::Plan{}, R"({"type":"plan","items":[]})"},
      {E::PlanItem{"p2", "done", ""}, R"({"type":"plan_item","id":"p2","status":"done","note":""})"},
      {E::TextDelta{"Line one\nLine \"two\"\t\\ é\x01"},
       "{\"type\":\"text_delta\",\"text\":\"Line one\\nLine \\\"two\\\"\\t\\\\ é\\u0001\"}"},
      {E::Message{"Done. I changed the header."}, R"({"type":"message","text":"Done. I changed the header."})"},
      {E::ToolUse{"call_1", "Read", "sections/header.liquid"},
       R"({"type":"tool_use","id":"call_1","name":"Read","summary":"sections/header.liquid"})"},
      {E::ToolResult{"call_1", true}, R"({"type":"tool_result","id":"call_1","ok":true})"},
      {E::ToolResult{"call_2", false}, R"({"type":"tool_result","id":"call_2","ok":false})"},
      {E::Retry{1, 2000}, R"({"type":"retry","attempt":1,"delayMs":2000})"},
      {E::Retry{UINT64_MAX, 0}, R"({"type":"retry","attempt":18446744073709551615,"delayMs":0})"},
      {E::Done{true, "Stopped.", 1234, 3}, R"({"type":"done","ok":true,"text":"Stopped.","durationMs":1234,"turns":3})"},
      {E::Done{false, "Quillmark is busy right now.", std::nullopt, std::nullopt},
       R"({"type":"done","ok":false,"text":"Quillmark is busy right now.","durationMs":null,"turns":null})"},
      {E::Checkpoint{"a1b2c3d", {{"sections/header.liquid", 12, 3}, {"snippets/old.liquid", 0, 40}}},
       R"({"type":"checkpoint","sha":"a1b2c3d","files":[{"path":"sections/header.liquid","added":12,"removed":3},{"path":"snippets/old.liquid","added":0,"removed":40}]})"},
      {E::Approval{"ai-x1", "Edit", "Change the header", "sections/header.liquid", "", "<h1>"},
       R"({"type":"approval","requestId":"ai-x1","tool":"Edit","title":"Change the header","path":"sections/header.liquid","before":"","after":"<h1>"})"},
      {E::Question{"ai-q1", "Which colour?", {{"Blue", "calm"}, {"Red", ""}}},
       R"({"type":"question","requestId":"ai-q1","question":"Which colour?","options":[{"label":"Blue","description":"calm"},{"label":"Red","description":""}]})"},
      {E::Failed{"checkpoint failed: no commits yet"}, R"({"type":"failed","message":"checkpoint failed: no commits yet"})"},
      {E::Glance{std::nullopt, "QUJD", std::nullopt, std::string("done"), {}},
       R"({"type":"glance","before":null,"after":"QUJD","phone":null,"verdict":"done","missing":[]})"},
      {E::Glance{std::string("AAA="), "QUJD", std::string("UEhP"), std::string("not_done"), {"the banner"}},
       R"({"type":"glance","before":"AAA=","after":"QUJD","phone":"UEhP","verdict":"not_done","missing":["the banner"]})"},
      {E::Glance{std::nullopt, "", std::nullopt, std::nullopt, {}},
       R"({"type":"glance","before":null,"after":"","phone":null,"verdict":null,"missing":[]})"},
      {E::Queued{{"Make it blue", "And the \"footer\""}}, R"({"type":"queued","texts":["Make it blue","And the \"footer\""]})"},
  };
  // One flag per variant alternative; the check after the loop fails for any alternative that no
  // case covers.
  std::vector<bool> seen(std::variant_size_v<E::Variant>, false);
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.to_text(), c.text);
    // The ordered parse keeps member order, so begin() is the first member written.
    auto parsed = json::parse_strict_ordered(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->begin().key(), "type");
    EXPECT_EQ(parsed->at("type"), std::string(c.event.type()));
    seen[c.event.value.index()] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i << " has no case";
}

using fakes::RecordingChannel;

TEST(TurnEventTest, SendPostsTheObjectInItsOrderAndReportsALostChannel) {
  RecordingChannel channel;
  TurnEvent ev = E::Done{true, "ok", 5, std::nullopt};
  // An open channel receives one post, identical to to_text's output.
  EXPECT_TRUE(TurnEvent::send(channel, ev).ok());
  ASSERT_EQ(channel.posted.size(), 1u);
  EXPECT_EQ(channel.posted[0], ev.to_text()) << "the channel receives the members in their order";

  channel.open = false;
  // On a closed channel send fails, and the error names the event's type.
  auto lost = TurnEvent::send(channel, E::TextDelta{"x"});
  ASSERT_FALSE(lost.ok());
  EXPECT_NE(lost.error().find("text_delta"), std::string::npos);

  auto shared = std::make_shared<RecordingChannel>();
  shared->open = false;
  // The sink drops failed posts instead of throwing; the fake still records each attempt, so both
  // count.
  EventSink sink = channel_sink(shared);
  sink(E::Message{"a"});  // a failed post is dropped, never thrown
  sink(E::Message{"b"});
  EXPECT_EQ(shared->posted.size(), 2u);
}

TEST(AiStepTest, ReadsTheDoneLineMembers) {
  struct Row {
    std::string line;
    std::string error_start;  // empty: decodes
  };
  // An empty error_start means the line must decode. Otherwise the error must begin with that
  // text, which rfind at position 0 checks. The message must be an object. usage may be null or
  // absent, but when present it needs both counts as non-negative integers, so -1 and 1.5 are
  // refused. finishReason must be text.
  const std::vector<Row> rows = {
      {R"({"type":"done","message":{"content":"hi"},"finishReason":"stop","usage":{"promptTokens":5,"cachedTokens":2},"credits":1.5})", ""},
      {R"({"message":{},"usage":null})", ""},
      // The turn reads the message's members: only an object is a message.
      {R"({"message":"text","usage":null})", R"(invalid type: string "text", expected a message object)"},
      {R"({"message":null})", "invalid type: null, expected a message object"},
      {R"({"message":[{"content":"hi"}]})", "invalid type: sequence, expected a message object"},
      {R"({"finishReason":"stop"})", "missing field `message`"},
      {R"({"message":{},"usage":{"promptTokens":5}})", "missing field `cachedTokens`"},
      {R"({"message":{},"usage":{"promptTokens":-1,"cachedTokens":0}})", "field `promptTokens`"},
      {R"({"message":{},"usage":{"promptTokens":1.5,"cachedTokens":0}})", "field `promptTokens`"},
      {R"({"message":{},"finishReason":7})", "invalid type: integer `7`"},
      {R"([1])", "invalid type: sequence"},
  };
  for (const auto& row : rows) {
    auto step = host::AiStep::from_json(json::parse_strict(row.line).value());
    if (row.error_start.empty()) {
      EXPECT_TRUE(step.ok()) << row.line << ": " << step.error();
    } else {
      ASSERT_FALSE(step.ok()) << row.line;
      EXPECT_EQ(step.error().rfind(row.error_start, 0), 0u) << step.error();
    }
  }
  // credits is accepted on input, but to_json writes only message, finishReason and usage.
  auto full = host::AiStep::from_json(json::parse_strict(rows[0].line).value()).value();
  EXPECT_EQ(full.message, (json::Json{{"content", "hi"}}));
  EXPECT_EQ(full.finish_reason, "stop");
  EXPECT_EQ(full.usage, (host::AiUsage{5, 2}));
  EXPECT_EQ(json::compact(full.to_json()),
            R"({"message":{"content":"hi"},"finishReason":"stop","usage":{"promptTokens":5,"cachedTokens":2}})");
  auto bare = host::AiStep::from_json(json::parse_strict(rows[1].line).value()).value();
  // Absent usage and finishReason leave both optionals empty.
  EXPECT_FALSE(bare.usage);
  EXPECT_FALSE(bare.finish_reason);
}

}  // namespace
}  // namespace quillmark::turn
