/*
 * Tests four settings tools: find_setting, find_labels, update_settings and set_translations. Each
 * test first builds a small theme, either by writing files into a TempTheme or by copying a
 * fixture with ThemeCopy. It then calls a tool's run with JSON arguments, reads the result through
 * answer_of, and checks the exact text, the ok flag and the changed list. Refusal tests take a
 * files() snapshot before the calls and compare it afterwards, which proves nothing reached disk.
 * The last test goes through execute with a cancelled CancelToken instead of calling run directly.
 */
#include "agent/tools/settings_tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "agent/tests/support/address_limit.hpp"
#include "agent/tests/support/theme_copy.hpp"
#include "agent/tests/support/tool_answers.hpp"
#include "agent/tools/dispatch.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/lenient_json.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::tools {
namespace {

namespace fs = std::filesystem;
using agent_testing::answer_of;
using json::Json;
using theme::testing::fixture_theme;
using theme::testing::slurp;
using theme::testing::TempTheme;
using Answer = agent_testing::ToolAnswer;
using agent_testing::ThemeCopy;

// A copy of a fixture theme, writable.

// Lines added and removed between a file and its new text, by git.
std::string numstat(const std::string& before, const fs::path& after) {
  // The old text goes into a scratch theme so git can compare two real files; the temporary
  // directory is dropped when t goes out of scope.
  TempTheme t;
  t.write("before", before);
  // Output is redirected into a file inside the scratch theme because std::system gives back only
  // an exit status, not the printed text.
  std::string cmd = "git diff --no-index --numstat " + (t.root() / "before").string() + " " + after.string() + " > " +
                    (t.root() / "out").string();
  (void)std::system(cmd.c_str());
  // numstat prints "added<TAB>removed<TAB>paths", e.g. "1\t1\t/tmp/x/before => ...".
  std::string out = slurp(t.root() / "out");
  // Cuts at the second tab, so the example above becomes "1\t1": one line added and one removed.
  return out.substr(0, out.find('\t', out.find('\t') + 1));
}

// The doubled braces are fmt escapes for literal JSON braces. Every setting built here has the
// same range, unit and default, so the expected answers can share one "range 0–40 px" string and
// "default 4".
std::string range_setting(const std::string& id, const std::string& label) {
  return fmt::format(R"({{ "type": "range", "id": "{}", "label": "{}", "min": 0, "max": 40, "unit": "px", "default": 4 }})", id,
                     label);
}

TEST(FindSetting, TheThemeSettingsTheirValuesAndTheSchemas) {
  TempTheme t;
  // The group name is a t: key, so the answer must resolve it through the locale file below to the
  // label "Shape". radius_bg sits inside a color_scheme_group definition, which the answer reports
  // as set per scheme rather than directly.
  t.write("config/settings_schema.json", R"([
  { "name": "theme_info", "theme_name": "T" },
  { "name": "t:groups.shape", "settings": [
    )" + range_setting("corner_radius", "Corner radius") + R"(,
    { "type": "text", "id": "radius_note", "label": "Radius note" },
    { "type": "color", "id": "accent", "label": "Accent corner radius" },
    { "type": "color_scheme_group", "id": "schemes", "definition": [ { "type": "color", "id": "radius_bg", "label": "Corner radius background" } ] }
  ] }
])");
  // Only the preset named by "current" supplies the "now" values; radius_note is null there.
  t.write("config/settings_data.json", R"({ "current": "Dark", "presets": { "Dark": { "corner_radius": 8, "accent": "#000", "radius_note": null } } })");
  // labels.radius ("Radius") is not expected in the reply, while labels.corner_radius is, so a
  // label must match the whole query, not just one of its words.
  t.write("locales/en.default.schema.json", R"({ "groups": { "shape": "Shape" }, "labels": { "corner_radius": "Corner radius", "radius": "Radius" } })");
  t.write("sections/card.liquid", "{% schema %}{ \"settings\": [" + range_setting("card_corner_radius", "Card corner") +
                                      "], \"blocks\": [ { \"type\": \"badge\", \"settings\": [" +
                                      range_setting("badge_corner_radius", "Badge corner") + "] } ] }{% endschema %}");
  // hero shows how the section label is used as given ("Hero"), independently of the setting id.
  t.write("sections/hero.liquid", "{% schema %}{ \"settings\": [" + range_setting("hero_corner_radius", "Hero") + "] }{% endschema %}");
  // No template uses unused, so its line in the answer carries no instance count or
  // update_settings hint.
  t.write("sections/unused.liquid", "{% schema %}{ \"settings\": [" + range_setting("unused_corner_radius", "U") + "] }{% endschema %}");
  t.write("blocks/chip.liquid", "{% schema %}{ \"settings\": [" + range_setting("chip_corner_radius", "Chip") + "] }{% endschema %}");
  // A section without a schema block must be skipped without error.
  t.write("sections/plain.liquid", "no schema");
  // card on five instances (three in templates, one in customers, one in a group), hero on two, chip on one.
  t.write("templates/index.json", R"({ "sections": { "a": { "type": "card" }, "b": { "type": "card" }, "c": { "type": "hero", "blocks": { "x": { "type": "chip" } } } }, "order": [] })");
  // The leading // line needs the lenient parser; this template still counts toward the card and
  // hero totals.
  t.write("templates/page.json", R"(// comment
{ "sections": { "a": { "type": "card" }, "h": { "type": "hero" } }, "order": [] })");
  t.write("templates/customers/account.json", R"({ "sections": { "a": { "type": "card" } }, "order": [] })");
  t.write("sections/footer-group.json", R"({ "sections": { "a": { "type": "card" } }, "order": [] })");
  // Unparseable JSON must not fail the search; it simply contributes no instances.
  t.write("templates/broken.json", "{ nope");

  // The doubled space and the capitals in the query show that matching ignores case and runs of
  // whitespace.
  Answer a = answer_of(find_setting::run(t.root(), {{"query", "Corner  RADIUS"}}));
  EXPECT_TRUE(a.ok);
  const std::string range = "range 0–40 px";
  // Expected order: theme settings first, then section and block settings file by file, then one
  // line of reusable labels. The block badge gets no instance count or update hint.
  EXPECT_EQ(a.text,
            "Theme setting [Shape] corner_radius “Corner radius” (" + range +
                "), now 8: change it in config/settings_data.json (\"current\")\n"
                "Theme setting [Shape] accent “Accent corner radius” (color), now \"#000\": change it in "
                "config/settings_data.json (\"current\")\n"
                "Theme setting [Shape] radius_bg “Corner radius background” (color): set per color scheme in "
                "config/settings_data.json (\"current\" → schemes → <scheme> → settings)\n"
                "sections/card.liquid: card_corner_radius “Card corner” (" + range +
                "), default 4, on 5 instances in pages; set all with update_settings type \"card\"\n"
                "sections/card.liquid, block “badge”: badge_corner_radius “Badge corner” (" + range + "), default 4\n"
                "sections/hero.liquid: hero_corner_radius “Hero” (" + range +
                "), default 4, on 2 instances in pages; set all with update_settings type \"hero\"\n"
                "blocks/chip.liquid: chip_corner_radius “Chip” (" + range +
                "), default 4, on 1 instance in pages; set all with update_settings type \"chip\"\n"
                "sections/unused.liquid: unused_corner_radius “U” (" + range + "), default 4\n"
                "Existing schema labels you can reuse: t:labels.corner_radius “Corner radius”");

  // A setting whose preset value is null is expected as "default null".
  Answer note = answer_of(find_setting::run(t.root(), {{"query", "radius note"}}));
  EXPECT_EQ(note.text, "Theme setting [Shape] radius_note “Radius note” (text), default null: change it in config/settings_data.json (\"current\")");
  // "?!" holds no words and "zebra" matches nothing; both still answer ok, with a hint, rather
  // than failing.
  for (const char* q : {"?!", "zebra"}) {
    Answer none = answer_of(find_setting::run(t.root(), {{"query", q}}));
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.text, fmt::format("No settings or labels match “{}”. Try fewer or other words (e.g. one word like radius).", q));
  }
}

