/*
 * Tests the add_section tool's run on copies of fixture themes. Refused calls must leave every
 * file as it was. A successful call names the new section from drawn ids, edits the template in
 * place and reports the placement and the page order. The tests also cover page, type, setting and
 * block checks, schema page limits, the 25-section limit, the write size cap and the theme's value
 * checks. Script feeds run a fixed sequence of draws, so the generated ids are predictable and the
 * number of draws can be checked.
 */
#include "agent/tools/add_section.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/tests/support/theme_copy.hpp"
#include "agent/tests/support/tool_answers.hpp"
#include "base/json.hpp"
#include "theme/lenient_json.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::tools::add_section {
namespace {

namespace fs = std::filesystem;
using agent_testing::answer_of;
using agent_testing::not_theme_path;
using json::Json;
using theme::testing::fixture_theme;
using theme::testing::slurp;
using theme::testing::TempTheme;
using Answer = agent_testing::ToolAnswer;
using agent_testing::ThemeCopy;

// Draws given in turn, counted; past the script it gives "zzzzzz".
struct Script {
  // Returned in order, one per draw.
  std::vector<std::string> draws;
  // Counts every draw, including those past the end of the list, so a test can prove that nothing
  // was drawn.
  std::size_t used = 0;
  // The lambda captures this, so the Script must outlive every call to the source it returns.
  RandomSource source() {
    return [this] { return used < draws.size() ? draws[used++] : (++used, std::string("zzzzzz")); };
  }
};

// Builds a JSON page template holding n rich-text sections named s0 … s(n-1), listed in that
// order. It is used to fill a page up to and just below the 25-section limit.
std::string with_sections(int n) {
  Json t = {{"sections", Json::object()}, {"order", Json::array()}};
  for (int i = 0; i < n; ++i) {
    t["sections"][fmt::format("s{}", i)] = {{"type", "rich-text"}, {"settings", Json::object()}};
    t["order"].push_back(fmt::format("s{}", i));
  }
  return t.dump(2);
}

TEST(AddSection, RefusalsWriteNothing) {
  ThemeCopy shop("classic");
  // One section allowed only on product templates and one disabled on every template, for the
  // schema-limit refusals.
  shop.write("sections/product-only.liquid", R"({% schema %}{ "name": "P", "enabled_on": { "templates": ["product"] } }{% endschema %})");
  shop.write("sections/no-pages.liquid", R"({% schema %}{ "name": "N", "disabled_on": { "templates": ["*"] } }{% endschema %})");
  shop.write("templates/full.json", with_sections(25));
  // A snapshot of every file, compared at the end to prove that no refused call wrote anything.
  const auto before = shop.files();
  // The section order of the classic fixture's home page, as the "after" errors list it.
  const std::string order = "banner, featured, story, app";
  struct Case {
    Json args;
    std::string want;
  };
  // Page names are turned into templates/<page>.json before checking, so "../../etc/passwd" is
  // refused as that path. Unknown setting ids are listed in sorted order ("alpha", "zeta"),
  // whatever order they were given in, and a valid one such as padding_top is not named. Blocks
  // are counted from 1, so a non-object second block reports "Block 2", and "@app" counts as no
  // block type. An "after" value with a leading space is not trimmed.
  const Case cases[] = {
      {{{"page", "templates/product.liquid"}, {"type", "rich-text"}}, "Sections go on JSON page templates (templates/<page>.json)."},
      {{{"page", "../../etc/passwd"}, {"type", "rich-text"}}, not_theme_path("templates/../../etc/passwd.json")},
      {{{"page", "nope"}, {"type", "rich-text"}}, "There's no templates/nope.json. Pages are the templates/*.json files in the theme map."},
      {{{"page", "collection"}, {"type", "rich-text"}}, "templates/collection.json isn't valid JSON; fix it first."},
      {{{"page", "index"}}, "missing “type”"},
      {{{"page", "index"}, {"type", "../x"}}, "“../x” isn't a section type. Use a name from the theme map, like image-banner."},
      {{{"page", "index"}, {"type", "sections/nothing.liquid"}}, "“nothing” isn't a section type. Use a name from the theme map, like image-banner."},
      {{{"page", "index"}, {"type", "product-only"}}, "The product-only section can't go on the index page (its schema limits where it's used)."},
      {{{"page", "product"}, {"type", "no-pages"}}, "The no-pages section can't go on the product page (its schema limits where it's used)."},
      {{{"page", "index"}, {"type", "rich-text"}, {"settings", "big"}},
       "Settings for The rich-text section must be an object of setting ids and values."},
      {{{"page", "index"}, {"type", "rich-text"}, {"settings", {{"zeta", 1}, {"alpha", 2}, {"padding_top", 4}}}},
       "The rich-text section has no setting “alpha”, “zeta”. Its settings: color_scheme, padding_top."},
      {{{"page", "index"}, {"type", "contact-form"}, {"settings", {{"x", 1}}}}, "The contact-form section has no setting “x”. Its settings: none."},
      {{{"page", "index"}, {"type", "rich-text"}, {"blocks", Json::array({{{"type", "heading"}}, 5})}}, "Block 2 needs a block type."},
      {{{"page", "index"}, {"type", "rich-text"}, {"blocks", Json::array({{{"type", "@app"}}})}}, "Block 1 needs a block type."},
      {{{"page", "index"}, {"type", "rich-text"}, {"blocks", Json::array({{{"type", "../x"}}})}},
       "“../x” isn't a block type. Use a name from the theme map."},
      {{{"page", "index"}, {"type", "rich-text"}, {"blocks", Json::array({{{"type", "video"}}})}},
       "The rich-text section doesn't take “video” blocks. It takes: heading, button."},
      {{{"page", "index"}, {"type", "featured-collection"}, {"blocks", Json::array({{{"type", "heading"}}})}},
       "The featured-collection section doesn't take “heading” blocks. It takes: no blocks."},
      {{{"page", "index"}, {"type", "rich-text"}, {"blocks", Json::array({{{"type", "heading"}, {"settings", {{"x", 1}}}}})}},
       "The “heading” block has no setting “x”. Its settings: heading."},
      {{{"page", "index"}, {"type", "rich-text"}, {"after", "missing"}},
       "There's no section “missing” on this page. Its sections, in order: " + order + "."},
      {{{"page", "index"}, {"type", "rich-text"}, {"after", " banner"}},
       "There's no section “ banner” on this page. Its sections, in order: " + order + "."},
      {{{"page", "cart"}, {"type", "rich-text"}}, "templates/cart.json has no \"order\" list."},
      // The edit guard: a setting value shaped like an app block would add one.
      {{{"page", "index"}, {"type", "rich-text"}, {"settings", {{"padding_top", {{"type", "shopify://apps/reviews/blocks/stars"}}}}}},
       "templates/index.json: this would change, move, add or remove an app block or app embed (\"type\": "
       "\"shopify://apps/…\"). Those belong to the store's installed apps: leave them exactly as they are. To change "
       "one, tell the merchant to use the theme editor (App embeds, or the app's block) or the app's own settings."},
  };
  for (const auto& c : cases) {
    // A fresh Script per case, so the draws from one case never carry into the next.
    Script script;
    Answer a = answer_of(run(shop.root, c.args, script.source()));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.want) << c.args.dump();
  }
  // At 25 sections nothing is drawn for a call without blocks.
  Script script;
  // Called with no blocks on a page already at 25 sections.
  Answer full = answer_of(run(shop.root, {{"page", "full"}, {"type", "rich-text"}}, script.source()));
  EXPECT_EQ(full.text, "templates/full.json already has 25 sections, Shopify's limit. Remove one first.");
  // No draws were used, which shows that the section limit is checked before any id is drawn.
  EXPECT_EQ(script.used, 0u);
  EXPECT_EQ(shop.files(), before);
}

