// Lookups over schemas and schema translations used by the agent's tools and
// checks and by the theme map.
#include <gtest/gtest.h>

#include "theme/lookups.hpp"
#include "theme/schema_lookups.hpp"
#include "theme/tests/support/temp_theme.hpp"
#include "theme/theme_map.hpp"

namespace quillmark::theme {
namespace {

using json::Json;

// Shared locale tree for the lookups below. It includes an empty section name, an empty copy
// string and an empty key whose only member is also empty, so that resolution of empty paths can
// be tested.
const Json kLocale = Json::parse(R"({
  "sections": {
    "faq": {"name": "FAQ", "settings": {"heading": {"label": "Heading"}}},
    "hero": {"name": "Hero banner"},
    "blank": {"name": ""}
  },
  "settings": {"heading": "Heading"},
  "copy": {"lorem": "Lorem ipsum dolor", "empty": "", "welcome": "Welcome to our store"},
  "": {"": "empty path"}
})");

// resolve_t_key needs the exact lowercase "t:" prefix, splits the rest on dots, and yields text
// only when the final member is a string. A path that stops on an object, a missing member or an
// empty middle part gives nothing.
TEST(TranslationKeys, ResolveOnlyPathsThatEndOnText) {
  struct Case {
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"t:sections.faq.name", "FAQ"},
      {"t:copy.empty", ""},
      {"t:", std::nullopt},  // the empty key is not a member here…
      {"t:.", "empty path"},  // …but two empty parts lead through "" to ""
      {"t:sections.faq", std::nullopt},
      {"t:sections.missing.name", std::nullopt},
      {"t:sections..name", std::nullopt},
      {"sections.faq.name", std::nullopt},
      {"t", std::nullopt},
      {"T:sections.faq.name", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_t_key(c.key, kLocale), c.expected) << c.key;
  // A null locale resolves nothing, even for a key that exists in kLocale.
  EXPECT_EQ(resolve_t_key("t:sections.faq.name", Json()), std::nullopt);
}

// humanize_handle turns each '-', '_' and '.' into one space and upper-cases only the first
// character. So "a--b" keeps two spaces, a leading dash leaves a leading space, and case mapping
// may lengthen text, as with "SSig". is_valid_handle accepts 1 to 100 characters and refuses the
// non-ASCII, slash, dot and space examples.
TEST(Handles, HumanizeAndValidate) {
  const std::pair<const char*, const char*> names[] = {
      {"main-product", "Main product"},      {"customers_account", "Customers account"},
      {"product.alternate", "Product alternate"}, {"a--b", "A  b"},
      {"-x", " x"},                          {"", ""},
      {"étagère", "Étagère"},                {"ßig", "SSig"},
      {"404", "404"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(humanize_handle(in), out) << in;

  const std::pair<std::string, bool> handles[] = {
      {"image-banner_2", true}, {std::string(100, 'a'), true}, {"", false},
      {std::string(101, 'a'), false}, {"caf\xC3\xA9", false}, {"a/b", false}, {"a.b", false}, {"a b", false},
  };
  for (const auto& [h, ok] : handles) EXPECT_EQ(is_valid_handle(h), ok) << h;
}

// A range prints min and max joined by an en dash, then a space and the unit whenever a unit
// member exists, even an empty one. Non-numeric bounds print as JSON and a missing bound as null.
// Select and radio list option values joined by " | " and skip options without a value. An empty
// type gives "", and a missing or non-string type gives "setting".
TEST(Settings, SummaryDescribesTypeRangeAndOptions) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "range", "min": 0, "max": 100, "unit": "px"})", "range 0–100 px"},
      {R"({"type": "range", "min": 0.5, "max": 2})", "range 0.5–2"},
      {R"({"type": "range", "min": 0, "max": 10, "unit": ""})", "range 0–10 "},
      {R"({"type": "range", "min": "1"})", "range \"1\"–null"},
      {R"({"type": "select", "options": [{"value": "a"}, {"label": "no value"}, {"value": "b"}]})", "select: a | b"},
      {R"({"type": "radio", "options": []})", "radio: "},
      {R"({"type": "checkbox"})", "checkbox"},
      {R"({"type": ""})", ""},
      {R"({"type": 3})", "setting"},
      {R"({})", "setting"},
  };
  for (const auto& [setting, summary] : cases) EXPECT_EQ(setting_summary(Json::parse(setting)), summary) << setting;

  Json twelve = Json::parse(R"({"type": "select", "options": []})");
  for (int i = 1; i <= 12; ++i) twelve["options"].push_back({{"value", std::to_string(i)}});
  // Twelve options are given, but only the first eight are listed.
  EXPECT_EQ(setting_summary(twelve), "select: 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8");
}

