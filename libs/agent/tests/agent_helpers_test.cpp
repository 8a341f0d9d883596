// The small readers the engine shares: request words and trigger matching,
// playbook front matter, question options, white-space normalising, picture
// parts, report items, section fingerprints and the model-setting checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../base/tests/support/temp_dir.hpp"
#include "agent/context/helpers.hpp"
#include "agent/context/words_match.hpp"
#include "agent/tools/output.hpp"
#include "base/ids.hpp"
#include "base/json.hpp"

using namespace quillmark;
using json::Json;
using Words = std::vector<std::string>;

namespace {

// Builds the word list and word set the same way match_template does, so these cases show how
// library keywords behave on a request.
words::Match match(std::string_view trigger, std::string_view request) {
  Words list = words::split(request);
  return words::matches(trigger, list, words::WordSet(list.begin(), list.end()));
}

}  // namespace

// Splitting lower-cases the text, breaks it at punctuation and spaces, and drops a plural "s":
// "BADGES," becomes "badge".
TEST(Words, SplitLowerCasesAndDropsPluralS) {
  EXPECT_EQ(words::split("Add BADGES, please!"), (Words{"add", "badge", "please"}));
  // A stem that would end in "s", or be two bytes or shorter, keeps its "s".
  EXPECT_EQ(words::split("class glass its bus gas buses"), (Words{"class", "glass", "its", "bus", "gas", "buse"}));
  // Letters outside ASCII are lower-cased too ("Größe" becomes "größe"), and "·" separates words.
  EXPECT_EQ(words::split("2 colonnes · Größe 3rd"), (Words{"2", "colonne", "größe", "3rd"}));
  EXPECT_EQ(words::split("hello_world-x"), (Words{"hello", "world", "x"}));
  // Text with only white space and punctuation gives no words at all.
  EXPECT_EQ(words::split(" \t…!"), Words{});
}

TEST(Words, TriggersMatchInAnyOrderOrAsAnOrderedRun) {
  struct Case {
    const char* trigger;
    const char* request;
    bool matched;
    std::size_t words;
  };
  // The words field is the trigger's own word count, reported even on a miss, such as 3 for an
  // unmatched "=how it works". "how does it work" fails the "=" form because "does" breaks the
  // run, though split makes "works" into "work". Triggers lose plurals like requests do, so
  // "badges" matches "badge". Empty, "=" and "!!" triggers hold no words and never match.
  const Case cases[] = {
      {"trust badge", "add badges for trust under the button", true, 2},
      {"badge", "Add a badge", true, 1},
      {"badges", "add a badge", true, 1},
      {"=how it works", "add a how it works section", true, 3},
      {"=how it works", "it works, but how?", false, 3},
      {"=how it works", "how does it work", false, 3},
      {"how it works", "it works, but how?", true, 3},
      {"=shop the look", "Shop the LOOKS grid", true, 3},
      {"", "anything", false, 0},
      {"=", "anything", false, 0},
      {"!!", "anything", false, 0},
      {"size guide", "a size chart", false, 2},
  };
  for (const Case& c : cases) {
    words::Match m = match(c.trigger, c.request);
    EXPECT_EQ(m.matched, c.matched) << c.trigger << " / " << c.request;
    EXPECT_EQ(m.words, c.words) << c.trigger;
  }
  Words request = words::split("a sticky add to cart bar");
  words::WordSet set(request.begin(), request.end());
  // The word-list form ignores order, and an empty list never matches.
  EXPECT_TRUE(words::matches(Words{"cart", "sticky"}, set).matched);
  EXPECT_FALSE(words::matches(Words{}, set).matched);
}

TEST(Playbook, ParsesFrontMatterTriggersAndBody) {
  // The title is trimmed. Triggers split at "|", with empty and punctuation-only pieces dropped,
  // and each piece becomes words with the plural rule, so "Size Charts" gives size, chart.
  auto book = playbook::parse(
      "---\nid: size-guide\ntitle:  Size guide on product pages \ntriggers: size guide | Size Charts ||  !! |fit\n"
      "---\nIntro\n## Done when\n- x\n");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->id, "size-guide");
  EXPECT_EQ(book->title, "Size guide on product pages");
  EXPECT_EQ(book->triggers, (std::vector<Words>{{"size", "guide"}, {"size", "chart"}, {"fit"}}));
  EXPECT_EQ(book->body, "Intro\n## Done when\n- x\n");

  // Front matter with no triggers key gives an empty trigger list, and nothing after the closing
  // line gives an empty body.
  auto bare = playbook::parse("---\nid: a\ntitle: b\n---\n");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->triggers.empty());
  EXPECT_EQ(bare->body, "");
}

