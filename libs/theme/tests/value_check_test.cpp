/*
 * Tests the checks on theme JSON values against the value-checks fixture and small made-up texts.
 * Templates and section groups are checked for "order" and "block_order" ids, section and block
 * limits, and rich-text rules on settings found through section and block schemas. Theme settings
 * are checked for ranges and rich text against the settings schema. check_json_values returns its
 * messages in a fixed order; the lower-level pieces (rich text, which paths are checked, schema
 * lookup) are tested directly.
 */
#include "theme/value_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"

namespace quillmark::values {
namespace {

using Messages = std::vector<std::string>;

const std::filesystem::path kFixture =
    std::filesystem::path(QM_SOURCE_ROOT) / "tests/fixtures/themes/value-checks";
const std::filesystem::path kRoot = kFixture / "theme";

const std::string kRichWhy = "rich text allows only paragraphs, lists, headings and inline formatting";
const std::string kInlineWhy =
    "inline rich text allows only <b>, <strong>, <i>, <em>, <u>, <a> and <br>. Put plain text there "
    "(paragraphs belong in a richtext setting)";
// Builds the expected attribute message: only the attribute name and tag vary.
std::string attribute_problem(std::string_view attribute, std::string_view tag) {
  return "can't have the attribute '" + std::string(attribute) + "' on <" + std::string(tag) +
         ">: only links may carry href, title, target and rel";
}

// A read succeeds only when the result is ok and holds a value. Otherwise the test fails here and
// an empty text is returned, so the later comparisons still run.
std::string fixture_text(const std::string& relative) {
  auto text = fs::read_file(kRoot / relative);
  EXPECT_TRUE(text.ok() && text.value()) << relative;
  return text.ok() && text.value() ? *text.value() : std::string();
}

TEST(ValueCheck, FixtureTemplateGivesEveryProblemInOrder) {
  const std::string main = "section 'main' (main-product)";
  // Messages come in a fixed order: the page's "order" first, then each "block_order" from the
  // sections and nested blocks, then setting problems. Settings are found through the section
  // schema, through a theme block file under an @app block, or through the block file when the
  // schema entry has no settings.
  Messages expected = {
      "\"order\" lists 'gone', but there's no section with that id",
      "section 'apps': \"block_order\" lists 'nope', but there's no block with that id",
      "section 'main': \"block_order\" lists 'missing', but there's no block with that id",
      "section 'main' block 'row': \"block_order\" lists 'ghost', but there's no block with that id",
      main + ": setting 'description' can't contain <div>: " + kRichWhy,
      // @app has no schema; its nested block is a theme block from blocks/.
      main + " block 'app' (@app) block 'q' (quote): setting 'quote' " + attribute_problem("class", "p"),
      // A block defined in the section's schema.
      main + " block 'body' (text): setting 'body' " + attribute_problem("onclick", "a"),
      // A schema entry without settings: the theme block file holds them.
      main + " block 'row' (row): setting 'label' can't contain <p>: " + kInlineWhy,
  };
  EXPECT_EQ(check_json_values(kRoot, "templates/product.json", fixture_text("templates/product.json")),
            expected);
  // The same content as a section group is checked the same way.
  EXPECT_EQ(check_json_values(kRoot, "sections/footer-group.json", fixture_text("templates/product.json")),
            expected);
}

TEST(ValueCheck, FixtureThemeSettingsRangesAndRichText) {
  // The ranges come from the settings schema: 100 is a whole maximum, and 2.5 is a fractional
  // minimum.
  EXPECT_EQ(check_json_values(kRoot, "config/settings_data.json", fixture_text("config/settings_data.json")),
            (Messages{
                "theme settings: 'footer_note' can't contain <script>: " + kRichWhy,
                "theme settings: 'page_width' can't be more than 100",
                "theme settings: 'radius' can't be less than 2.5",
            }));
  // A text value or a preset name under "current" is not range-tested, and sections inside
  // settings data are not examined. Unparsable JSON gives no messages instead of an error.
  struct Case {
    const char* name;
    std::string text;
    Messages expected;
  } cases[] = {
      {"in range", R"({"current": {"page_width": 50, "radius": 10}})", {}},
      {"below a whole minimum", R"({"current": {"page_width": -1}})",
       {"theme settings: 'page_width' can't be less than 0"}},
      {"fraction above", R"({"current": {"page_width": 100.5}})",
       {"theme settings: 'page_width' can't be more than 100"}},
      {"text value gets no range test", R"({"current": {"page_width": "120"}})", {}},
      {"preset name", R"({"current": "Default"})", {}},
      {"sections and blocks not examined",
       R"({"current": {"sections": {"a": {"type": "x", "blocks": {"b": {}}, "block_order": ["z"]}}}})", {}},
      {"not JSON", R"({"current": {"page_width": 120,}})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_json_values(kRoot, "config/settings_data.json", c.text), c.expected) << c.name;
  // Without a settings schema nothing is reported.
  EXPECT_EQ(check_json_values(kFixture, "config/settings_data.json", fixture_text("config/settings_data.json")),
            Messages{});
}

// Builds a page with `count` sections named s0, s1 and so on, all of type x.
std::string page_with_sections(int count) {
  std::string text = R"({"sections": {)";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + ("\"s" + std::to_string(i) + "\": {\"type\": \"x\"}");
  return text + "}}";
}

// Builds one section "main" with `count` blocks; the first can be marked static.
std::string section_with_blocks(int count, bool one_static) {
  std::string text = R"({"sections": {"main": {"type": "x", "blocks": {)";
  for (int i = 0; i < count; ++i) {
    text += (i ? "," : "") + ("\"b" + std::to_string(i) + "\": {\"type\": \"t\"");
    if (one_static && i == 0) text += ", \"static\": true";
    text += "}";
  }
  return text + "}}}}";
}

// 25 sections are allowed and 26 are reported. 51 blocks are allowed when one is static, so static
// blocks are not counted toward the limit of 50.
TEST(ValueCheck, SectionAndBlockLimitsAndOrders) {
  struct Case {
    const char* name;
    std::string text;
    // Sections missing from "order" are not reported, but each listed id without a section is. App
    // sections are still checked, nested "block_order" is checked, and values of the wrong shape
    // are silently skipped.
    Messages expected;
  } cases[] = {
      {"25 sections", page_with_sections(25), {}},
      {"26 sections", page_with_sections(26),
       {"this page has 26 sections; Shopify allows at most 25 in one template or group"}},
      {"51 blocks, one static", section_with_blocks(51, true), {}},
      {"51 blocks", section_with_blocks(51, false),
       {"section 'main' has 51 blocks; Shopify allows at most 50 in one section"}},
      {"section missing from order", R"({"sections": {"a": {}, "b": {}}, "order": ["a"]})", {}},
      {"order without sections", R"({"order": ["a", "b"]})",
       {"\"order\" lists 'a', but there's no section with that id",
        "\"order\" lists 'b', but there's no section with that id"}},
      {"nested block_order", R"({"sections": {"main": {"blocks": {"row": {"blocks": {}, "block_order": ["x"]}}}}})",
       {"section 'main' block 'row': \"block_order\" lists 'x', but there's no block with that id"}},
      {"app section still counted",
       R"({"sections": {"a": {"type": "shopify://apps/x/blocks/y/1", "block_order": ["q"]}}})",
       {"section 'a': \"block_order\" lists 'q', but there's no block with that id"}},
      {"odd shapes", R"({"sections": {"a": 5, "b": {"blocks": [], "block_order": "x"}}, "order": {}})", {}},
      {"not an object", "[1, 2]", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_json_values(kRoot, "templates/index.json", c.text), c.expected) << c.name;
}

TEST(ValueCheck, RichTextRules) {
  const json::Json rich = {{"type", "richtext"}, {"id", "t"}};
  const json::Json inline_rich = {{"type", "inline_richtext"}, {"id", "t"}};
  const json::Json text = {{"type", "text"}, {"id", "t"}};
  struct Case {
    const char* name;
    const json::Json& setting;
    json::Json value;
    // A missing problem means the value passes.
    std::optional<std::string> problem;
  } cases[] = {
      {"div in richtext", rich, "<p>a</p><div>b</div>", "can't contain <div>: " + kRichWhy},
      {"div in inline", inline_rich, "<div>b</div>", "can't contain <div>: " + kInlineWhy},
      {"p in inline", inline_rich, "<p>x</p>", "can't contain <p>: " + kInlineWhy},
      {"span in inline", inline_rich, "<span>x</span><br/>", std::nullopt},
      {"upper case tags", rich, "<H2>x</H2><BR>", std::nullopt},
      {"closing tag alone", rich, "x</section>", "can't contain <section>: " + kRichWhy},
      {"first bad tag in text order", rich, "<table><img src=x>", "can't contain <table>: " + kRichWhy},
      {"liquid output", rich, "<div>{{ product.title }}</div>", std::nullopt},
      {"comment and stray signs", rich, "<!-- note --> 1 < 2 <p>ok</p>", std::nullopt},
      {"class on p", rich, "<p class=\"x\">a</p>", attribute_problem("class", "p")},
      {"link attributes", rich, "<a href=\"/x\" target=_blank rel='noopener' title=\"a > b\">x</a>", std::nullopt},
      {"onclick on a link", rich, "<a href='/x' onclick=\"go()\">x</a>", attribute_problem("onclick", "a")},
      {"upper-case attribute", inline_rich, "<a HREF=\"/x\" Data-X=1>x</a>", attribute_problem("data-x", "a")},
      {"self-closing br", rich, "a<br />b", std::nullopt},
      {"unclosed tag ends the attribute scan", rich, "<p>a</p><b class=x", std::nullopt},
      {"not a rich-text setting", text, "<div onclick=x>", std::nullopt},
      {"not a text value", rich, 5, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_rich_text(c.setting, c.value), c.problem) << c.name;
}

TEST(ValueCheck, WhichFilesAreChecked) {
  for (const char* path : {"config/settings_data.json", "templates/index.json", "templates/customers/account.json",
                           "sections/header-group.json"})
    EXPECT_TRUE(is_checked_json(path)) << path;
  for (const char* path : {"sections/header.json", "Templates/index.json", "config/settings_schema.json",
                           "templates/index.liquid", "locales/en.default.json", "./templates/index.json"})
    EXPECT_FALSE(is_checked_json(path)) << path;
  // An unchecked path gives no messages, even for a page over the section limit.
  EXPECT_EQ(check_json_values(kRoot, "sections/header.json", page_with_sections(26)), Messages{});
}

// file_schema reads a path even when it climbs out with "..", so the outside file is found.
TEST(ValueCheck, TypesThatAreNoHandleReadNoFileOutsideTheTheme) {
  // The file is there to be found by a type such as "../../outside" …
  ASSERT_TRUE(file_schema(kRoot, "sections/../../outside.liquid").has_value());
  // … but such a type has no schema, so its settings are not examined.
  std::string text = R"({"sections": {
    "a": {"type": "../../outside", "settings": {"body": "<div>"},
          "blocks": {"b": {"type": "../../outside", "settings": {"body": "<div>"}},
                     "c": {"type": "x", "settings": {"body": "<div>"}}}}}})";
  // Types containing ".." get no schema, so none of their settings are examined. Block c, whose
  // type is a plain name, also gives no message here.
  EXPECT_EQ(check_json_values(kRoot, "templates/index.json", text), Messages{});
  // A missing section file gives no schema.
  EXPECT_FALSE(file_schema(kRoot, "sections/missing.liquid").has_value());
}

}  // namespace
}  // namespace quillmark::values
