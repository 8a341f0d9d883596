// The outline of templates, section groups and the section library.
#include <gtest/gtest.h>

#include "theme/outline.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::theme {
namespace {

using testing::TempTheme;

// Pretty JSON plus a trailing line feed is compared to the golden text, so each golden file must
// end with exactly one line feed.
std::string golden(const char* name) {
  return testing::slurp(std::filesystem::path(QM_SOURCE_ROOT) / "libs/theme/tests/golden" / name);
}

// The second argument lists the section kinds that already existed. Here classic gets an empty
// list, and theme-blocks gets the two kinds it had before "section" was added, so the golden files
// fix which sections count as generated.
TEST(Outline, GoldenOutlinesOfTheFixtureThemes) {
  EXPECT_EQ(json::pretty(to_json(sections_and_templates(testing::fixture_theme("classic"), {}))) + "\n",
            golden("classic.outline.json"));
  // The theme was created with only these two sections: "section" came later.
  EXPECT_EQ(json::pretty(to_json(sections_and_templates(testing::fixture_theme("theme-blocks"),
                                                        {"header", "product-information"}))) + "\n",
            golden("theme-blocks.outline.json"));
}

TEST(Outline, GeneratedSectionsJoinTheLibrary) {
  // Any section kind not in the given list is marked generated. With {"header", "section"},
  // product-information is generated, and that alone puts it in the library even though it has no
  // presets.
  auto outline = sections_and_templates(testing::fixture_theme("theme-blocks"), {"header", "section"});
  // Without presets, product-information is listed only because it is new.
  ASSERT_EQ(outline.library.size(), 2u);
  EXPECT_EQ(outline.library[0].kind, "product-information");
  EXPECT_EQ(outline.library[0].category, SectionCategory::product);
  EXPECT_TRUE(outline.library[0].generated);
  EXPECT_EQ(outline.library[0].path, "sections/product-information.liquid");
  EXPECT_FALSE(outline.library[1].generated);
  ASSERT_EQ(outline.templates.size(), 2u);
  EXPECT_TRUE(outline.templates[1].sections[0].generated);
  EXPECT_FALSE(outline.templates[0].sections[0].generated);
}

TEST(Outline, OrderNamesAndCategories) {
  std::vector<std::string> keys{"product", "customers/login", "404", "index", "customers/account", "cart"};
  // The index comes first, then top-level keys in name order (404, cart, product), then keys
  // inside customers/ in name order. stable_sort keeps equal keys in their input order.
  std::stable_sort(keys.begin(), keys.end(), map::template_order);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "404", "cart", "product", "customers/account", "customers/login"}));
  std::vector<std::string> groups{"footer-group", "aside", "header-group", "footer", "header-x"};
  // Names starting with header come first and names starting with footer come last, with other
  // groups in between. Within each of these sets, header-group precedes header-x and footer
  // precedes footer-group.
  std::stable_sort(groups.begin(), groups.end(), map::group_order);
  EXPECT_EQ(groups, (std::vector<std::string>{"header-group", "header-x", "aside", "footer", "footer-group"}));

  const std::pair<const char*, const char*> names[] = {
      {"index", "Home page"}, {"404", "404 page"}, {"page.contact", "Contact page"},
      {"list-collections", "Collections list"}, {"product.alternate", "Product alternate"},
      {"customers/account", "Account"}, {"customers/reset_password", "Reset password"}};
  // The expected names show the rules: a dotted suffix turns "page.contact" into "Contact page"
  // and "product.alternate" into "Product alternate". The customers/ prefix is dropped,
  // underscores become spaces, and the index is called "Home page".
  for (const auto& [key, name] : names) EXPECT_EQ(map::page_name(key), name) << key;

  const std::pair<const char*, SectionCategory> categories[] = {
      {"image-banner", SectionCategory::hero},        {"Video-Hero", SectionCategory::hero},
      {"featured-collection", SectionCategory::collection}, {"collage", SectionCategory::collection},
      {"main-product", SectionCategory::product},      {"quick-order-list", SectionCategory::product},
      {"product-collection", SectionCategory::product}, {"product-banner", SectionCategory::hero},
      {"contact-form", SectionCategory::content},
  };
  // Matching ignores case ("Video-Hero" is hero). Banner and hero words win over product
  // ("product-banner" is hero), and product wins over collection ("product-collection" is
  // product).
  for (const auto& [stem, category] : categories) EXPECT_EQ(map::section_category(stem), category) << stem;
}