TEST(Playbook, RefusesTextsNotInTheForm) {
  const char* texts[] = {
      "---\nid: a\ntitle: b\n",              // no closing line
      "---\nid: a\ntitle: b\n---",           // closing "---" without its line feed
      "id: a\ntitle: b\n---\nbody",          // no opening line
      " ---\nid: a\ntitle: b\n---\nbody",    // opening line not first
      "---\nid: a\n---\nbody",               // no title
      "---\nidea: a\ntitle: b\n---\nbody",   // "idea" is not "id"
  };
  for (const char* text : texts) EXPECT_FALSE(playbook::parse(text)) << text;
  // field returns the first line with that key, trimmed at both ends but with inner spaces kept:
  // "a b".
  EXPECT_EQ(playbook::field("x: 1\nid:  a b \nid: c", "id"), "a b");
  // The key must be the whole name before the colon, so "ids" does not answer "id".
  EXPECT_EQ(playbook::field("ids: 1", "id"), std::nullopt);
}

TEST(AskOption, LabelsRequiredBothCut) {
  // Label and description are both trimmed.
  auto o = ask_user::parse_option(Json{{"label", "  Bold  "}, {"description", " Big type "}});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->label, "Bold");
  EXPECT_EQ(o->description, "Big type");

  // A label is cut to 80 characters and a description to 240.
  auto cut = ask_user::parse_option(Json{{"label", std::string(100, 'l')}, {"description", std::string(300, 'd')}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->label, std::string(80, 'l'));
  EXPECT_EQ(cut->description, std::string(240, 'd'));

  // A description that is not a string becomes empty without refusing the option.
  auto no_description = ask_user::parse_option(Json{{"label", "Ok"}, {"description", 3}});
  ASSERT_TRUE(no_description);
  EXPECT_EQ(no_description->description, "");

  // Refused: a blank label, a non-string label, a missing label and a value that is not an object.
  for (const Json& bad : {Json{{"label", "   "}}, Json{{"label", 1}}, Json{{"description", "x"}}, Json("Bold")})
    EXPECT_FALSE(ask_user::parse_option(bad)) << bad.dump();
}

TEST(Text, NormalizeSpaces) {
  // Runs of tabs, line feeds and the ideographic space collapse to one space, and the ends are
  // trimmed.
  EXPECT_EQ(text::normalize_spaces("  Make\tthe\n\nheader\u3000sticky  ", 200), "Make the header sticky");
  // The limit counts characters, not bytes: five "é" cut to 3 keep three whole letters.
  EXPECT_EQ(text::normalize_spaces("ééééé", 3), "ééé");
  // Text that is blank after trimming gives no value rather than an empty string.
  EXPECT_EQ(text::normalize_spaces(" \n ", 10), std::nullopt);
  EXPECT_EQ(text::normalize_spaces(Json(" a  b "), 10), "a b");
  EXPECT_EQ(text::normalize_spaces(Json(5), 10), std::nullopt);
  // The list form drops non-strings and blank entries, and normalises the rest.
  EXPECT_EQ(text::normalize_spaces_list(Json({" a ", 1, "  ", "b\nc"}), 200), (Words{"a", "b c"}));
  // A value that is not an array gives an empty list.
  EXPECT_EQ(text::normalize_spaces_list(Json("a"), 200), Words{});
}

TEST(Text, IdWithType) {
  Json list = Json::parse(R"([{"id":"main","type":"main-product"},{"id":"x"},{"id":1,"type":"t"},"s",
                              {"type":"t","id":"hero"}])");
  // Only objects with a string id and a string type are kept, whatever the order of their keys.
  EXPECT_EQ(text::id_with_type(list), (Words{"main (main-product)", "hero (t)"}));
}

