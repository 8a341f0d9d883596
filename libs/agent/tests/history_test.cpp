// The conversation's size, the cutting of long strings, the preparation of a
// saved history and the shrinking of a request over its budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/context/history.hpp"

using namespace quillmark;
using json::Json;

namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}
Json msg(const char* role, Json content) { return Json{{"role", role}, {"content", std::move(content)}}; }
Json tool(std::string content) {
  return Json{{"role", "tool"}, {"tool_call_id", "c"}, {"content", std::move(content)}};
}
Json assistant_call(const std::string& arguments) {
  return Json{{"role", "assistant"},
              {"content", ""},
              {"tool_calls", {{{"id", "c"}, {"type", "function"},
                               {"function", {{"name", "write_file"}, {"arguments", arguments}}}}}}};
}
std::string cut(std::string_view kept, std::string_view note) {
  return std::string(kept) + "\n\u2026 (" + std::string(note) + ")";
}

}  // namespace

TEST(ConversationSize, CountsWhatEachMessageCarries) {
  const std::vector<Json> messages = {
      msg("user", "héllo"),                                                 // 6 bytes
      msg("user", {{{"type", "text"}, {"text", "abc"}},
                   {{"type", "image_url"}, {"image_url", {{"url", "data:x"}}}}}),  // 3, the picture 0
      assistant_call("{\"a\":1}"),                                          // 7
      Json{{"role", "assistant"},
           {"content", "ignored when native is there"},
           {"native", {{{"type", "thinking"}, {"thinking", "hmm"}},          // 3
                       {{"type", "tool_use"}, {"input", {{"b", 2}}}},        // {"b":2} = 7
                       {{"type", "text"}, {"text", "ok"}},                   // 2
                       {{"type", "web_search_tool_result"}}}}},              // its own JSON, 33
      Json{{"role", "assistant"}, {"content", "xyz"}, {"native", Json::array()}},  // empty native: 3
      Json{{"role", "tool"}, {"content", 42}},                              // wrong type: 0
  };
  const std::uint64_t other = json::compact(Json{{"type", "web_search_tool_result"}}).size();
  EXPECT_EQ(history::conversation_size(messages), 6u + 3u + 7u + (3u + 7u + 2u + other) + 3u);
}

TEST(ShrinkMessage, CutsLongStringsByCharacters) {
  const auto note = history::kEarlierRequestNote;
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {std::string(400, 'a'), std::string(400, 'a')},
      {std::string(401, 'a'), cut(std::string(400, 'a'), note)},
      {repeat("\u20ac", 300), repeat("\u20ac", 300)},  // 900 bytes, 300 characters: whole
      {repeat("\u20ac", 401), cut(repeat("\u20ac", 400), note)},
  };
  for (const auto& c : cases) {
    Json m = tool(c.content);
    EXPECT_EQ(history::shrink_message(m, note), c.content != c.want);
    EXPECT_EQ(m.at("content"), c.want);
  }
  // Only tool and assistant messages are touched.
  Json user = msg("user", std::string(500, 'u'));
  EXPECT_FALSE(history::shrink_message(user, note));
  EXPECT_EQ(user.at("content").get<std::string>().size(), 500u);
}

TEST(ShrinkMessage, AssistantArgumentsAndToolUseInputs) {
  const auto note = history::kSmallRequestNote;
  const std::string long_text(450, 'x');
  Json call = assistant_call(Json{{"path", "a.liquid"}, {"content", long_text}, {"more", {{"deep", {long_text}}}}}.dump());
  call["native"] = {{{"type", "tool_use"}, {"input", {{"content", long_text}}}}, {{"type", "text"}, {"text", long_text}}};
  EXPECT_TRUE(history::shrink_message(call, note));
  const Json args = Json::parse(call["tool_calls"][0]["function"]["arguments"].get<std::string>());
  EXPECT_EQ(args, (Json{{"path", "a.liquid"},
                        {"content", cut(std::string(400, 'x'), note)},
                        {"more", {{"deep", {cut(std::string(400, 'x'), note)}}}}}));
  EXPECT_EQ(call["native"][0]["input"]["content"], cut(std::string(400, 'x'), note));
  EXPECT_EQ(call["native"][1]["text"], long_text);  // only tool_use inputs

  // Arguments that are not JSON stay as they are.
  const std::string broken = "{\"content\": \"" + long_text;
  Json bad = assistant_call(broken);
  EXPECT_FALSE(history::shrink_message(bad, note));
  EXPECT_EQ(bad["tool_calls"][0]["function"]["arguments"], broken);
}