TEST(FindSetting, EntriesAndLabelsAreCapped) {
  TempTheme t;
  std::string settings, labels;
  // 37 settings named gap_00 … gap_36, all labelled "Gap", so every one matches the query.
  for (int i = 0; i < 37; ++i) settings += fmt::format("{}{}", i ? "," : "", range_setting(fmt::format("gap_{:02}", i), "Gap"));
  // 13 labels gap00 … gap12 under group "l", which the answer must present as t:l.gapNN.
  for (int i = 0; i < 13; ++i) labels += fmt::format("{}\"gap{:02}\": \"Gap\"", i ? "," : "", i);
  t.write("config/settings_schema.json", "[ { \"name\": \"Layout\", \"settings\": [" + settings + "] } ]");
  t.write("locales/en.default.schema.json", "{ \"l\": {" + labels + "} }");
  Answer a = answer_of(find_setting::run(t.root(), {{"query", "gap"}}));
  auto lines = text::split(a.text, '\n');
  // 36 setting lines plus one label line: setting entries stop at 36 and gap_36 is dropped.
  ASSERT_EQ(lines.size(), 37u);
  // A group name without t: is shown as written, here [Layout].
  EXPECT_TRUE(lines[35].starts_with("Theme setting [Layout] gap_35 "));
  std::string want = "Existing schema labels you can reuse: ";
  // Only the first 12 labels (gap00 … gap11) are expected, so the label list is capped at 12.
  for (int i = 0; i < 12; ++i) want += fmt::format("{}t:l.gap{:02} “Gap”", i ? ", " : "", i);
  EXPECT_EQ(lines[36], want);
}