TEST(Eyes, PictureParts) {
  Json part = eyes::jpeg_image_part(std::string("\xFF\xD8\xFF\x00", 4));
  // The bytes are base64-encoded into a JPEG data URL inside an image_url part.
  EXPECT_EQ(json::compact(part), R"({"image_url":{"url":"data:image/jpeg;base64,/9j/AA=="},"type":"image_url"})");

  Json content = Json::array({Json{{"type", "text"}, {"text", "hi"}}, eyes::jpeg_image_part("a"),
                              Json{{"type", "image_url"}, {"image_url", {{"url", "b"}}}}, eyes::jpeg_image_part("c")});
  // image_parts keeps the first n parts of type image_url, in content order, and skips text parts.
  auto two = eyes::image_parts(content, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], content[1]);
  EXPECT_EQ(two[1], content[2]);
  EXPECT_EQ(eyes::image_parts(content, 9).size(), 3u);
  // Content that is not an array has no image parts.
  EXPECT_TRUE(eyes::image_parts(Json("text"), 2).empty());
}

TEST(Eyes, ReportItems) {
  // A missing evidence field gives empty evidence.
  EXPECT_EQ(eyes::parse_report_item(Json{{"id", "p2"}, {"verdict", "missing"}}), (eyes::ReportItem{"p2", ""}));
  auto long_one = eyes::parse_report_item(Json{{"id", "p1"}, {"evidence", std::string(300, 'e')}});
  ASSERT_TRUE(long_one);
  // Evidence is cut to 240 characters.
  EXPECT_EQ(long_one->evidence, std::string(240, 'e'));
  // The id must be a string and present; otherwise the item is refused.
  EXPECT_FALSE(eyes::parse_report_item(Json{{"id", 2}, {"evidence", "x"}}));
  EXPECT_FALSE(eyes::parse_report_item(Json{{"evidence", "x"}}));
}

TEST(Glance, ChangedSectionsAndSectionKeys) {
  Json before = Json::parse(R"([{"id":"a","hash":1},{"id":"b","hash":"x"},{"id":"c","hash":3}])");
  Json after = Json::parse(R"([{"id":"b","hash":"y"},{"hash":5},{"id":"a","hash":1},{"id":"new","hash":1},
                               {"id":"c","hash":3}])");
  // A section counts as changed when its id is new or its hash differs, in the after list's order;
  // an entry with no id is skipped.
  EXPECT_EQ(glance::changed_sections(after, before), (Words{"b", "new"}));
  // Against an empty before list, every after entry with an id counts.
  EXPECT_EQ(glance::changed_sections(after, Json::array()), (Words{"b", "a", "new", "c"}));

  Json ids = Json::parse(R"(["shopify-section-template--1__main","shopify-section-sections--2__header",
                             "shopify-section-footer","main","x-shopify-section-a__b",3])");
  // Only strings starting with "shopify-section-" give a key, with a "template--N__" or
  // "sections--N__" part removed; "main", the "x-" form and the number are dropped.
  EXPECT_EQ(page::section_key(ids), (Words{"main", "header", "footer"}));
}

TEST(Files, JsonFilesUnderAFolder) {
  quillmark::testing::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path / "templates/customers");
  fs::create_directories(dir.path / "x.json");
  for (const char* f : {"templates/index.json", "templates/customers/login.json", "templates/a.liquid",
                        "templates/b.json.bak"})
    std::ofstream(dir.path / f) << "{}";
  // The search reaches subfolders, takes only names ending in ".json" and returns full paths in
  // sorted order.
  EXPECT_EQ(tools::json_files(dir.path / "templates"),
            (Words{(dir.path / "templates/customers/login.json").string(), (dir.path / "templates/index.json").string()}));
  // A folder that does not exist gives an empty list rather than a failure.
  EXPECT_TRUE(tools::json_files(dir.path / "missing").empty());
}

TEST(Catalog, ModelSettingChecks) {
  const catalog::Catalog& c = catalog::load_catalog();
  ASSERT_FALSE(c.models.empty());
  ASSERT_FALSE(c.efforts.empty());
  EXPECT_TRUE(catalog::is_model_or_auto("auto"));
  EXPECT_TRUE(catalog::is_model_or_auto(c.models.front().id));
  // Model ids must match exactly: a trailing space, or "Auto" instead of "auto", is refused.
  EXPECT_FALSE(catalog::is_model_or_auto(c.models.front().id + " "));
  EXPECT_FALSE(catalog::is_model_or_auto("Auto"));
  EXPECT_FALSE(catalog::is_model_or_auto(""));
  EXPECT_TRUE(catalog::is_listed_name(c.efforts.front()));
  EXPECT_FALSE(catalog::is_listed_name(c.efforts.front() + "x"));
  // "auto" is accepted as a model choice but is not a listed effort name.
  EXPECT_FALSE(catalog::is_listed_name("auto"));
  EXPECT_EQ(stock::default_source(), "unsplash");
}