// Without an "order", a page lists its sections as the file writes them, not
// sorted: the reader's value has its members sorted, so the names come from the
// text. A name written twice keeps its first place and the reader's (last) value.
TEST(Outline, SectionsWithoutAnOrderFollowTheFile) {
  // The reader here accepts block comments, a leading byte-order mark with a line comment, and
  // duplicate keys. So the page order is recovered from the text itself, not from the parsed
  // object.
  TempTheme t;
  t.write("templates/index.json",
          "{\"sections\": {\"zeta\": {\"type\": \"z\"}, /* a note */ \"alpha\": {\"type\": \"a\"},\n"
          "  \"mid\": {\"type\": \"m\"}, \"zeta\": {\"type\": \"z2\"}}}");
  t.write("sections/header-group.json",
          "\xEF\xBB\xBF// comment\n{\"name\": \"Top\", \"sections\": {\"zeta\": {\"type\": \"z\"}, \"alpha\": "
          "{\"type\": \"a\"}}}");
  // With an "order", the order decides.
  t.write("templates/page.json",
          R"({"order": ["alpha", "zeta"], "sections": {"zeta": {"type": "z"}, "alpha": {"type": "a"}}})");
  auto outline = sections_and_templates(t.root(), {});
  // Turns each section into "id=kind", so one comparison checks both order and type.
  auto ids = [](const PageOutline& page) {
    std::vector<std::string> out;
    for (const auto& s : page.sections) out.push_back(s.id + "=" + s.kind);
    return out;
  };
  ASSERT_EQ(outline.templates.size(), 2u);
  ASSERT_EQ(outline.groups.size(), 1u);
  // Index sorts before page, so templates[0] is index. The duplicate zeta stays first, where it
  // was first written, but takes the later type z2.
  EXPECT_EQ(ids(outline.templates[0]), (std::vector<std::string>{"zeta=z2", "alpha=a", "mid=m"}));
  EXPECT_EQ(ids(outline.groups[0]), (std::vector<std::string>{"zeta=z", "alpha=a"}));
  EXPECT_EQ(ids(outline.templates[1]), (std::vector<std::string>{"alpha=a", "zeta=z"}));
}

// An empty theme yields three empty lists in the JSON form, whatever kinds are passed as known.
TEST(Outline, UnreadableThingsAreLeftOut) {
  TempTheme t;
  EXPECT_EQ(json::compact(to_json(sections_and_templates(t.root(), {"x"}))),
            R"({"templates":[],"groups":[],"library":[]})");
  // A template that is a list, not an object, is still listed but has no sections. The unparsable
  // broken.json is dropped, and nested/deep.json in a subfolder is not listed, which leaves one
  // template.
  t.write("templates/index.json", "[1, 2]");
  t.write("templates/broken.json", "{");
  t.write("templates/nested/deep.json", "{}");
  t.write("sections/raw.liquid", "caf\xE9");  // not UTF-8: no schema, humanized name
  // An "order" that is not a list does not decide the order. The group has no "name", so its name
  // is made from the file name ("Aside"); the raw section has no readable schema and is named
  // "Raw", and it is generated because only "other" is known.
  t.write("sections/aside.json", R"({"sections": {"a": {"type": "raw"}}, "order": "a"})");
  auto outline = sections_and_templates(t.root(), {"other"});
  ASSERT_EQ(outline.templates.size(), 1u);
  EXPECT_TRUE(outline.templates[0].sections.empty());
  ASSERT_EQ(outline.groups.size(), 1u);
  EXPECT_EQ(outline.groups[0].name, "Aside");
  ASSERT_EQ(outline.groups[0].sections.size(), 1u);
  EXPECT_EQ(outline.groups[0].sections[0].name, "Raw");
  EXPECT_TRUE(outline.groups[0].sections[0].generated);
  ASSERT_EQ(outline.library.size(), 1u);
  EXPECT_EQ(outline.library[0].name, "Raw");
}

}  // namespace
}  // namespace quillmark::theme