TEST(FindLabels, LooksUpTheGivenLabels) {
  TempTheme t;
  t.write("locales/en.default.schema.json", R"({ "settings": { "heading": "Heading" }, "sections": { "x": { "heading": "Heading" } } })");
  // The number 7 is skipped silently. "heading" still matches "Heading", so lookups ignore case,
  // and each answer names one key plus the others in parentheses.
  Answer a = answer_of(find_labels::run(t.root(), {{"labels", Json::array({"Heading", 7, "heading", "Nope"})}}));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text,
            "Heading → t:settings.heading (also t:sections.x.heading)\n"
            "heading → t:settings.heading (also t:sections.x.heading)\n"
            "Nope → none yet (add it with set_translations)");
  Json many = Json::array();
  // 61 labels L0 … L60, none present in the locale file.
  for (int i = 0; i < 61; ++i) many.push_back(fmt::format("L{}", i));
  Answer capped = answer_of(find_labels::run(t.root(), {{"labels", many}}));
  // Only 60 reply lines come back; the cap drops L60, so the text ends at L59.
  EXPECT_EQ(text::split(capped.text, '\n').size(), 60u);
  EXPECT_TRUE(capped.text.ends_with("L59 → none yet (add it with set_translations)"));
  // A single string is refused even though it is a label; the argument has to be a list.
  Answer text = answer_of(find_labels::run(t.root(), {{"labels", "Heading"}}));
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.text, "labels must be a list of English labels");
  // A list with only a number and a blank string leaves nothing to look up, which gets a different
  // refusal from a wrong type.
  EXPECT_EQ(answer_of(find_labels::run(t.root(), {{"labels", Json::array({1, " "})}})).text, "Give the English labels to look up.");
}

TEST(UpdateSettings, RefusedArguments) {
  // The classic fixture already holds image-banner instances with padding_top 36, which the last
  // case relies on.
  ThemeCopy shop("classic");
  const auto before = shop.files();
  struct Case {
    Json args;
    std::string want;
  };
  // The refusals cover: a dotted setting id, a blank type, a null or absent value, array, object
  // and infinite values, a missing type, an unknown type, and a value every instance already has.
  const Case cases[] = {
      {{{"type", "image-banner"}, {"setting", "a.b"}, {"value", 1}}, "Give a section or block type and one setting id"},
      {{{"type", " "}, {"setting", "x"}, {"value", 1}}, "Give a section or block type and one setting id"},
      {{{"type", "image-banner"}, {"setting", "x"}, {"value", nullptr}}, "`value` is missing"},
      {{{"type", "image-banner"}, {"setting", "x"}}, "`value` is missing"},
      {{{"type", "image-banner"}, {"setting", "x"}, {"value", Json::array({1})}}, "`value` must be text, a number or true/false"},
      {Json::parse(R"({"type": "image-banner", "setting": "x", "value": {"a": 1}})"), "`value` must be text, a number or true/false"},
      {{{"type", "image-banner"}, {"setting", "x"}, {"value", std::numeric_limits<double>::infinity()}},
       "`value` must be text, a number or true/false"},
      {{{"setting", "x"}, {"value", 1}}, "missing “type”"},
      {{{"type", "nowhere"}, {"setting", "padding_top"}, {"value", 12}},
       "No nowhere instances needed changing (none found, or padding_top is already 12)."},
      {{{"type", "image-banner"}, {"setting", "padding_top"}, {"value", 36}},
       "No image-banner instances needed changing (none found, or padding_top is already 36)."},
  };
  for (const auto& c : cases) {
    Answer a = answer_of(update_settings::run(shop.root, c.args));
    EXPECT_EQ(a.text, c.want) << c.args.dump();
    // No case may report a changed file, including the two where the arguments are valid but
    // nothing needs changing.
    EXPECT_TRUE(a.changed.empty());
  }
  // One comparison after all cases proves none of them touched disk.
  EXPECT_EQ(shop.files(), before);
}