// The template the section would make passes the writers' cap: refused with
// their sentence, and the template stays as it was.
TEST(AddSection, ATemplatePastTheWriteCapIsRefused) {
  ThemeCopy shop("classic");
  const auto before = shop.files();
  // A single heading value of 1,048,576 bytes pushes the whole template past the 1048576-byte cap.
  const Json big_heading = Json::array({{{"type", "heading"}, {"settings", {{"heading", std::string(1'048'576, 'h')}}}}});
  Answer a = answer_of(run(shop.root, {{"page", "index"}, {"type", "rich-text"}, {"blocks", big_heading}}));
  EXPECT_FALSE(a.ok);
  // The exact size depends on the rest of the template, so only the start and the end of the
  // message are checked.
  EXPECT_TRUE(a.text.starts_with("templates/index.json: too large (")) << a.text.substr(0, 200);
  EXPECT_TRUE(a.text.ends_with(" bytes, max 1048576)")) << a.text.substr(0, 200);
  EXPECT_EQ(shop.files(), before);
}

TEST(AddSection, AddsInPlaceAndKeepsTheTemplate) {
  ThemeCopy shop("classic");
  // Only the first draw is expected to be used for the section id.
  Script script{{"Ab-C_1d2e3f", "XYZ987"}};
  // The padded page " ./index.json " and the type " sections/rich-text.liquid" are both trimmed
  // and normalised, to index and rich-text.
  Answer a = answer_of(run(shop.root, {{"page", " ./index.json "}, {"type", " sections/rich-text.liquid"}}, script.source()));
  EXPECT_TRUE(a.ok) << a.text;
  // The id comes from the first draw, lower-cased, stripped of non-alphanumerics and cut to six
  // characters: "Ab-C_1d2e3f" gives "abc1d2e3f", then "abc1d2". It is prefixed by the type with
  // "_" for "-".
  EXPECT_EQ(a.text, "Added the rich-text section to templates/index.json as “rich_text_abc1d2”, at the end. "
                    "Page order now: banner, featured, story, app, rich_text_abc1d2.");
  EXPECT_EQ(a.changed, std::vector<std::string>{"templates/index.json"});
  const std::string text = shop.read("templates/index.json");
  // The template's leading comment survives, which shows that the file is edited in place rather
  // than parsed and dumped again.
  EXPECT_TRUE(text.starts_with("// The home page. Comments like this one are common in templates.\n"));
  auto parsed = theme::parse_lenient(text);
  ASSERT_TRUE(parsed);
  // A section added without settings still gets an empty settings object and no blocks key.
  EXPECT_EQ((*parsed)["sections"]["rich_text_abc1d2"], Json::parse(R"({"settings": {}, "type": "rich-text"})"));

  struct Case {
    Json args;
    std::string place;
  };
  // Putting a section after the last one reads as "at the end", and the position "middle" also
  // lands at the end.
  const Case places[] = {
      {{{"after", "rich_text_abc1d2"}}, "at the end"},
      {{{"after", "banner"}}, "after “banner”"},
      {{{"position", "start"}}, "at the top"},
      {{{"position", "middle"}}, "at the end"},
  };
  for (const auto& c : places) {
    Json args = c.args;
    args["page"] = "index";
    args["type"] = "rich-text";
    // No Script is passed here, so the ids are not fixed; the checks look only at the placement
    // text and the id prefixes.
    Answer p = answer_of(run(shop.root, args));
    EXPECT_TRUE(p.ok) << p.text;
    EXPECT_NE(p.text.find(", " + c.place + ". Page order now: "), std::string::npos) << p.text;
  }
  auto order = (*theme::parse_lenient(shop.read("templates/index.json")))["order"];
  // Five sections from the first add plus four from the loop.
  EXPECT_EQ(order.size(), 9u);
  EXPECT_EQ(order[0].get<std::string>().substr(0, 10), "rich_text_");  // at the top
  EXPECT_EQ(order[1], "banner");
  // Index 2, because the section added at the top moved banner down to index 1.
  EXPECT_EQ(order[2].get<std::string>().substr(0, 10), "rich_text_");  // after banner
}