// describe_settings returns `id “label” (type)` when every word appears in the id, the label, the
// info or the context text. An empty word list matches any setting that yields a description at
// all.
TEST(Settings, DescribeMatchesEveryWordInIdLabelInfoOrContext) {
  Json vendor = Json::parse(R"({"type": "checkbox", "id": "show_vendor", "label": "Show vendor"})");
  EXPECT_EQ(describe_settings(kLocale, {"show", "vendor"}, vendor, ""), "show_vendor “Show vendor” (checkbox)");
  EXPECT_EQ(describe_settings(kLocale, {"price"}, vendor, ""), std::nullopt);
  EXPECT_EQ(describe_settings(kLocale, {"product"}, vendor, "Product information"),
            "show_vendor “Show vendor” (checkbox)");
  EXPECT_EQ(describe_settings(kLocale, {}, vendor, ""), "show_vendor “Show vendor” (checkbox)");

  Json translated = Json::parse(
      R"({"type": "text", "id": "title-text", "label": "t:sections.faq.settings.heading.label", "info": "t:copy.lorem"})");
  // Each word is found in a different place: "lorem" in the resolved info, "heading" in the
  // resolved label and "title" in the id.
  EXPECT_EQ(describe_settings(kLocale, {"lorem", "heading", "title"}, translated, ""),
            "title-text “Heading” (text)");
  // An unresolved label is empty here (not the id, not the handle).
  Json unresolved = Json::parse(R"({"type": "text", "id": "x", "label": "t:nope"})");
  EXPECT_EQ(describe_settings(kLocale, {}, unresolved, ""), "x “” (text)");
  // This header setting gives no description even with an empty word list.
  EXPECT_EQ(describe_settings(kLocale, {}, Json::parse(R"({"type": "header"})"), ""), std::nullopt);
}