TEST(UpdateSettings, EveryInstanceEditedInPlace) {
  ThemeCopy shop("theme-blocks");
  const std::string index = shop.read("templates/index.json");
  // The spaces around " text " are trimmed before matching. The value contains quotes so the
  // answer's JSON-escaped echo can be checked.
  Answer a = answer_of(update_settings::run(shop.root, {{"type", " text "}, {"setting", "text"}, {"value", "Hi \"there\""}}));
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(a.text.starts_with("Set text = \"Hi \\\"there\\\"\" on ")) << a.text;
  EXPECT_NE(a.text.find("templates/index.json"), std::string::npos);
  // The first changed file is this template; its nested text instance lives under hero → group →
  // title, so blocks inside blocks are searched.
  EXPECT_EQ(a.changed.front(), "templates/index.json");
  // Only the changed line differs; the comment and layout stay.
  EXPECT_EQ(numstat(index, shop.root / "templates/index.json"), "1\t1");
  auto parsed = theme::parse_lenient(shop.read("templates/index.json"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["sections"]["hero"]["blocks"]["group"]["blocks"]["title"]["settings"]["text"], "Hi \"there\"");
  EXPECT_TRUE(shop.read("templates/index.json").starts_with("/* Home page"));

  ThemeCopy classic("classic");
  // A type written with an escape is still found.
  classic.write("templates/page.escaped.json", R"({ "sections": { "e": { "type": "image\u002dbanner" } }, "order": ["e"] })");
  // Instances already at the value are not counted.
  classic.write("templates/page.three.json", R"({ "sections": {
    "a": { "type": "image-banner", "settings": { "padding_top": 12 } },
    "b": { "type": "image-banner", "settings": { "padding_top": 36 } },
    "c": { "type": "image-banner" }
  }, "order": ["a", "b", "c"] })");
  // The count is 4 because page.three's "a" is skipped: index.json has 1, page.escaped has 1 and
  // page.three has 2 ("b" and "c").
  Answer n = answer_of(update_settings::run(classic.root, {{"type", "image-banner"}, {"setting", "padding_top"}, {"value", 12}}));
  EXPECT_EQ(n.text,
            "Set padding_top = 12 on 4 image-banner instances in 3 files: templates/index.json, "
            "templates/page.escaped.json, templates/page.three.json");
  // changed lists each written file once, in path order here, even when a file had several
  // instances.
  EXPECT_EQ(n.changed,
            (std::vector<std::string>{"templates/index.json", "templates/page.escaped.json", "templates/page.three.json"}));
  auto three = theme::parse_lenient(classic.read("templates/page.three.json"));
  ASSERT_TRUE(three);
  // "c" had no settings object at all; it gets one holding the new value.
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ((*three)["sections"][id]["settings"]["padding_top"], 12) << id;
}

// A template that gives "sections" twice is read with the later one: the
// file, read back, holds the value the answer reports.
TEST(UpdateSettings, NamesGivenTwiceAreEditedWhereTheyAreRead) {
  ThemeCopy shop("theme-blocks");
  shop.write("templates/page.twice.json", R"({
  "sections": {"m": {"type": "text-twice", "settings": {"size": 4}}},
  "order": ["m"],
  "sections": {"m": {"type": "text-twice", "settings": {"size": 8}}}
}
)");
  // Gives text-twice a schema with a range setting "size", so the instance has a declared setting
  // to edit.
  shop.write("sections/text-twice.liquid",
             R"({% schema %}{"name": "T", "settings": [{"type": "range", "id": "size", "label": "Size", "min": 0, "max": 40, "step": 1, "default": 4}]}{% endschema %})");
  Answer a = answer_of(update_settings::run(shop.root, {{"type", "text-twice"}, {"setting", "size"}, {"value", 20}}));
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "Set size = 20 on 1 text-twice instance in 1 file: templates/page.twice.json");
  auto read = theme::parse_lenient(shop.read("templates/page.twice.json"));
  ASSERT_TRUE(read);
  // Reading back through the same lenient parser gives the value from the second "sections", which
  // is the one the edit must have changed.
  EXPECT_EQ((*read)["sections"]["m"]["settings"]["size"], 20);
}