// A template that gives "sections" and "order" twice is read with the later
// ones: the file, read back, holds what the answer says.
TEST(AddSection, NamesGivenTwiceAreEditedWhereTheyAreRead) {
  ThemeCopy shop("classic");
  // The earlier "order" lists "gone", which is not a section. Only the later keys must drive the
  // edit.
  shop.write("templates/page.twice.json", R"({
  "sections": {"x": {"type": "rich-text"}},
  "order": ["gone"],
  "sections": {"x": {"type": "rich-text"}},
  "order": ["x"]
}
)");
  Script script{{"aaaaaa"}};
  Answer a = answer_of(run(shop.root, {{"page", "page.twice"}, {"type", "rich-text"}}, script.source()));
  ASSERT_TRUE(a.ok) << a.text;
  // The reported order starts from the later ["x"]; the earlier "gone" plays no part.
  EXPECT_EQ(a.text, "Added the rich-text section to templates/page.twice.json as “rich_text_aaaaaa”, at the end. "
                    "Page order now: x, rich_text_aaaaaa.");
  auto read = theme::parse_lenient(shop.read("templates/page.twice.json"));
  ASSERT_TRUE(read);
  // Read back with the lenient parser, which also keeps the later keys, so the new id sits in the
  // order and sections that are read.
  EXPECT_EQ((*read)["order"], Json::array({"x", "rich_text_aaaaaa"}));
  EXPECT_EQ((*read)["sections"]["rich_text_aaaaaa"], Json::parse(R"({"settings": {}, "type": "rich-text"})"));
}