// Each row gives a setting, the instance's stored values and the section's display name. A match
// is reported as `label: “text”` using the tag-stripped, trimmed value. A missing or null value
// falls back to the default, and translation keys in values and labels are resolved through
// kLocale. Text that equals the section name, compared without case, counts as placeholder copy. A
// non-string value, a url setting and a setting without an id give nothing.
TEST(Placeholders, RecognisesPlaceholderAndExampleCopy) {
  struct Case {
    const char* setting;
    const char* values;  // the instance's settings
    const char* name;    // the section's display name
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"type": "text", "id": "heading", "label": "Heading"})", R"({"heading": "<p>Lorem ipsum dolor</p>"})", "",
       "Heading: “Lorem ipsum dolor”"},
      {R"({"type": "text", "id": "heading", "label": "Heading"})", R"({"heading": 12})", "", std::nullopt},
      {R"({"type": "text", "id": "heading", "label": "Heading", "default": "Image banner"})", "{}", "",
       "Heading: “Image banner”"},
      {R"({"type": "text", "id": "heading", "label": "Heading", "default": "Image banner"})",
       R"({"heading": null})", "", "Heading: “Image banner”"},
      {R"({"type": "richtext", "id": "t", "label": "Text"})", R"({"t": "  BUTTON  "})", "", "Text: “BUTTON”"},
      {R"({"type": "textarea", "id": "t", "label": "Text"})", R"({"t": "Example of a great story"})", "",
       "Text: “Example of a great story”"},
      {R"({"type": "inline_richtext", "id": "t", "label": "Text"})", R"({"t": "Note — Replace this with facts"})",
       "", "Text: “Note — Replace this with facts”"},
      {R"({"type": "text", "id": "t", "label": "Text"})", R"({"t": "Our story since 1987"})", "", std::nullopt},
      {R"({"type": "text", "id": "t", "label": "Text"})", R"({"t": "Rich text"})", "", "Text: “Rich text”"},
      {R"({"type": "text", "id": "t", "label": "Text"})", R"({"t": "Spring Sale"})", "spring sale",
       "Text: “Spring Sale”"},
      {R"({"type": "text", "id": "t", "label": "Text"})", R"({"t": "Spring Sale"})", "", std::nullopt},
      {R"({"type": "text", "id": "t", "label": "Text"})", R"({"t": "t:copy.welcome"})", "",
       "Text: “Welcome to our store”"},
      // A key whose text is empty counts as no text at all.
      {R"({"type": "text", "id": "t", "label": "Text"})", R"({"t": "t:copy.empty"})", "", std::nullopt},
      {R"({"type": "text", "id": "t", "label": "Text"})", R"({"t": "<b></b>"})", "", std::nullopt},
      // Label fallbacks: an unresolved key and a missing label give the id with spaces.
      {R"({"type": "text", "id": "heading_text", "label": "t:nope"})", R"({"heading_text": "Heading"})", "",
       "heading text: “Heading”"},
      {R"({"type": "text", "id": "heading_text"})", R"({"heading_text": "Heading"})", "", "heading text: “Heading”"},
      {R"({"type": "text", "id": "h", "label": "t:settings.heading"})", R"({"h": "Title"})", "", "Heading: “Title”"},
      {R"({"type": "text", "id": "h", "label": "H"})", R"({"h": "Title"})", "", "H: “Title”"},
      {R"({"type": "url", "id": "h", "label": "Link"})", R"({"h": "Link"})", "", std::nullopt},
      {R"({"type": "text", "label": "Link"})", R"({"h": "Link"})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    Json values = Json::parse(c.values);
    // The context holds pointers, so values and kLocale must stay alive for the whole call; values
    // lives in the loop body for that reason.
    PlaceholderContext context{&values, &kLocale, c.name};
    EXPECT_EQ(is_placeholder_text(context, Json::parse(c.setting)), c.expected) << c.setting << " " << c.values;
  }
}

// placeholder_settings checks the schema's settings in order against the instance values.
// "Questions" is not flagged, although the default is "Heading". The checkbox is skipped, and
// "sub" is flagged because its value equals the section name "FAQ"; its label comes from the
// translated key.
TEST(Placeholders, SettingsOfAnInstanceInSchemaOrder) {
  Json schema = Json::parse(R"({"settings": [
    {"type": "text", "id": "heading", "label": "Heading", "default": "Heading"},
    {"type": "checkbox", "id": "show"},
    {"type": "text", "id": "sub", "label": "t:settings.heading"}
  ]})");
  Json values = Json::parse(R"({"sub": "FAQ", "heading": "Questions"})");
  EXPECT_EQ(placeholder_settings(values, schema, "FAQ", kLocale), (std::vector<std::string>{"Heading: “FAQ”"}));
  // A schema without a settings member yields an empty list.
  EXPECT_TRUE(placeholder_settings(values, Json::parse("{}"), "FAQ", kLocale).empty());
}

// The two name functions differ. display_name returns "" for an unresolved or empty translated
// name and keeps a blank name as it is; only a missing name falls back to the humanized handle.
// map::name_text uses the handle for an unresolved, blank or absent name, but keeps an empty
// resolved name, and returns untrimmed text.
TEST(Names, TheFallbacksOfAnUnresolvedOrMissingName) {
  Json unresolved = Json::parse(R"({"name": "t:sections.nope.name"})");
  Json resolved_empty = Json::parse(R"({"name": "t:sections.blank.name"})");
  Json blank = Json::parse(R"({"name": "  "})");
  Json missing = Json::parse("{}");
  // The schema display name of the tools: an unresolved key gives nothing.
  EXPECT_EQ(display_name(kLocale, unresolved, "image-banner"), "");
  EXPECT_EQ(display_name(kLocale, resolved_empty, "image-banner"), "");
  EXPECT_EQ(display_name(kLocale, blank, "image-banner"), "  ");
  EXPECT_EQ(display_name(kLocale, missing, "image-banner"), "Image banner");
  EXPECT_EQ(display_name(kLocale, Json::parse(R"({"name": "t:sections.hero.name"})"), "x"), "Hero banner");
  // The theme map's and outline's name: the handle stands in for an unresolved or blank name.
  EXPECT_EQ(map::name_text(kLocale, &unresolved["name"], "image-banner"), "Image banner");
  EXPECT_EQ(map::name_text(kLocale, &resolved_empty["name"], "image-banner"), "");
  EXPECT_EQ(map::name_text(kLocale, &blank["name"], "image-banner"), "Image banner");
  EXPECT_EQ(map::name_text(kLocale, nullptr, "image-banner"), "Image banner");
  Json spaced = Json(" Hero ");
  EXPECT_EQ(map::name_text(kLocale, &spaced, "x"), " Hero ");
}

