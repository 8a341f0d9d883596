// The theme map: golden texts of the fixture themes, and small made-up themes
// for the rules the fixtures do not reach.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "theme/tests/support/temp_theme.hpp"
#include "theme/theme_map.hpp"

namespace quillmark::theme::map {
namespace {

using testing::TempTheme;

// Golden texts are read byte for byte from the source tree and compared with the whole map.
std::string golden(const char* name) {
  return testing::slurp(std::filesystem::path(QM_SOURCE_ROOT) / "libs/theme/tests/golden" / name);
}

TEST(ThemeMap, GoldenTextsOfTheFixtureThemes) {
  EXPECT_EQ(theme_map(testing::fixture_theme("classic")), golden("classic.map.txt"));
  EXPECT_EQ(theme_map(testing::fixture_theme("theme-blocks")), golden("theme-blocks.map.txt"));
}

TEST(ThemeMap, EmptyAndTinyThemes) {
  TempTheme t;
  // Both an empty theme and a missing folder give an empty map, with no headings.
  EXPECT_EQ(theme_map(t.root()), "");
  EXPECT_EQ(theme_map(t.root() / "missing"), "");
  // Lines are counted as line ends, plus one for unterminated text: twelve terminated lines give
  // 12, "a\nb" gives 2, and an empty file gives 0. Names are made from file names. Empty settings
  // and locale files add no headings.
  t.write("sections/hero.liquid", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
  t.write("sections/empty.liquid", "");
  t.write("sections/open.liquid", "a\nb");
  t.write("config/settings_schema.json", "{}");
  t.write("locales/en.default.schema.json", "{}");
  EXPECT_EQ(theme_map(t.root()),
            "Sections (sections/; “addable” = has presets, so merchants can add it in the theme editor):\n"
            "- empty “Empty”, 0 lines\n"
            "- hero “Hero”, 12 lines\n"
            "- open “Open”, 2 lines\n");
}

TEST(ThemeMap, SharedConventionsSmallSectionsBlocksAndSettings) {
  TempTheme t;
  // Six lines: div, render, closing div, schema tag, JSON and endschema, each ending in a line
  // feed.
  t.write("sections/a.liquid",
          "<div style=\"gap: {{ section.settings.gap }}px\">\n{% render \"price\" %}\n</div>\n{% schema %}\n"
          R"({"name": "A", "settings": [{"id": "gap"}, {"id": "pad"}, {"id": "rad"}], "blocks": [{"type": "x"}], "presets": [{"category": "B"}]})"
          "\n{% endschema %}\n");
  t.write("sections/b.liquid",
          "{% render \"price\" %}\n{% schema %}\n"
          R"({"name": "B", "settings": [{"id": "gap"}, {"id": "pad", "type": "range", "min": 0, "max": 4}, {"id": "rad"}]})"
          "\n{% endschema %}\n");
  t.write("sections/c.liquid", "{% render \"price\" %}\n{% schema %}\n{\"name\": \"C\"}\n{% endschema %}\n");
  // Without a final line feed this is 3 lines. A "@theme" block type is listed as "any theme
  // block", and presets mark the section addable.
  t.write("sections/d.liquid",
          "{% schema %}\n{\"name\": \"D\", \"blocks\": [{\"type\": \"@theme\"}], \"presets\": [{}]}\n{% endschema %}");
  t.write("sections/e.liquid",
          "<p>e</p>\n<p>e</p>\n{% schema %}\n"
          R"({"name": "E", "settings": [{"id": "pad"}], "blocks": [{"type": "y"}], "presets": [{"category": "A"}, {"category": "B"}]})"
          "\n{% endschema %}\n");
  t.write("sections/f.liquid", "{% schema %}{\"name\": \"F\"}{% endschema %}\n");
  // A section group file in .liquid form is listed but never analysed.
  t.write("sections/g-group.liquid", "{% schema %}{\"name\": \"G\", \"settings\": [{\"id\": \"gap\"}]}{% endschema %}\n");
  // The leading underscore makes _x a private block, not a theme block.
  t.write("blocks/_x.liquid", "");
  std::string ids;
  // Forty theme settings are written, but the map lists only the first thirty (see `thirty`
  // below).
  for (int i = 1; i <= 40; ++i) ids += fmt::format("{}{{\"id\": \"s{}\"}}", i > 1 ? ", " : "", i);
  t.write("config/settings_schema.json", "[{\"settings\": [" + ids + "]}]");
  // Keys per group count leaf values: b has c (a list counts once), e and f, which makes 3. Group
  // a is empty and counts 0, and groups are listed by name.
  t.write("locales/en.default.schema.json", R"({"b": {"c": [1, 2], "d": {"e": "x", "f": 1}}, "a": {}})");

  std::string thirty;
  for (int i = 1; i <= 30; ++i) thirty += fmt::format("{}s{}", i > 1 ? ", " : "", i);
  // The conventions count 6 sections because g-group is not analysed. A third of 6 is 2, so
  // settings in 2 sections are shared. pad appears in a, b and e; the category used twice (B)
  // comes before the one used once (A).
  EXPECT_EQ(theme_map(t.root()),
            "Sections (sections/; “addable” = has presets, so merchants can add it in the theme editor):\n"
            "- a “A”, 6 lines, blocks: x, addable\n"
            "- b “B”, 4 lines\n"
            "- c “C”, 4 lines\n"
            "- d “D”, 3 lines, blocks: any theme block, addable\n"
            "- e “E”, 5 lines, blocks: y, addable\n"
            "- f “F”, 1 lines\n"
            "- g-group “G”, 1 lines\n"
            "How sections are built in this theme (follow it for a new section so it matches the rest; of 6 "
            "sections):\n"
            "- Shared settings, same ids and types: pad (setting, in 3), gap (setting, in 2), rad (setting, in 2)\n"
            "- Used like:\n"
            "  <div style=\"gap: {{ section.settings.gap }}px\">\n"
            "- Shared snippets:\n"
            "  price (in 3): \n"
            "- Presets are filed under a category: B, A\n"
            "Small addable sections with blocks, good to copy the structure of for a new section: "
            "sections/e.liquid (5 lines), sections/a.liquid (6 lines), sections/d.liquid (3 lines)\n"
            "Theme blocks (blocks/; usable in sections that take any theme block): \n"
            "Private blocks (only for the sections that name them): _x\n"
            "Theme settings (config/settings_schema.json → values in config/settings_data.json), by category:\n"
            "- Settings: " + thirty + "\n"
            "Schema translation groups in locales/en.default.schema.json (keys per group): a (0), b (3)\n");
}

TEST(ThemeMap, SharedEntriesNeedAThirdOfTheSections) {
  std::map<std::string, std::size_t> counts{{"a", 2}, {"b", 1}, {"c", 5}, {"d", 2}};
  // A third of 6 is 2, so b with 1 is dropped. Entries sort by count, highest first, then by name:
  // c 5, then a and d with 2.
  EXPECT_EQ(shared_entries(counts, 6), (std::vector<std::pair<std::string, std::size_t>>{{"c", 5}, {"a", 2}, {"d", 2}}));
  // One of 4 sections is below a third, so nothing is shared.
  EXPECT_TRUE(shared_entries({{"a", 1}}, 4).empty());
  std::map<std::string, std::size_t> many;
  for (char c = 'a'; c <= 'h'; ++c) many[std::string(1, c)] = 4;
  // Eight entries qualify, but the result is capped at six.
  EXPECT_EQ(shared_entries(many, 4).size(), 6u);
}

TEST(DesignValues, NamesSizesAndGroups) {
  const std::pair<const char*, const char*> names[] = {
      {"space-sm: 4px", "space-sm"}, {"color_base", "color"}, {"gap--: 1", "gap"}, {"-x-", "-x"}, {"", ""}};
  // The name ends at the first character that is not a letter, digit or dash ("color_base" gives
  // "color"). Trailing dashes are dropped ("gap--" gives "gap"), while a leading dash stays.
  for (const auto& [in, out] : names) EXPECT_EQ(css_var_name(in), out) << in;

  // Size words sort from small to large, with "small" keyed like "sm". Numbers follow all size
  // words and compare by value, so 2 precedes 10. Words that are neither come after numbers, and a
  // number too long to read keys the same as "1".
  EXPECT_LT(size_key("3xs"), size_key("2xs"));
  EXPECT_LT(size_key("2xs"), size_key("xs"));
  EXPECT_LT(size_key("xs"), size_key("sm"));
  EXPECT_EQ(size_key("sm"), size_key("small"));
  EXPECT_LT(size_key("lg"), size_key("xl"));
  EXPECT_LT(size_key("xl"), size_key("2xl"));
  EXPECT_LT(size_key("2xl"), size_key("10"));
  EXPECT_LT(size_key("2"), size_key("10"));
  EXPECT_EQ(size_key("99999999999999999999"), size_key("1"));
  EXPECT_LT(size_key("10"), size_key("abc"));

  using V = std::vector<std::string>;
  // Names that share a prefix and end in a size word or number are merged into braces, ordered by
  // size_key. Groups keep their first-appearance order, a group of one stays a plain name, and
  // every name gets the "--" prefix.
  EXPECT_EQ(design_items({"space-xs", "color-base", "space-sm", "space-2xl", "space-xl"}),
            (V{"--space-{xs,sm,xl,2xl}", "--color-base"}));
  EXPECT_EQ(design_items({"a--1", "gap-4", "gap-12", "gap-2", "radius", "radius-lg", "w-"}),
            (V{"--a--1", "--gap-{2,4,12}", "--radius-lg", "--w-"}));
  EXPECT_EQ(design_items({"font-body", "-x", "h-xs"}), (V{"--font-body", "---x", "--h-xs"}));
}

TEST(DesignValues, CountedPerFileAndOnlyWhenDefined) {
  TempTheme t;
  // The map counts only variables this theme defines, so "--undefined" and "--ghost" (defined only
  // as "--ghost-") stay out of the list.
  t.write("assets/vars.css", ":root {\n  --accent: red;\n  --gap : 4px;\n  --ghost-: 1px;\n}\n");
  // Uses count once per file; spaces inside var( ) are allowed. Files in assets, snippets, layout,
  // blocks and sections all count.
  for (const char* f : {"assets/a.css", "snippets/b.liquid", "layout/c.liquid", "blocks/d.liquid"})
    t.write(f, "x { color: var(--accent); margin: var( --gap ) var(--gap); width: var(--ghost); height: var(--undefined); }");
  t.write("sections/e.liquid", "a { color: var(--accent) }");
  // Neither the .txt file nor the CSS in a nested assets folder is counted. If the four uses of
  // --gap here counted, gap would outrank accent, which is used in five files.
  t.write("assets/f.txt", "var(--gap) var(--gap) var(--gap) var(--gap)");
  t.write("assets/nested/g.css", "var(--gap)");
  EXPECT_EQ(theme_map(t.root()),
            "Sections (sections/; “addable” = has presets, so merchants can add it in the theme editor):\n"
            "- e “E”, 1 lines\n"
            "Theme blocks (blocks/; usable in sections that take any theme block): d\n"
            "Snippets (snippets/): b\n"
            "Design values (CSS variables the theme defines, most used first; use them in new CSS instead of fixed "
            "colors and sizes): --accent, --gap\n");
}

}  // namespace
}  // namespace quillmark::theme::map