TEST(AddSection, BlocksIdsAndSchemaLimits) {
  ThemeCopy shop("classic");
  // This version of product-only is allowed on product and page templates, for the page.contact
  // and product adds below.
  shop.write("sections/product-only.liquid", R"({% schema %}{ "name": "P", "enabled_on": { "templates": ["product", "page"] } }{% endschema %})");
  // Two blocks of one type get distinct ids; drawn ids already taken are drawn again.
  shop.write("templates/page.json", R"({ "sections": { "rich_text_aaaaaa": { "type": "rich-text" } }, "order": ["rich_text_aaaaaa"] })");
  // Blocks are drawn before the section. "h1h1h1" names the first heading. The repeat is taken, so
  // "h2h2h2" names the second. "AAAAAA" lower-cases to "aaaaaa", which the page already uses, as
  // does the next draw, so "cccccc" names the section.
  Script script{{"h1h1h1", "h1h1h1", "h2h2h2", "AAAAAA", "aaaaaa", "cccccc"}};
  Answer a = answer_of(run(shop.root,
                           {{"page", "page"},
                            {"type", "rich-text"},
                            {"settings", {{"padding_top", 8}}},
                            {"blocks", Json::array({{{"type", "heading"}}, {{"type", " heading "}, {"settings", {{"heading", "Hi"}}}}})}},
                           script.source()));
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "Added the rich-text section to templates/page.json as “rich_text_cccccc”, at the end, with 2 blocks. "
                    "Page order now: rich_text_aaaaaa, rich_text_cccccc.");
  auto section = (*theme::parse_lenient(shop.read("templates/page.json")))["sections"]["rich_text_cccccc"];
  // Each block gets a settings object even when none was given, and block_order follows the order
  // of the blocks in the arguments.
  EXPECT_EQ(section, Json::parse(R"({"type": "rich-text", "settings": {"padding_top": 8},
    "blocks": {"heading_h1h1h1": {"type": "heading", "settings": {}}, "heading_h2h2h2": {"type": "heading", "settings": {"heading": "Hi"}}},
    "block_order": ["heading_h1h1h1", "heading_h2h2h2"]})"));

  // A page template of a kind the schema names; page.contact is a page.
  EXPECT_TRUE(answer_of(run(shop.root, {{"page", "page.contact"}, {"type", "product-only"}})).ok);
  EXPECT_TRUE(answer_of(run(shop.root, {{"page", "product"}, {"type", "product-only"}})).ok);

  // 24 sections: one more fits, at the end.
  shop.write("templates/page.full.json", with_sections(24));
  // A full templates/… path is accepted as the page name as well.
  Answer fits = answer_of(run(shop.root, {{"page", "templates/page.full.json"}, {"type", "rich-text"}}));
  EXPECT_TRUE(fits.ok) << fits.text;
  // The 25th section fits and goes at the end, after s0 and the rest.
  EXPECT_NE(fits.text.find("”, at the end. Page order now: s0, "), std::string::npos);
}

