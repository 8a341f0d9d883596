// Request classification, the brief rule and the plan: its file, the reading
// of make_plan's arguments and the texts the model reads about it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/planning/classify.hpp"
#include "agent/planning/plan.hpp"
#include "base/tests/support/temp_dir.hpp"

using namespace quillmark;
using json::Json;
using planning::PlanItem;
namespace plan = planning::plan;
namespace stdfs = std::filesystem;

namespace {

// Reads in binary mode so that the golden comparison sees the exact bytes, newlines included.
std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a PlanItem in field order. Status defaults to "open" and the note to empty, which matches
// what a freshly made plan item looks like.
PlanItem item(std::string id, std::string part, std::string approach, std::string done_when,
              std::string status = "open", std::string note = "") {
  return {std::move(id), std::move(part), std::move(approach), std::move(done_when), std::move(status),
          std::move(note)};
}

}  // namespace

// Each case checks only the big flag. A request counts as big when its text holds a big-request
// phrase in any letter case, even inside a longer word ("Rebuilding"), or when force is set.
TEST(ClassifyRequest, BigAndNormal) {
  struct Case {
    const char* message;
    bool force;
    bool big;
  };
  // The German message still matches through "NEW HOMEPAGE"; non-ASCII text around the phrase does
  // not stop the match. The empty message is normal.
  const Case cases[] = {
      {"REDESIGN the home page", false, true},          // case does not matter
      {"Make the header sticky", false, false},
      {"Rebuilding the cart drawer please", false, true},  // a phrase inside a longer word
      {"Make it look LIKE THIS WEBSITE", false, true},
      {"Make the header sticky", true, true},           // an attached image forces it
      {"Änderungen am NEW HOMEPAGE bitte", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    auto limits = planning::classify_request(c.message, c.force);
    EXPECT_EQ(limits.big, c.big) << c.message;
  }
  // With force set, even a message like "x" gets the whole big limit set, not just the flag. The
  // two limit sets are fixed values that do not depend on the message.
  EXPECT_EQ(planning::classify_request("x", true),
            (planning::RequestLimits{200, 300'000, 30, 70, true}));
  EXPECT_EQ(planning::classify_request("Make the header sticky", false),
            (planning::RequestLimits{40, 120'000, 15, 35, false}));
}

// needs_brief splits on whitespace, including U+3000 and U+00A0. Two words need no brief and three
// do. skip turns the brief off. Messages that begin exactly, with the same letter case, with "Fix
// this Theme Check problem" or "Fix these Theme Check problems" are exempt.
TEST(NeedsBrief, WordsPrefixesAndSkip) {
  struct Case {
    const char* message;
    bool skip;
    bool want;
  };
  const Case cases[] = {
      {"sticky header", false, false},
      {"  sticky\n\theader  ", false, false},
      {"make header sticky", false, true},
      {"make\u3000header\u3000sticky", false, true},  // ideographic space splits words
      {"make\u00a0header\u00a0sticky", false, true},  // so does a no-break space
      {"make header sticky", true, false},
      {"Fix this Theme Check problem in sections/header.liquid", false, false},
      {"Fix these Theme Check problems in two files", false, false},
      {"fix this Theme Check problem in sections/header.liquid", false, true},
      {"Fix this theme check problem now", false, true},  // exact, case-sensitive prefix
  };
  for (const auto& c : cases) EXPECT_EQ(brief::needs_brief(c.message, c.skip), c.want) << c.message;
}

// The golden bytes fix the format: two-space indent, key order, the camelCase "doneWhen", quotes
// and newlines escaped, non-ASCII written unescaped, and no trailing newline. Loading the file
// back gives equal items.
TEST(PlanFile, GoldenBytesAndRoundTrip) {
  quillmark::testing::TempDir dir;
  const std::vector<PlanItem> items = {
      item("p1", "Hero with \"New In\"", "image-banner", "A heading\nand a button"),
      item("p2", "Grüße über Größen", "", "Käse ✓", "done", "built it"),
  };
  plan::save(items, dir.path);
  const std::string want =
      "[\n"
      "  {\n"
      "    \"id\": \"p1\",\n"
      "    \"part\": \"Hero with \\\"New In\\\"\",\n"
      "    \"approach\": \"image-banner\",\n"
      "    \"doneWhen\": \"A heading\\nand a button\",\n"
      "    \"status\": \"open\",\n"
      "    \"note\": \"\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"p2\",\n"
      "    \"part\": \"Grüße über Größen\",\n"
      "    \"approach\": \"\",\n"
      "    \"doneWhen\": \"Käse ✓\",\n"
      "    \"status\": \"done\",\n"
      "    \"note\": \"built it\"\n"
      "  }\n"
      "]";
  EXPECT_EQ(read_all(dir.path / ".quillmark" / "plan.json"), want);
  auto loaded = plan::load(dir.path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, items);

  // An empty list is written as "[]" and loads as an empty plan, which is different from a missing
  // one.
  plan::save({}, dir.path);  // rewritten whole
  EXPECT_EQ(read_all(dir.path / ".quillmark" / "plan.json"), "[]");
  ASSERT_TRUE(plan::load(dir.path));
  EXPECT_TRUE(plan::load(dir.path)->empty());
}

// load gives an empty optional for a missing file and for each bad text: empty text, an object, a
// non-object entry, a missing note, a null field, and truncated JSON.
TEST(PlanFile, LoadRefusesWhatIsNoPlan) {
  quillmark::testing::TempDir dir;
  EXPECT_FALSE(plan::load(dir.path));  // missing
  stdfs::create_directories(dir.path / ".quillmark");
  const char* bad[] = {
      "",
      "{}",
      "[1]",
      "[{\"id\":\"p1\",\"part\":\"x\",\"approach\":\"\",\"doneWhen\":\"y\",\"status\":\"open\"}]",  // no note
      "[{\"id\":\"p1\",\"part\":\"x\",\"approach\":null,\"doneWhen\":\"y\",\"status\":\"open\",\"note\":\"\"}]",
      "[{\"id\":\"p1\"",
  };
  for (const char* text : bad) {
    std::ofstream(dir.path / ".quillmark" / "plan.json", std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(plan::load(dir.path)) << text;
  }
}

// save does not throw when .quillmark is a plain file, and it does not create a missing project
// folder.
TEST(PlanFile, SaveFailureIsIgnored) {
  quillmark::testing::TempDir dir;
  std::ofstream(dir.path / ".quillmark") << "a file where the folder should be";
  plan::save({item("p1", "x", "", "y")}, dir.path);  // no throw, nothing written
  EXPECT_FALSE(stdfs::exists(dir.path / ".quillmark" / "plan.json"));
  plan::save({item("p1", "x", "", "y")}, dir.path / "gone");  // a removed project is not made again
  EXPECT_FALSE(stdfs::exists(dir.path / "gone"));
}

// Only the first 16 items are kept. Ids are numbered by position, p1 to p16.
TEST(ParsePlan, TwentyItemsGiveSixteen) {
  Json list = Json::array();
  for (int i = 1; i <= 20; ++i) {
    list.push_back({{"part", "Part " + std::to_string(i)}, {"done_when", "seen"}});
  }
  auto items = plan::parse_plan({{"items", list}});
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 16u);
  EXPECT_EQ(items->front().id, "p1");
  EXPECT_EQ(items->back().id, "p16");
  EXPECT_EQ(items->back().part, "Part 16");
}

// An entry with a blank or missing part, and any non-object entry, is dropped without using up an
// id, so "Hero" becomes p1. A non-string approach becomes empty, and text is trimmed. Fields are
// then cut to 160 (part), 120 (approach) and 300 (done-when) characters.
TEST(ParsePlan, BlankPartsUseNoIdAndFieldsAreClipped) {
  const std::string long_part(200, 'a');
  Json args = {{"items",
                {{{"part", "   "}, {"done_when", "x"}},
                 {{"approach", "new section"}},
                 42,
                 {{"part", "  Hero  "}, {"approach", 7}, {"done_when", "\n A heading \n"}},
                 {{"part", long_part}, {"approach", std::string(130, 'b')}, {"done_when", std::string(301, 'c')}}}}};
  auto items = plan::parse_plan(args);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0], item("p1", "Hero", "", "A heading"));
  EXPECT_EQ((*items)[1].id, "p2");
  EXPECT_EQ((*items)[1].part, std::string(160, 'a'));
  EXPECT_EQ((*items)[1].approach, std::string(120, 'b'));
  EXPECT_EQ((*items)[1].done_when, std::string(300, 'c'));

  // Cut in characters, never inside one.
  std::string accented;
  // Each "é" is 2 bytes in UTF-8, so 170 of them make 340 bytes. Cut to 160 characters, the part
  // is 320 bytes, with no character split.
  for (int i = 0; i < 170; ++i) accented += "é";
  // parse_item takes the item's number from its caller: 3 gives p3.
  auto wide = plan::parse_item({{"part", accented}}, 3);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->id, "p3");
  EXPECT_EQ(wide->part.size(), 320u);

  // parse_plan refuses null, an array, a non-array "items", an empty "items", and a list whose
  // every entry is dropped.
  for (const Json& none : {Json(nullptr), Json::array(), Json{{"items", "x"}}, Json{{"items", Json::array()}},
                           Json{{"items", {{{"part", ""}}}}}}) {
    EXPECT_FALSE(plan::parse_plan(none)) << none.dump();
  }
}

// item_line shows the approach in brackets only when it is not empty.
TEST(PlanTexts, ItemLineProgressAndSaved) {
  EXPECT_EQ(plan::item_line(item("p1", "Hero", "", "A heading shows")), "p1: Hero. Done when: A heading shows");
  EXPECT_EQ(plan::item_line(item("p2", "Reviews", "new section", "Stars show")),
            "p2: Reviews [new section]. Done when: Stars show");

  std::vector<PlanItem> items = {item("p1", "Hero", "", "A", "done", "ok"), item("p2", "Reviews", "new section", "B"),
                                 item("p3", "Footer", "", "C")};
  EXPECT_EQ(plan::progress_text(items),
            "Plan: 1 of 3 done. Next: p2: Reviews [new section]. Done when: B Then: p3.");
  items[1].status = "blocked";
  EXPECT_EQ(plan::progress_text(items), "Plan: 2 of 3 done. Next: p3: Footer. Done when: C");
  items[2].status = "done";
  // Once no item is open, the text switches to asking for one theme_check and a summary.
  EXPECT_EQ(plan::progress_text(items), "Plan: all 3 parts are done or blocked. Run theme_check once, then summarize.");

  // count_done counts only "done", while count_closed also counts "blocked".
  EXPECT_EQ(plan::count_done(items), 2u);
  EXPECT_EQ(plan::count_closed(items), 3u);
  // first_open gives nullptr when nothing is open. Otherwise it points into the vector itself, so
  // the pointer stays valid only while the vector is not reallocated.
  EXPECT_EQ(plan::first_open(items), nullptr);
  items[1].status = "open";
  EXPECT_EQ(plan::first_open(items), &items[1]);
  EXPECT_EQ(plan::open_items(items), std::vector<PlanItem*>{&items[1]});
  EXPECT_EQ(plan::count_closed(items), 2u);
  // event_items lists every item, open or closed, with its id, part, status and note.
  auto entries = plan::event_items(items);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (turn::PlanEntry{"p1", "Hero", "done", "ok"}));

  // The fixed instructions are followed by one item_line per item, each on a new line, with no
  // trailing newline.
  EXPECT_EQ(plan::plan_saved_text({item("p1", "Hero", "", "A"), item("p2", "Reviews", "x", "B")}),
            "Plan saved. Build it part by part, in order. When a part is really in the theme, call update_plan "
            "with done and a short note; if one truly can't be done (it needs the merchant's own content, say), "
            "mark it blocked with the reason. You can't change the plan, and you can't finish while parts are "
            "open.\np1: Hero. Done when: A\np2: Reviews [x]. Done when: B");
}