// words splits on anything that is neither a letter nor a digit in the Unicode sense, so accented
// letters, CJK characters and "½" survive as words. A run of only separators gives an empty list.
TEST(Search, WordsAndTranslationEntries) {
  EXPECT_EQ(words("Button-radius, 2px"), (std::vector<std::string>{"Button", "radius", "2px"}));
  EXPECT_EQ(words("  çà et là; 第二 ½ "), (std::vector<std::string>{"çà", "et", "là", "第二", "½"}));
  EXPECT_TRUE(words(" -- ").empty());

  // matches_words needs every word to occur in the entry's key or text, regardless of case; an
  // empty word list matches any entry.
  KeyText entry{"sections.image-banner.settings.button_label", "Button label"};
  EXPECT_TRUE(matches_words({"image", "banner", "button"}, entry));
  EXPECT_TRUE(matches_words({"label"}, entry));
  EXPECT_FALSE(matches_words({"image", "radius"}, entry));
  EXPECT_TRUE(matches_words({}, entry));
}

// For each label, translation_keys_summary trims it, skips it if blank, and looks for entries
// whose trimmed text matches it without regard to case. The label is printed trimmed. A label with
// no match gets the set_translations hint. Four entries match "Heading", but only three keys
// appear, in the order this expectation fixes.
TEST(Search, LabelsFindTheirTranslationKeys) {
  std::vector<KeyText> entries = {
      {"sections.a.name", "Heading"}, {"settings.b", " heading "}, {"x.y.z", "HEADING"},
      {"sections.faq.name", "FAQ"},   {"a.b.c.d", "Heading"},    {"zz", "Text"},
  };
  EXPECT_EQ(translation_keys_summary({"Heading", "  ", " faq ", "Banner"}, entries),
            (std::vector<std::string>{
                "Heading → t:settings.b (also t:x.y.z, t:sections.a.name)",
                "faq → t:sections.faq.name",
                "Banner → none yet (add it with set_translations)",
            }));
  EXPECT_TRUE(translation_keys_summary({}, entries).empty());
}

// strip_tags removes text from a '<' to the next '>', and it also drops a lone '>'. An unmatched
// '<' drops everything after it. The trims remove leading spaces, slashes and no-break spaces, or
// every leading repeat of a given prefix.
TEST(Text, StripTagsAndSmallTrims) {
  const std::pair<const char*, const char*> tags[] = {
      {"<p>Lorem <b>ipsum</b></p>", "Lorem ipsum"}, {"a > b", "a  b"}, {"a < b", "a "}, {"plain", "plain"}};
  for (const auto& [in, out] : tags) EXPECT_EQ(strip_tags(in), out) << in;
  EXPECT_EQ(trim_start_space_and_slash(" // \u00A0/x/ "), "x/ ");
  EXPECT_EQ(trim_start_repeated("\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF"), "{}");
}