TEST(AddSection, ThemeBlocksAndTheChecks) {
  ThemeCopy shop("theme-blocks");
  // In the theme-blocks fixture the section "section" takes theme blocks from blocks/.
  Answer a = answer_of(run(shop.root, {{"page", "product"}, {"type", "section"}, {"blocks", Json::array({{{"type", "text"}, {"settings", {{"text", "Hi"}}}}})}}));
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_NE(a.text.find(", with 1 block. "), std::string::npos) << a.text;
  const auto before = shop.files();
  Answer priv = answer_of(run(shop.root, {{"page", "product"}, {"type", "section"}, {"blocks", Json::array({{{"type", "_product-details"}}})}}));
  // A block type starting with "_" is refused even though the section takes any theme block.
  EXPECT_EQ(priv.text, "The section section doesn't take “_product-details” blocks. It takes: any theme block (blocks/).");
  Answer unknown = answer_of(run(shop.root, {{"page", "product"}, {"type", "section"}, {"blocks", Json::array({{{"type", "text"}, {"settings", {{"size", 1}}}}})}}));
  EXPECT_EQ(unknown.text, "The “text” block has no setting “size”. Its settings: text.");
  // Neither refusal after the first add changed a file.
  EXPECT_EQ(shop.files(), before);

  // A template the value checks already fail: refused as a whole, nothing written.
  ThemeCopy checks("value-checks/theme");
  const std::string product = checks.read("templates/product.json");
  // The fixture's product template already fails the value checks, so any add to it is refused as
  // a whole.
  Answer c = answer_of(run(checks.root, {{"page", "product"}, {"type", "main-product"}}));
  EXPECT_FALSE(c.ok);
  EXPECT_TRUE(c.text.starts_with("templates/product.json: ")) << c.text;
  // Only the path prefix and a "; " in the text are fixed; the full wording is not.
  EXPECT_NE(c.text.find("; "), std::string::npos);
  EXPECT_EQ(checks.read("templates/product.json"), product);

  // The checks see the new section's own values.
  checks.write("templates/clean.json", "{ \"sections\": {}, \"order\": [] }\n");
  // A clean template still fails once the new section's own description holds "<div>x</div>", and
  // the refusal quotes that value.
  Answer rich = answer_of(run(checks.root, {{"page", "clean"}, {"type", "main-product"}, {"settings", {{"description", "<div>x</div>"}}}}));
  EXPECT_FALSE(rich.ok);
  EXPECT_TRUE(rich.text.starts_with("templates/clean.json: ")) << rich.text;
  EXPECT_NE(rich.text.find("<div>"), std::string::npos) << rich.text;
  // The file keeps its exact bytes, trailing line feed included.
  EXPECT_EQ(checks.read("templates/clean.json"), "{ \"sections\": {}, \"order\": [] }\n");
}

}  // namespace
}  // namespace quillmark::tools::add_section
