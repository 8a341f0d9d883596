/*
 * Tests ChatStreamReader, which takes a chat reply body in chunks through feed, passes each delta
 * line's text to its callback, and ends with a ChatEnd. That end comes either from the feed that
 * reaches a done or error line, or from finish once the body runs out. The tests check three
 * things. Where the body is cut never changes the deltas or the result. Each kind of ending gives
 * its own sentence. The reader keeps only the unfinished line and ignores input after the end.
 */
#include "client/chat_stream.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillmark::client {
namespace {

// Gathers everything one reading shows, so a single equality compares the deltas, the success flag
// and the text. The operator<< below lets gtest print an Outcome that fails to match.
struct Outcome {
  std::vector<std::string> deltas;
  bool ok = false;
  std::string text;  // the error sentence, or the step's compact JSON
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << (o.ok ? "ok " : "error ") << o.text << " deltas:";
  for (const auto& d : o.deltas) os << " [" << d << "]";
  return os;
}

// Reads `body` cut at the given offsets (ascending), then ends the body.
Outcome read_cut(std::string_view body, const std::vector<std::size_t>& cuts) {
  Outcome o;
  // The callback appends each delta's text in the order the reader delivers it.
  ChatStreamReader reader([&](const std::string& t) { o.deltas.push_back(t); });
  std::size_t at = 0;
  std::optional<ChatEnd> end;
  // Feeds the bytes from `at` up to `to`. Once a feed has returned a ChatEnd, later chunks are not
  // fed, as a caller that stops at the end would do. `at` still advances so later slices stay
  // aligned. A cut equal to the current position, such as a cut at 0, feeds an empty chunk.
  auto feed = [&](std::size_t to) {
    if (!end) end = reader.feed(body.substr(at, to - at));
    at = to;
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(body.size());
  // finish is called only when no feed returned an end, that is, when the body ran out before any
  // done or error line.
  ChatEnd last = end ? *end : reader.finish();
  auto result = last.result();
  o.ok = result.ok();
  // On success the text is the compact JSON of the result; on failure it is the error sentence.
  o.text = result ? json::compact(result->to_json()) : result.error();
  return o;
}

Outcome read_whole(std::string_view body) { return read_cut(body, {}); }

// Mixes CRLF endings, blank and whitespace-only lines, JSON values that are not objects, objects
// with another, a non-string or no type, leading and trailing spaces, and lines after done. Per
// kExpected, a delta line with no text or a non-string text still delivers an empty string, and
// the other odd lines are skipped.
const std::string kReply =
    "{\"type\":\"delta\",\"text\":\"H\xc3\xa9\"}\r\n"
    "\n"
    "  \t\f\r\n"
    "null\n"
    "[1,2]\n"
    "{\"type\":\"other\",\"text\":\"skip\"}\n"
    "{\"type\":5}\n"
    "{\"text\":\"no type\"}\n"
    "{\"type\":\"delta\"}\n"
    "{\"type\":\"delta\",\"text\":7}\n"
    "  {\"type\":\"delta\",\"text\":\"llo \xe2\x80\x9cq\xe2\x80\x9d\"}  \n"
    "{\"type\":\"done\",\"message\":{\"content\":\"Hello\"},\"finishReason\":\"stop\",\"usage\":null,\"x\":1}\r\n"
    "{\"type\":\"delta\",\"text\":\"after done\"}\n"
    "not json after done\n";

// The result keeps only message, finishReason and usage from the done line, dropping type and the
// extra field x. Nothing after done adds a delta.
const Outcome kExpected{{"H\xc3\xa9", "", "", "llo \xe2\x80\x9cq\xe2\x80\x9d"},
                        true,
                        R"({"message":{"content":"Hello"},"finishReason":"stop","usage":null})"};

TEST(ChatStreamTest, EveryCuttingGivesTheSameEventsAndResult) {
  // ASSERT, so a broken whole-body read stops the test before the thousands of cut readings.
  ASSERT_EQ(read_whole(kReply), kExpected);
  // One byte at a time.
  std::vector<std::size_t> every;
  // Cuts at every offset from 1 to size-1 feed the body one byte at a time.
  for (std::size_t i = 1; i < kReply.size(); ++i) every.push_back(i);
  EXPECT_EQ(read_cut(kReply, every), kExpected);
  // Every single cut, and every pair of cuts close enough to cut one line
  // (or a CR from its LF) into three.
  for (std::size_t a = 0; a <= kReply.size(); ++a) {
    ASSERT_EQ(read_cut(kReply, {a}), kExpected) << "cut at " << a;
    // Keeping b within 24 bytes of a places both cuts inside one short line or across a CR and its
    // LF.
    for (std::size_t b = a + 1; b <= std::min(kReply.size(), a + 24); ++b)
      ASSERT_EQ(read_cut(kReply, {a, b}), kExpected) << "cuts at " << a << ", " << b;
  }
  // Random cuttings into many pieces.
  std::mt19937 rng(7);
  // The fixed seed makes the cuttings repeatable; each offset becomes a cut with a chance of about
  // one in four.
  for (int round = 0; round < 300; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < kReply.size(); ++i)
      if (rng() % 4 == 0) cuts.push_back(i);
    ASSERT_EQ(read_cut(kReply, cuts), kExpected) << "round " << round;
  }
}

TEST(ChatStreamTest, EndingsAndTheirSentences) {
  const std::string network = "Can't reach Quillmark. Check your internet connection and try again. (";
  struct Row {
    std::string body;
    Outcome expected;
  };
  // A body that ends without a done or error line gives the cut-off sentence: an empty body,
  // deltas only, or a done line with no newline, which is never read as a line. An error line ends
  // the reply: later deltas are not delivered, and a missing or non-string message gives the fixed
  // sentence. A done line without finishReason reports it as null.
  const std::vector<Row> rows = {
      {"", {{}, false, network + "the reply was cut off)"}},
      {"{\"type\":\"delta\",\"text\":\"a\"}\n", {{"a"}, false, network + "the reply was cut off)"}},
      {"{\"type\":\"done\",\"message\":1}", {{}, false, network + "the reply was cut off)"}},
      {"{\"type\":\"delta\",\"text\":\"a\"}\n{\"type\":\"error\",\"message\":\"Model overloaded.\"}\n"
       "{\"type\":\"delta\",\"text\":\"b\"}\n",
       {{"a"}, false, "Model overloaded."}},
      {"{\"type\":\"error\"}\n", {{}, false, "The model request failed"}},
      {"{\"type\":\"error\",\"message\":42}\n", {{}, false, "The model request failed"}},
      {"{\"type\":\"done\",\"message\":{},\"usage\":null}\n", {{}, true, R"({"message":{},"finishReason":null,"usage":null})"}},
  };
  for (const auto& row : rows) EXPECT_EQ(read_whole(row.body), row.expected) << row.body;

  struct Prefix {
    std::string body;
    std::string start;
  };
  // Each row's line is not one whole JSON value, or it fails to decode as a done step. Only the
  // "unexpected response: " start is checked, with the decoder's detail where one is given.
  const std::vector<Prefix> decode = {
      {"data: {\"type\":\"delta\",\"text\":\"a\"}\n", "unexpected response: "},
      {"{\"type\":\"delta\",\"text\":\"a\"} x\n", "unexpected response: "},
      {"\f{\"type\":\"delta\"}\n", "unexpected response: "},
      {"{\"type\":\"done\",\"message\":{},\"usage\":{\"promptTokens\":3}}\n",
       "unexpected response: missing field `cachedTokens`"},
      {"{\"type\":\"done\"}\n", "unexpected response: missing field `message`"},
      // The reply's message is what the turn reads and appends: only an object is one.
      {"{\"type\":\"done\",\"message\":null}\n", "unexpected response: invalid type: null, expected a message object"},
      {"{\"type\":\"done\",\"message\":\"Done\"}\n", "unexpected response: invalid type: string \"Done\", expected a message object"},
      {"{\"type\":\"done\",\"message\":[{}]}\n", "unexpected response: invalid type: sequence, expected a message object"},
  };
  for (const auto& row : decode) {
    Outcome o = read_whole(row.body);
    EXPECT_FALSE(o.ok) << row.body;
    // rfind with position 0 returns 0 only when the text begins with the expected start.
    EXPECT_EQ(o.text.rfind(row.start, 0), 0u) << o.text;
    // Even the delta-like lines in these rows deliver nothing, since they fail before reaching the
    // callback.
    EXPECT_TRUE(o.deltas.empty());
  }
}

TEST(ChatStreamTest, HoldsOnlyTheUnfinishedLine) {
  std::vector<std::string> deltas;
  ChatStreamReader reader([&](const std::string& t) { deltas.push_back(t); });
  EXPECT_FALSE(reader.feed("{\"type\":\"delta\",\"text\":\"one\"}\n{\"type\":\"del"));
  EXPECT_EQ(deltas, (std::vector<std::string>{"one"})) << "a complete line is handled at once";
  // Only the bytes of the unfinished second line stay buffered; the complete first line was
  // consumed.
  EXPECT_EQ(reader.buffered(), std::string("{\"type\":\"del").size());
  EXPECT_FALSE(reader.feed("ta\",\"text\":\"two\"}\n"));
  EXPECT_EQ(reader.buffered(), 0u);
  // The done line ends the reader, so the delta after it in the same chunk is never delivered.
  auto end = reader.feed("{\"type\":\"done\",\"message\":{}}\n{\"type\":\"delta\",\"text\":\"x\"}\n");
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, ChatEnd::Kind::Done);
  EXPECT_TRUE(reader.ended());
  // A feed after the end returns an end again and calls no callback.
  EXPECT_TRUE(reader.feed("{\"type\":\"delta\",\"text\":\"late\"}\n"));
  EXPECT_EQ(deltas, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace quillmark::client