TEST(PrepareSaved, CleansEachMessage) {
  const std::string words = "Make the banner blue";
  std::vector<Json> messages = {
      msg("user", std::string(history::kLastChangePrefix) + "your previous change...\n\n[The merchant's new message]\n" + words),
      Json{{"role", "assistant"},
           {"content", "done"},
           {"tool_calls", Json::array()},
           {"native", {{{"type", "thinking"}, {"thinking", "t"}}, {{"type", "redacted_thinking"}}}}},
      Json{{"role", "assistant"},
           {"content", "x"},
           {"native", {{{"type", "server_tool_use"}},
                       {{"type", "text"}, {"text", "kept"}},
                       {{"type", "web_fetch_tool_result"}}}}},
      msg("user", "[Quillmark] Some note without the separator"),
      msg("user", {{{"type", "text"}, {"text", std::string(history::kLastChangePrefix) + "x\n\n[The merchant's new message]\nLike this"}},
                   {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAAA"}}}}}),
      tool(std::string(401, 'r')),
      Json(42),  // what no message should be is skipped, not refused
      Json{{"role", "assistant"}, {"native", "not a list"}, {"extra", {{"kept", true}}}},
  };
  history::prepare_saved(messages);
  ASSERT_EQ(messages.size(), 8u);
  EXPECT_EQ(messages[6], Json(42));
  EXPECT_EQ(messages[7], (Json{{"role", "assistant"}, {"extra", {{"kept", true}}}}));
  EXPECT_EQ(messages[0].at("content"), words);
  EXPECT_FALSE(messages[1].contains("native"));
  EXPECT_EQ(messages[1].at("content"), "done");
  EXPECT_TRUE(messages[1].contains("tool_calls"));
  EXPECT_EQ(messages[2].at("native"), (Json{{{"type", "text"}, {"text", "kept"}}}));
  EXPECT_EQ(messages[3].at("content"), "[Quillmark] Some note without the separator");
  EXPECT_EQ(messages[4].at("content"),
            (Json{{{"type", "text"}, {"text", "Like this"}},
                  {{"type", "text"}, {"text", "[An image was attached here; it isn't available any more.]"}}}));
  EXPECT_EQ(messages[5].at("content"), cut(std::string(400, 'r'), history::kEarlierRequestNote));
}

TEST(PrepareSaved, CutsTheFrontAtMerchantMessages) {
  // 100 requests of a merchant message, a note and an answer: 300 messages.
  std::vector<Json> messages;
  for (int i = 0; i < 100; ++i) {
    messages.push_back(msg("user", "request " + std::to_string(i)));
    messages.push_back(msg("user", "[Quillmark] a note of the engine"));
    messages.push_back(msg("assistant", "answer"));
  }
  history::prepare_saved(messages);
  EXPECT_LE(messages.size(), 240u);
  EXPECT_EQ(messages.size(), 240u);  // 80 whole requests
  EXPECT_EQ(messages.front().at("content"), "request 20");

  // Over 48,000 bytes: cut until the rest fits.
  std::vector<Json> big;
  for (int i = 0; i < 10; ++i) {
    big.push_back(msg("user", "request " + std::to_string(i)));
    big.push_back(msg("assistant", std::string(10'000, 'a')));
  }
  history::prepare_saved(big);
  EXPECT_EQ(big.size(), 8u);
  EXPECT_EQ(big.front().at("content"), "request 6");
  EXPECT_LE(history::conversation_size(big), 48'000u);

  // The only merchant message is the first: never cut, whatever the size.
  std::vector<Json> single = {msg("user", "one request")};
  for (int i = 0; i < 300; ++i) {
    single.push_back(msg("assistant", std::string(1'000, 'a')));
    single.push_back(msg("user", "[Quillmark] a note of the engine"));
  }
  history::prepare_saved(single);
  EXPECT_EQ(single.size(), 601u);
}

// With no later merchant message to cut at, the oldest tool rounds go: one
// note stands where they were, and the newest round and what follows stay.
TEST(DropToolRounds, TheOldestRoundsGoAndOneNoteStandsForThem) {
  std::vector<Json> messages = {msg("user", "one request")};
  for (int round = 0; round < 100; ++round) {
    messages.push_back(assistant_call("{}"));
    messages.push_back(tool("r" + std::to_string(round)));
    messages.push_back(tool("s" + std::to_string(round)));
  }
  messages.push_back(msg("user", "[Quillmark] a note of the engine"));
  history::prepare_saved(messages);  // 302 messages
  ASSERT_EQ(messages.size(), 240u);  // 21 rounds gone, the note in their place
  EXPECT_EQ(messages[0].at("content"), "one request");
  EXPECT_EQ(messages[1].at("content"), history::kDroppedRoundsNote);
  EXPECT_EQ(messages[2].at("role"), "assistant");
  EXPECT_EQ(messages[3].at("content"), "r21");
  EXPECT_EQ(messages[238].at("content"), "s99");
  EXPECT_EQ(messages[239].at("content"), "[Quillmark] a note of the engine");

  // Dropped again, the note is not repeated.
  EXPECT_TRUE(history::drop_tool_rounds(messages, 100));
  EXPECT_EQ(messages.size(), 99u);
  std::size_t notes = 0;
  for (const Json& m : messages) notes += m.at("content") == history::kDroppedRoundsNote ? 1 : 0;
  EXPECT_EQ(notes, 1u);

  // No round to drop: unchanged.
  std::vector<Json> answers = {msg("user", "x"), msg("assistant", "a"), msg("assistant", "b")};
  EXPECT_FALSE(history::drop_tool_rounds(answers, 2));
  EXPECT_EQ(answers.size(), 3u);
}

Json steering(const std::string& text) {
  return msg("user", "[The merchant, while you were working] " + text);
}
std::size_t count_of(const std::vector<Json>& messages, std::string_view text) {
  std::size_t n = 0;
  for (const Json& m : messages) n += m.at("content") == text ? 1 : 0;
  return n;
}

// When leaving old rounds out is not enough, the oldest earlier exchanges go,
// cut at merchant messages; the request's own message stays, its position
// follows it, and one note says so however often the request is fitted.
TEST(FitRequest, EarlierExchangesGoAtMerchantMessagesWhenRoundsAreNotEnough) {
  std::vector<Json> messages = {assistant_call("{}"), tool("early round")};
  for (int i = 0; i < 119; ++i) {
    messages.push_back(msg("user", "q" + std::to_string(i)));
    messages.push_back(msg("user", "[Quillmark] a note of the engine"));  // not a place to cut at
    messages.push_back(msg("assistant", "a" + std::to_string(i)));
  }
  std::size_t own = messages.size();  // 359
  messages.push_back(msg("user", "now"));
  for (int i = 0; i < 60; ++i) messages.push_back(steering("s" + std::to_string(i)));
  messages.push_back(assistant_call("{}"));
  messages.push_back(tool("newest round"));  // 422 messages

  ASSERT_TRUE(history::fit_request(messages, 399, own));
  // The early round went first, then the exchanges before the ninth
  // merchant message (with the note on that round).
  EXPECT_EQ(messages.size(), 397u);
  EXPECT_EQ(messages[0].at("content"), history::kDroppedEarlierNote);
  EXPECT_EQ(messages[1].at("content"), "q8");
  EXPECT_EQ(count_of(messages, history::kDroppedRoundsNote), 0u);
  EXPECT_EQ(messages[own].at("content"), "now");
  EXPECT_EQ(messages.back().at("content"), "newest round");

  // Fitted again as the request grows: the cut goes on, the note stays one.
  for (int i = 60; i < 150; ++i) messages.push_back(steering("s" + std::to_string(i)));
  messages.push_back(assistant_call("{}"));
  messages.push_back(tool("next round"));
  ASSERT_TRUE(history::fit_request(messages, 399, own));
  EXPECT_EQ(messages.size(), 398u);
  EXPECT_EQ(count_of(messages, history::kDroppedEarlierNote), 1u);
  EXPECT_EQ(messages[0].at("content"), history::kDroppedEarlierNote);
  EXPECT_EQ(messages[1].at("content"), "q38");
  EXPECT_EQ(messages[own].at("content"), "now");
  EXPECT_EQ(messages.back().at("content"), "next round");
}

TEST(FitRequest, TheRequestsOwnMessageNeverGoes) {
  struct Case {
    const char* name;
    std::size_t earlier;   // plain exchanges before the request's own message
    std::size_t steering;  // merchant messages of this request before its newest round
    bool ok;
    std::size_t size;
    std::size_t own;
    const char* second;  // the message after the request's own
  };
  const Case cases[] = {
      // Only the request's own message is left to cut at: the front goes up
      // to it, then its oldest messages before the newest round.
      {"earlier exchanges and messages after its own", 20, 420, true, 399, 1, "[The merchant"},
      {"no earlier exchange", 0, 450, true, 399, 0, "[Quillmark] Earlier"},
      {"within the cap", 10, 100, true, 123, 20, "[The merchant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> messages;
    for (std::size_t i = 0; i < c.earlier; ++i) {
      messages.push_back(msg("user", "q" + std::to_string(i)));
      messages.push_back(msg("assistant", "a" + std::to_string(i)));
    }
    std::size_t own = messages.size();
    messages.push_back(msg("user", "now"));
    for (std::size_t i = 0; i < c.steering; ++i) messages.push_back(steering("s" + std::to_string(i)));
    messages.push_back(assistant_call("{}"));
    messages.push_back(tool("newest round"));
    EXPECT_EQ(history::fit_request(messages, 399, own), c.ok);
    EXPECT_EQ(messages.size(), c.size);
    ASSERT_LT(own + 1, messages.size());
    EXPECT_EQ(messages[own].at("content"), "now");
    EXPECT_TRUE(messages[own + 1].at("content").get<std::string>().starts_with(c.second));
    EXPECT_EQ(count_of(messages, history::kDroppedEarlierNote), c.size < 399 ? 0u : 1u);
    if (own > 0) {
      EXPECT_EQ(messages[0].at("content") == history::kDroppedEarlierNote, c.size == 399);
    }
    EXPECT_EQ(messages[messages.size() - 2].at("role"), "assistant");
    EXPECT_EQ(messages.back().at("content"), "newest round");
  }

  // Nothing but the request and what came after its newest reply: unchanged.
  std::vector<Json> messages = {msg("user", "now"), msg("assistant", "a")};
  for (int i = 0; i < 500; ++i) messages.push_back(steering("s" + std::to_string(i)));
  std::size_t own = 0;
  EXPECT_FALSE(history::fit_request(messages, 399, own));
  EXPECT_EQ(messages.size(), 502u);
  EXPECT_EQ(own, 0u);
}

TEST(ShrinkRequest, StartsWithTheToolResultsItCanKeep) {
  const std::string long_result(5'000, 'r');
  auto request = [&] {
    return std::vector<Json>{
        msg("system", "rules"),
        msg("user", std::string(450, 'u')),  // a merchant's message is never cut
        assistant_call(Json{{"content", std::string(50'000, 'w')}}.dump()),
        tool(long_result),
        assistant_call("{}"),
        tool(long_result),
        assistant_call(Json{{"content", std::string(5'000, 'w')}}.dump()),  // the last assistant message
        tool(long_result),
    };
  };
  const std::uint64_t full = history::conversation_size(request());

  // Three tool results: the first pass is k = 3, which leaves all three whole
  // and shrinks only the earlier assistant messages; that is enough here.
  auto messages = request();
  ASSERT_GT(full, 60'000u);
  history::shrink_request(messages, 60'000);
  EXPECT_EQ(messages[3].at("content"), long_result);
  EXPECT_EQ(messages[5].at("content"), long_result);
  EXPECT_EQ(messages[7].at("content"), long_result);
  EXPECT_NE(messages[2], request()[2]);
  EXPECT_EQ(messages[6], request()[6]);
  EXPECT_EQ(messages[1], request()[1]);

  // A budget that k = 3 does not meet: k = 2 cuts the first result, k = 1
  // the second; the last result and the last assistant message stay whole.
  messages = request();
  history::shrink_request(messages, 2 * 17'000);
  const std::string cut_result = cut(std::string(400, 'r'), history::kSmallRequestNote);
  EXPECT_EQ(messages[3].at("content"), cut_result);
  EXPECT_EQ(messages[5].at("content"), long_result);  // k = 2 reached half the budget
  EXPECT_EQ(messages[7].at("content"), long_result);
  EXPECT_LE(history::conversation_size(messages), 17'000u);
  EXPECT_EQ(messages[1], request()[1]);

  messages = request();
  history::shrink_request(messages, 2 * 1'000);  // out of reach: every pass runs
  EXPECT_EQ(messages[3].at("content"), cut_result);
  EXPECT_EQ(messages[5].at("content"), cut_result);
  EXPECT_EQ(messages[7].at("content"), long_result);
  EXPECT_EQ(messages[6], request()[6]);
  EXPECT_EQ(messages.size(), 8u);

  // Under the budget nothing changes.
  messages = request();
  history::shrink_request(messages, full);
  EXPECT_EQ(messages, request());
}