TEST(UpdateSettings, StopsAtGuardAndValueProblemsListingWhatItWrote) {
  ThemeCopy shop("value-checks/theme");
  shop.write("templates/a.json", R"({ "sections": { "m": { "type": "main-product", "settings": {} } }, "order": ["m"] })");
  // Differs from a.json only in that its order names a section "gone" that isn't in its sections.
  shop.write("templates/b.json", R"({ "sections": { "m": { "type": "main-product", "settings": {} } }, "order": ["m", "gone"] })");
  // Kept to prove the refused file is left byte for byte as it was.
  const std::string b = shop.read("templates/b.json");
  // Files are handled one by one: a.json is written, then b.json stops the call. The answer is not
  // ok, leads with b.json's path and lists only a.json as changed.
  Answer a = answer_of(update_settings::run(shop.root, {{"type", "main-product"}, {"setting", "caption"}, {"value", "<b>x</b>"}}));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("templates/b.json: ")) << a.text;
  EXPECT_EQ(a.changed, std::vector<std::string>{"templates/a.json"});
  EXPECT_NE(shop.read("templates/a.json").find("\"caption\": \"<b>x</b>\""), std::string::npos);
  EXPECT_EQ(shop.read("templates/b.json"), b);

  // The checks see the value being set.
  const std::string a_text = shop.read("templates/a.json");
  // The same instance now takes "<div>x</div>" for description; the refusal quotes the markup and
  // a.json stays as it was after the first call.
  Answer rich = answer_of(update_settings::run(shop.root, {{"type", "main-product"}, {"setting", "description"}, {"value", "<div>x</div>"}}));
  EXPECT_FALSE(rich.ok);
  EXPECT_TRUE(rich.text.starts_with("templates/a.json: ")) << rich.text;
  EXPECT_NE(rich.text.find("<div>"), std::string::npos) << rich.text;
  EXPECT_EQ(shop.read("templates/a.json"), a_text);

  // An instance whose app block the change would disturb is refused with the guard's own sentence.
  ThemeCopy apps("classic");
  // The section's own type is an app block reference, so setting anything on it must be refused.
  apps.write("templates/index.json", R"({ "sections": { "s": { "type": "shopify://apps/x/blocks/y/1", "settings": {} } }, "order": ["s"] })");
  const auto before = apps.files();
  Answer g = answer_of(update_settings::run(apps.root, {{"type", "shopify://apps/x/blocks/y/1"}, {"setting", "size"}, {"value", 2}}));
  EXPECT_FALSE(g.ok);
  // The refusal is prefixed with the file path and then gives the guard's message unchanged.
  EXPECT_TRUE(g.text.starts_with("templates/index.json: this would change, move, add or remove an app block")) << g.text;
  EXPECT_EQ(apps.files(), before);
}

// A dotted key of `parts` parts: "k1.k2…".
std::string dotted(int parts) {
  // dotted(3) is "k1.k2.k3"; dotted(1) is just "k1".
  std::string key = "k1";
  for (int i = 2; i <= parts; ++i) key += fmt::format(".k{}", i);
  return key;
}

// The size of a file a refusal names: "<path>: too large (N bytes, max 1048576)".
std::size_t refused_size(const std::string& refusal, const std::string& path) {
  // Example: for "templates/page.b.json: too large (1200123 bytes, max 1048576)" this returns
  // 1200123.
  const std::string head = path + ": too large (";
  const std::string tail = " bytes, max 1048576)";
  // Returning 0 on any other text makes the EXPECT_GT checks that use it fail, instead of parsing
  // an unrelated message.
  if (!refusal.starts_with(head) || !refusal.ends_with(tail)) return 0;
  return std::stoul(refusal.substr(head.size(), refusal.size() - head.size() - tail.size()));
}