// instances_of_type lists a path to "settings" for each section or block of the given type. A
// section comes before its blocks, blocks go in key order (b0 before b1), and nested blocks come
// directly after their parent. A non-object section is skipped, and a non-object root gives
// nothing.
TEST(Templates, InstancesOfATypeSectionsBeforeTheirBlocks) {
  Json tpl = Json::parse(R"({"sections": {
    "main": {"type": "product", "blocks": {"b1": {"type": "product"}, "b0": {"type": "text",
             "blocks": {"n": {"type": "product"}}}}},
    "aside": {"type": "text"},
    "broken": "x"
  }})");
  EXPECT_EQ(instances_of_type(tpl, "product"),
            (std::vector<KeyPath>{{"sections", "main", "settings"},
                                  {"sections", "main", "blocks", "b0", "blocks", "n", "settings"},
                                  {"sections", "main", "blocks", "b1", "settings"}}));
  EXPECT_TRUE(instances_of_type(Json::parse("[]"), "product").empty());

  std::vector<Json> found;
  block_settings_of_type(tpl["sections"]["main"]["blocks"], "product", found);
  // Both matching blocks lack a "settings" member, so each contributes a null value.
  EXPECT_EQ(found, (std::vector<Json>{Json(), Json()}));
  EXPECT_EQ(settings_of(Json::parse(R"({"settings": {"a": 1}})")), Json::parse(R"({"a": 1})"));
}

// setting_definitions parses leniently (the leading comment is accepted) and needs a top-level
// array. It joins the entries' settings arrays in order, skipping a settings member that is an
// object; an object root or unparseable text gives nothing. setting_default uses an explicit
// default, even null or 0, before the rules by type. Without one, a checkbox gives false, a select
// gives its first option value, and other settings give null.
TEST(Settings, DefinitionsDefaultsAndOptions) {
  auto defs = setting_definitions(R"(// comment
    [{"name": "theme_info"}, {"settings": [{"id": "a"}, {"id": "b"}]}, {"settings": {"id": "no"}}, {"settings": [{"id": "c"}]}])");
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[2]["id"], "c");
  EXPECT_TRUE(setting_definitions(R"({"settings": [{"id": "a"}]})").empty());
  EXPECT_TRUE(setting_definitions("not json").empty());

  const std::pair<const char*, const char*> defaults[] = {
      {R"({"type": "checkbox"})", "false"},
      {R"({"type": "checkbox", "default": true})", "true"},
      {R"({"type": "select", "options": [{"value": "a"}, {"value": "b"}]})", "\"a\""},
      {R"({"type": "select", "default": null, "options": [{"label": "x"}]})", "null"},
      {R"({"type": "text"})", "null"},
      {R"({"type": "range", "default": 0})", "0"},
  };
  for (const auto& [def, value] : defaults) EXPECT_EQ(json::compact(setting_default(Json::parse(def))), value) << def;
  // Each option gives its value, or null when it has none; a non-array options member gives an
  // empty list.
  EXPECT_EQ(option_values(Json::parse(R"({"options": [{"value": 1}, {}]})")), (std::vector<Json>{Json(1), Json()}));
  EXPECT_TRUE(option_values(Json::parse(R"({"options": "a"})")).empty());
}

// theme_info takes the first "theme_info" entry in the settings schema. It trims the name and cuts
// it to 60 characters, and a non-string version gives an empty string. An object root or a missing
// theme folder leaves the fields empty.
TEST(ThemeInfo, ReadsTrimsAndCutsTheIdentity) {
  auto info = theme_info(testing::fixture_theme("classic"));
  EXPECT_EQ(info.theme_name, "Harbor");
  EXPECT_EQ(info.theme_version, "2.1.0");
  EXPECT_EQ(info.theme_author, "Quillmark fixtures");

  testing::TempTheme t;
  t.write("config/settings_schema.json",
          R"([{"name": "other"}, {"name": "theme_info", "theme_name": "  )" + std::string(80, 'n') +
              R"(  ", "theme_version": 2}, {"name": "theme_info", "theme_name": "second"}])");
  info = theme_info(t.root());
  EXPECT_EQ(info.theme_name, std::string(60, 'n'));
  EXPECT_EQ(info.theme_version, "");

  t.write("config/settings_schema.json", R"({"name": "theme_info", "theme_name": "x"})");
  EXPECT_EQ(theme_info(t.root()).theme_name, "");
  EXPECT_EQ(theme_info(t.root() / "missing").theme_name, "");
}

}  // namespace
}  // namespace quillmark::theme
