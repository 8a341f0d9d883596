// remember: store notes kept by the agent, and what it refuses.
#include "agent/tools/remember.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "theme/tests/support/temp_theme.hpp"
#include "workspace/notes.hpp"

namespace quillmark::tools::remember {
namespace {

using nlohmann::json;

// One refusal sentence covers every note that looks like a link, an address or code, as the rows
// below show.
const std::string kRefused = "Notes are plain preferences or brand facts in words: no links, web addresses or code.";

std::string saved(const std::string& text) {
  // The reply quotes the stored text, after spaces have been collapsed.
  return "Saved to the store notes: \"" + text + "\". The merchant can see and edit it.";
}

class Remember : public ::testing::Test {
 protected:
  // The default now is a fixed time, so the stored at field can be compared exactly.
  ToolOutput remember(const json& args, std::int64_t now = 1700000000) { return run(t.root(), args, now); }
  // Reads the notes back from disk on each call, so tests see what run actually stored.
  std::vector<notes::Note> kept() const { return notes::load(t.root()).notes; }
  theme::testing::TempTheme t;
};

TEST_F(Remember, SavesANoteByTheAgent) {
  // Runs of spaces collapse to one and the ends are trimmed. The reply reports no changed files
  // and is ok.
  const ToolOutput out = remember({{"note", "  No pop-ups   on the store \n"}});
  EXPECT_EQ(out, (ToolOutput{saved("No pop-ups on the store"), {}, true}));
  const auto list = kept();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "No pop-ups on the store");
  EXPECT_EQ(list[0].kind, "preference");
  EXPECT_EQ(list[0].by, "ai");
  EXPECT_EQ(list[0].at, 1700000000u);
  // The id is generated, so only its length of 10 is checked.
  EXPECT_EQ(list[0].id.size(), 10u);

  // Only exactly "brand" is a brand fact.
  EXPECT_TRUE(remember({{"note", "Our colour is deep teal"}, {"kind", "brand"}}).ok);
  // Case matters: "Brand", like the number 1, falls back to preference.
  EXPECT_TRUE(remember({{"note", "Headings use a serif font"}, {"kind", "Brand"}}).ok);
  EXPECT_TRUE(remember({{"note", "The voice is warm and plain"}, {"kind", 1}}).ok);
  const auto all = kept();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].kind, "brand");
  EXPECT_EQ(all[2].kind, "preference");
  EXPECT_EQ(all[3].kind, "preference");
}

TEST_F(Remember, RefusalsLeaveTheNotesAlone) {
  // One past the 240 characters accepted in the next test.
  const std::string long_note = "Keep it " + std::string(233, 'a');  // 241 characters
  const struct {
    json note;
    std::string text;
  } rows[] = {
      {"Link to shop.com in the footer", kRefused},
      {"Mention www.x", kRefused},
      {"Use //cdn for images", kRefused},
      {"Get it at HTTPS now", kRefused},
      {"See Shop.example.CO/about", kRefused},
      {"Set a=b everywhere", kRefused},
      {"Do x;y", kRefused},
      {"Make it <b> bold", kRefused},
      {"Use {{ product }}", kRefused},
      {"script tags are fine", kRefused},
      {"Never add <script", kRefused},
      {"Allow script-src self", kRefused},
      {"Links may use javascript:void(0)", kRefused},
      {"Buttons run JavaScript : alert", kRefused},
      {"Use JAVASCRIPT\t:go", kRefused},
      {"Use javascript\u00a0\u00a0:go", kRefused},
      {long_note, "Keep a note to one short sentence."},
      {"ab", "Write the note as one short sentence."},
      {" a  b ", "Write the note as one short sentence."},
      {json(), "Write the note as one short sentence."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.note.dump());
    EXPECT_EQ(remember({{"note", row.note}}), ToolOutput::failed(row.text));
  }
  // No refusal creates the notes file, not even an empty one.
  EXPECT_TRUE(kept().empty());
  EXPECT_FALSE(std::filesystem::exists(notes::notes_path(t.root())));
}

TEST_F(Remember, EverydayWordsAreNotCode) {
  // "script" inside a word, an abbreviation and a number with a point.
  for (const std::string& note : std::vector<std::string>{"e.g. keep it calm", "Keep product descriptions short",
                                                          "No subscriptions upsell", "Prices end in 9.99",
                                                          "No JavaScript pop-ups, ever",
                                                          std::string(240, 'x')}) {
    SCOPED_TRACE(note);
    EXPECT_EQ(remember({{"note", note}}), (ToolOutput{saved(note), {}, true}));
  }
}

TEST_F(Remember, DuplicatesAgainstNotesNotBuilt) {
  // Seeds a built note and a merchant preference. The duplicate check skips built notes.
  ASSERT_TRUE(notes::save(t.root(), {{"a1", "Added a size guide", "built", "ai", 1},
                                     {"a2", "No pop-ups on the store", "preference", "you", 2}}));
  // Case and trailing punctuation are ignored when spotting a duplicate. The reply is ok, but
  // nothing is added.
  EXPECT_EQ(remember({{"note", "NO POP-UPS on the store!"}}), (ToolOutput{"Already in the store notes.", {}, true}));
  EXPECT_EQ(kept().size(), 2u);
  // The same words as a built note are a new preference.
  EXPECT_TRUE(remember({{"note", "Added a size guide"}}).ok);
  ASSERT_EQ(kept().size(), 3u);
  EXPECT_EQ(kept()[2].kind, "preference");
}

// Eight agent threads each save three notes while the merchant adds five through notes::update.
// Every save must survive the races.
TEST_F(Remember, NothingLostBesideTheMerchantsSaves) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 3; ++j)
        EXPECT_TRUE(remember({{"note", "Agent note number " + std::to_string(i * 3 + j)}}).ok);
    });
  threads.emplace_back([&] {
    for (int j = 0; j < 5; ++j)
      EXPECT_TRUE(notes::update(t.root(), [&](std::vector<notes::Note>& list) {
        // Merchant notes are by "you", so they can be told from the agent's.
        list.push_back({notes::new_id(), "Merchant note " + std::to_string(j), "preference", "you", 5});
      }));
  });
  for (auto& th : threads) th.join();
  const auto list = kept();
  EXPECT_EQ(list.size(), 29u);  // 24 + 5, within the 30 kept
  // Checks each of the 24 agent notes by its text, since thread order decides their positions.
  for (int n = 0; n < 24; ++n)
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [&](const notes::Note& x) { return x.text == "Agent note number " + std::to_string(n); }))
        << n;
}

}  // namespace
}  // namespace quillmark::tools::remember