// No file either tool would write passes the writers' cap, and a call that
// would pass it anywhere writes nothing at all.
TEST(SettingsTools, AResultPastTheWriteCapIsRefusedAndNothingIsWritten) {
  ThemeCopy shop("classic");
  shop.write("sections/note-box.liquid",
             R"({% schema %}{"name": "Note", "settings": [{"type": "textarea", "id": "text", "label": "Text"}]}{% endschema %})");
  // page.a has one note-box instance and page.b has two; page.b's have no settings object yet.
  shop.write("templates/page.a.json", R"({ "sections": { "n": { "type": "note-box", "settings": {} } }, "order": ["n"] })");
  shop.write("templates/page.b.json",
             R"({ "sections": { "n": { "type": "note-box" }, "m": { "type": "note-box" } }, "order": ["n", "m"] })");
  shop.write("locales/en.default.json", "{}\n");
  // A French file of about 600 KB, used later so that adding English text to it tips it past the
  // cap.
  shop.write("locales/fr.json", "{\n  \"big\": \"" + std::string(600'000, 'f') + "\"\n}\n");
  const auto before = shop.files();

  // One value of 600,000 bytes: page.a.json stays within the cap, page.b.json
  // (two instances) does not.
  Answer a = answer_of(update_settings::run(shop.root, {{"type", "note-box"}, {"setting", "text"},
                                                       {"value", std::string(600'000, 'x')}}));
  EXPECT_FALSE(a.ok);
  // Two 600,000-byte values put page.b above 1,200,000 bytes. page.a alone would fit, yet changed
  // stays empty, so sizes are checked for every file before any is written.
  EXPECT_GT(refused_size(a.text, "templates/page.b.json"), 1'200'000u) << a.text.substr(0, 200);
  EXPECT_TRUE(a.changed.empty());
  EXPECT_EQ(shop.files(), before);

  // The target alone past the cap, and another language file past it.
  Answer t = answer_of(set_translations::run(shop.root, {{"path", "locales/de.json"},
                                                        {"entries", {{"a.b", std::string(1'048'577, 'd')}}}}));
  EXPECT_FALSE(t.ok);
  EXPECT_GT(refused_size(t.text, "locales/de.json"), 1'048'577u) << t.text.substr(0, 200);
  Answer o = answer_of(set_translations::run(shop.root, {{"path", "locales/en.default.json"},
                                                        {"entries", {{"more", std::string(500'000, 'e')}}}}));
  EXPECT_FALSE(o.ok);
  EXPECT_GT(refused_size(o.text, "locales/fr.json"), 1'100'000u) << o.text.substr(0, 200);
  EXPECT_TRUE(o.changed.empty());
  EXPECT_EQ(shop.files(), before);

  // Just within the cap is written.
  Answer fits = answer_of(update_settings::run(shop.root, {{"type", "note-box"}, {"setting", "text"},
                                                          {"value", std::string(500'000, 'y')}}));
  EXPECT_TRUE(fits.ok) << fits.text.substr(0, 200);
  EXPECT_EQ(fits.changed, (std::vector<std::string>{"templates/page.a.json", "templates/page.b.json"}));
}

// Arguments that would have the tools build texts of hundreds of megabytes on
// the way to a refusal are refused from their sizes, writing nothing, under an
// address-space limit far below what those texts took.
TEST(SettingsTools, HugeResultsAreRefusedBeforeTheyAreMade) {
  // The skip happens before any files are written, so a skipped run leaves no state behind.
  if (!agent_testing::kAddressLimitsWork) GTEST_SKIP() << "address-space limits don't apply under the sanitizers";
  ThemeCopy shop("classic");
  shop.write("sections/note-box.liquid",
             R"({% schema %}{"name": "Note", "settings": [{"type": "textarea", "id": "text", "label": "Text"}]}{% endschema %})");
  std::string sections, order;
  for (int i = 0; i < 300; ++i) {
    // Even-numbered instances start with "text": "old" and odd ones with empty settings, e.g. n0
    // has { "text": "old" } and n1 has {}. Either way all 300 differ from the new value and would
    // all be changed.
    sections += fmt::format("{}\n    \"n{}\": {{ \"type\": \"note-box\", \"settings\": {{{}}} }}", i ? "," : "", i,
                            i % 2 ? "" : " \"text\": \"old\" ");
    order += fmt::format("{}\"n{}\"", i ? ", " : "", i);
  }
  shop.write("templates/page.notes.json", fmt::format("{{\n  \"sections\": {{{}\n  }},\n  \"order\": [{}]\n}}\n", sections, order));
  shop.write("locales/fr.json", "{}\n");
  const auto before = shop.files();

  // One value of 1 MB on 300 instances of one template.
  const Json settings_args = {{"type", "note-box"}, {"setting", "text"}, {"value", std::string(1 << 20, 'v')}};
  // EXPECT_EXIT runs the lambda in a child process under the address limit; the test passes only
  // if that child exits with code 0.
  EXPECT_EXIT(agent_testing::exit_under_address_limit(agent_testing::kTestAddressLimit,
                                                      [&] {
                                                        Answer a = answer_of(update_settings::run(shop.root, settings_args));
                                                        // The start of the answer goes to stderr so a
                                                        // failing child leaves a readable clue; the empty
                                                        // matcher accepts any stderr.
                                                        std::fprintf(stderr, "%s\n", a.text.substr(0, 200).c_str());
                                                        return !a.ok && refused_size(a.text, "templates/page.notes.json") >
                                                                            300u * (1 << 20);
                                                      }),
              ::testing::ExitedWithCode(0), "");
  // One key of 20,000 parts (a 39 KB argument).
  std::string deep = "a";
  // "a" plus 19,999 ".a" is 20,000 parts and 39,999 characters.
  for (int i = 1; i < 20'000; ++i) deep += ".a";
  const Json translation_args = {{"path", "locales/fr.json"}, {"entries", {{deep, "x"}}}};
  EXPECT_EXIT(agent_testing::exit_under_address_limit(
                  agent_testing::kTestAddressLimit,
                  [&] {
                    Answer a = answer_of(set_translations::run(shop.root, translation_args));
                    std::fprintf(stderr, "%s\n", a.text.substr(0, 200).c_str());
                    // The refusal quotes only the first 60 characters of the key plus an ellipsis.
                    return !a.ok && a.text == "“" + deep.substr(0, 60) +
                                                  "…” has 20000 parts; a key has at most 32, like sections.faq.name";
                  }),
              ::testing::ExitedWithCode(0), "");
  // The children share the same directory, so this single comparison proves neither refused call
  // wrote anything.
  EXPECT_EQ(shop.files(), before);
}

TEST(SetTranslations, PathsKeysAndOtherLanguages) {
  ThemeCopy shop("classic");
  shop.write("locales/en.default.json", "{\n  \"general\": { \"hello\": \"Hello\" }\n}\n");
  shop.write("locales/fr.json", "{\n  \"general\": { \"hello\": \"Bonjour\" }\n}\n");
  shop.write("locales/de.json", "{}\n");
  shop.write("locales/fr.schema.json", "{}\n");
  const auto before = shop.files();
  struct Case {
    Json args;
    std::string want;
  };
  // Only files directly under locales/ ending in .json are accepted; subfolders, other extensions
  // and other folders are refused alike.
  const Case refusals[] = {
      {{{"path", "locales/sub/x.json"}, {"entries", {{"a", "b"}}}}, "set_translations only works on locales/*.json files"},
      {{{"path", "locales/x.txt"}, {"entries", {{"a", "b"}}}}, "set_translations only works on locales/*.json files"},
      {{{"path", "config/x.json"}, {"entries", {{"a", "b"}}}}, "set_translations only works on locales/*.json files"},
      {{{"path", "locales/fr.json"}, {"entries", Json::object()}}, "`entries` must map keys to text, e.g. {\"sections.faq.name\": \"FAQ\"}"},
      {{{"path", "locales/fr.json"}, {"entries", "x"}}, "`entries` must map keys to text, e.g. {\"sections.faq.name\": \"FAQ\"}"},
      {{{"path", "locales/fr.json"}, {"entries", {{"a.b", 3}}}}, "The value for “a.b” must be text"},
      {{{"path", "locales/fr.json"}, {"entries", {{"sections..name", "x"}}}}, "“sections..name” isn't a dotted key like sections.faq.name"},
      {{{"path", "locales/fr.json"}, {"entries", {{"general.hello.x", "x"}}}},
       "locales/fr.json: “general.hello” is text, not a group. Fix it with edit_file first."},
      {{{"path", "locales/fr.json"}, {"entries", {{"t:" + dotted(33), "x"}}}},
       "“" + ("t:" + dotted(33)).substr(0, 60) + "…” has 33 parts; a key has at most 32, like sections.faq.name"},
  };
  for (const auto& c : refusals) {
    Answer a = answer_of(set_translations::run(shop.root, c.args));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.want) << c.args.dump();
  }
  EXPECT_EQ(shop.files(), before);

  // Exactly 32 parts is accepted.
  Answer deepest = answer_of(set_translations::run(shop.root, {{"path", "locales/de.json"}, {"entries", {{dotted(32), "x"}}}}));
  EXPECT_EQ(deepest.text, "Set 1 key in locales/de.json.");
  // Resets de.json so the propagation check below starts from an empty German file.
  shop.write("locales/de.json", "{}\n");

  // The leading space and "./" are stripped from the path, and the "t:" prefix is dropped from the
  // key, which is stored as sections.faq.name.
  Answer one = answer_of(set_translations::run(shop.root, {{"path", " ./locales/fr.json"}, {"entries", {{"t:sections.faq.name", "FAQ"}}}}));
  EXPECT_TRUE(one.ok);
  EXPECT_EQ(one.text, "Set 1 key in locales/fr.json.");
  EXPECT_EQ((*theme::parse_lenient(shop.read("locales/fr.json")))["sections"]["faq"]["name"], "FAQ");

  // it.json doesn't exist; it is created with nested groups built from the dotted keys.
  Answer created = answer_of(set_translations::run(shop.root, {{"path", "locales/it.json"}, {"entries", {{"a.b", "x"}, {"a.c", "y"}}}}));
  EXPECT_EQ(created.text, "Set 2 keys in locales/it.json.");
  EXPECT_EQ(*theme::parse_lenient(shop.read("locales/it.json")), Json::parse(R"({"a": {"b": "x", "c": "y"}})"));

  const std::string schema_fr = shop.read("locales/fr.schema.json");
  const std::string schema_en = shop.read("locales/en.default.schema.json");
  // Writing the default English file also adds the new keys, in English, to the other plain
  // language files.
  Answer en = answer_of(set_translations::run(shop.root, {{"path", "locales/en.default.json"},
                                                         {"entries", {{"general.hello", "Hi"}, {"general.bye", "Bye"}}}}));
  EXPECT_TRUE(en.ok) << en.text;
  EXPECT_EQ(en.text,
            "Set 2 keys in locales/en.default.json. Also added them to 3 other language files in this language until they're translated.");
  // The expected changed list names the three other language files, in path order.
  EXPECT_EQ(en.changed, (std::vector<std::string>{"locales/de.json", "locales/fr.json", "locales/it.json"}));
  auto fr = *theme::parse_lenient(shop.read("locales/fr.json"));
  // Existing translations are kept, and only missing keys get the English text.
  EXPECT_EQ(fr["general"]["hello"], "Bonjour");
  EXPECT_EQ(fr["general"]["bye"], "Bye");
  EXPECT_EQ((*theme::parse_lenient(shop.read("locales/de.json")))["general"]["hello"], "Hi");
  // Schema locale files, French or English, are never touched by this propagation.
  EXPECT_EQ(shop.read("locales/fr.schema.json"), schema_fr);
  EXPECT_EQ(shop.read("locales/en.default.schema.json"), schema_en);
}

// The turn's Stop ends a call between files: one stopped before its first
// file writes nothing.
TEST(SetTranslations, AStoppedCallWritesNothing) {
  ThemeCopy shop("classic");
  shop.write("locales/en.default.json", "{}\n");
  shop.write("locales/fr.json", "{}\n");
  const auto before = shop.files();
  CancelToken stop;
  // Cancelled before the call, so the very first file boundary already stops it.
  stop.cancel();
  // Runs through execute, the name-based entry point, because that path is the one that takes the
  // CancelToken.
  ToolOutput out = execute(shop.root, "set_translations",
                           {{"path", "locales/en.default.json"}, {"entries", {{"a.b", "x"}}}}, stop);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "Stopped before any file was written.");
  EXPECT_TRUE(out.changed.empty());
  EXPECT_EQ(shop.files(), before);
}

}  // namespace
}  // namespace quillmark::tools
