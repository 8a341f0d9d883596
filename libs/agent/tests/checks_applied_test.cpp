// Settings and sections a request added that no page shows, in real
// repositories whose first commit is a copy of the classic fixture theme.
#include "agent/checks/applied.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/theme_repo.hpp"

namespace quillmark::checks {
namespace {

using agent_testing::ThemeRepo;
using Files = std::map<std::string, std::string>;

// A section or block file whose schema has these settings (a JSON array's
// members) and, unless `presets` is false, one preset.
std::string with_schema(const std::string& settings, bool presets = true) {
  // Doubled braces are literal braces for fmt. The first {} takes the settings and the second
  // takes the optional presets member.
  return fmt::format("<div>{{{{ section.settings | json }}}}</div>\n{{% schema %}}\n{{\n  \"name\": \"Piece\",\n"
                     "  \"settings\": [{}]{}\n}}\n{{% endschema %}}\n",
                     settings, presets ? ",\n  \"presets\": [{ \"name\": \"Piece\" }]" : "");
}

// A select setting with two options and left as its default.
const std::string kLayout =
    R"({ "type": "select", "id": "layout", "label": "Layout", "options": [ { "value": "left", "label": "Left" }, { "value": "right", "label": "Right" } ], "default": "left" })";
const std::string kHeading = R"({ "type": "text", "id": "heading", "label": "Heading", "default": "Spring sale" })";

std::string checkbox(const std::string& id) {
  // A checkbox with no default; the cases below treat false as its default.
  return fmt::format(R"({{ "type": "checkbox", "id": "{}", "label": "Show" }})", id);
}

// A template with one promo section whose settings are `settings`.
std::string promo_page(const std::string& settings) {
  // The settings object is spliced in as raw JSON, so callers pass a JSON object literal.
  return fmt::format(R"({{ "sections": {{ "promo": {{ "type": "promo", "settings": {} }} }}, "order": ["promo"] }})",
                     settings);
}

// promo sits on the home page and the product page; unused sits nowhere.
const Files kStart = {
    {"sections/promo.liquid", with_schema(kHeading + ", " + kLayout)},
    {"sections/unused.liquid", with_schema(kLayout)},
    {"templates/index.json", promo_page(R"({ "layout": "left" })")},
    {"templates/product.json", promo_page("{}")},
};

// The finding lines of a message.
std::vector<std::string> findings(const std::optional<std::string>& message) {
  // Keeps only the lines that start with "- ", without that prefix. The message's heading and
  // closing lines are dropped, and a missing message gives an empty list.
  std::vector<std::string> out;
  if (!message) return out;
  std::size_t at = 0;
  while (at < message->size()) {
    std::size_t end = message->find('\n', at);
    // The last line may have no newline. Taking the rest of the string moves at past the end,
    // which stops the loop.
    if (end == std::string::npos) end = message->size();
    const std::string line = message->substr(at, end - at);
    if (line.starts_with("- ")) out.push_back(line.substr(2));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> new_sections(int from, int to) {
  std::vector<std::string> out;
  // The range is inclusive at both ends, so new_sections(1, 6) gives six lines.
  for (int i = from; i <= to; ++i) out.push_back(fmt::format("the new section s{} isn't on any page yet", i));
  return out;
}

TEST(Applied, WhatTheMerchantWouldNotSee) {
  struct Case {
    const char* what;
    Files after;
    std::vector<std::string> expected;
  };
  Files nine;
  // Nine new sections with presets, none placed on a page, which is more findings than are listed.
  for (int i = 1; i <= 9; ++i) nine[fmt::format("sections/s{}.liquid", i)] = with_schema(kLayout);
  // The theme settings schema every case starts with. One case appends a group by dropping its
  // closing bracket and adding its own.
  const std::string theme_schema =
      R"([{ "name": "theme_info", "theme_name": "Harbor" },
          { "name": "Buttons", "settings": [ { "type": "color", "id": "color_text", "label": "Text", "default": "#121212" } ] }])";
  // Text and range settings are never reported. A checkbox counts only if no page sets it to true,
  // and a new select option that becomes the default is already shown. A section used on no page
  // is skipped. New sections are reported only with presets and a name not starting with an
  // underscore. Theme settings are read from the preset that current names: sticky_header, set
  // only in Calm, is reported, while button_style, set in Bold, is not.
  const Case cases[] = {
      {"a new text or range setting never counts",
       {{"sections/promo.liquid",
         with_schema(kHeading + ", " + kLayout + R"(, { "type": "text", "id": "sub", "label": "Sub" },
             { "type": "range", "id": "gap", "min": 0, "max": 10, "step": 1, "label": "Gap", "default": 4 })")}},
       {}},
      {"a new checkbox set on one of two pages",
       {{"sections/promo.liquid", with_schema(kHeading + ", " + kLayout + ", " + checkbox("show_rating"))},
        {"templates/product.json", promo_page(R"({ "show_rating": true })")}},
       {}},
      {"a new checkbox set to its default everywhere",
       {{"sections/promo.liquid", with_schema(kHeading + ", " + kLayout + ", " + checkbox("show_rating"))},
        {"templates/index.json", promo_page(R"({ "layout": "left", "show_rating": false })")},
        {"templates/product.json", promo_page(R"({ "show_rating": false })")}},
       {"the new “show_rating” setting on the promo section is left at its default on every page"}},
      {"a new option that is the new default",
       {{"sections/promo.liquid",
         with_schema(kHeading + R"(, { "type": "select", "id": "layout", "label": "Layout", "options": [ { "value": "left" }, { "value": "right" }, { "value": "wide" } ], "default": "wide" })")}},
       {}},
      {"a section on no page gaining a select",
       {{"sections/unused.liquid", with_schema(kLayout + R"(, { "type": "radio", "id": "size", "label": "Size", "options": [ { "value": "s" } ] })")}},
       {}},
      {"new sections with and without presets and a private one",
       {{"sections/plain.liquid", with_schema(kLayout, false)},
        {"sections/testimonials.liquid", with_schema(kLayout)},
        {"sections/_x.liquid", with_schema(kLayout)}},
       {"the new section testimonials isn't on any page yet"}},
      {"theme settings read from the preset that current names",
       {{"config/settings_schema.json",
         theme_schema.substr(0, theme_schema.size() - 1) +
             R"(, { "name": "Style", "settings": [ { "type": "select", "id": "button_style", "label": "Buttons", "options": [ { "value": "flat" }, { "value": "round" } ] }, )" +
             checkbox("sticky_header") + " ] }]"},
        {"config/settings_data.json",
         R"({ "current": "Bold", "presets": { "Bold": { "button_style": "round" }, "Calm": { "sticky_header": true } } })"}},
       {"the new theme setting “sticky_header” is still at its default in config/settings_data.json"}},
      {"nine findings list the first six", nine, new_sections(1, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same files in its own repository, so no case sees another's
    // writes.
    Files start = kStart;
    start["config/settings_schema.json"] = theme_schema;
    ThemeRepo repo(start);
    repo.write(c.after);
    std::set<std::string> changed;
    // The changed set is exactly the paths the case wrote.
    for (const auto& [path, text] : c.after) changed.insert(path);
    // repo.start is the commit the repository began at, the baseline that applied compares
    // settings against.
    EXPECT_EQ(findings(applied(repo.dir, changed, repo.start)), c.expected);
  }
}

// The block is found even when it is nested inside a group's blocks. Both new options are named in
// one finding because no page selects either. The full message is compared, heading and closing
// included.
TEST(Applied, WorkedExamplesWordForWord) {
  // product-card is a theme block nested in a group on the home page, set to list.
  ThemeRepo repo(Files{{"blocks/product-card.liquid",
                   with_schema(R"({ "type": "select", "id": "layout", "label": "Layout", "options": [ { "value": "grid" }, { "value": "list" } ] })", false)},
                  {"templates/index.json",
                   R"({ "sections": { "main": { "type": "rich-text", "blocks": { "g": { "type": "group", "blocks": {
                        "c": { "type": "product-card", "settings": { "layout": "list" } } } } } } }, "order": ["main"] })"}});
  repo.write({{"blocks/product-card.liquid",
               with_schema(R"({ "type": "select", "id": "layout", "label": "Layout", "options": [ { "value": "grid" }, { "value": "list" }, { "value": "compact" }, { "value": "wide" } ] })", false)},
              {"sections/testimonials.liquid", with_schema(kHeading)}});
  const std::set<std::string> changed = {"blocks/product-card.liquid", "sections/testimonials.liquid"};
  EXPECT_EQ(applied(repo.dir, changed, repo.start),
            "[Quillmark] The merchant won't see part of your change yet, so it will look like nothing happened:\n"
            "- the new compact, wide option for “layout” on the product-card block isn't selected on any page\n"
            "- the new section testimonials isn't on any page yet\n"
            "Apply it now so it shows without the theme editor: set the value where the section or block is used "
            "(update_settings sets it on every instance; theme settings go in config/settings_data.json under "
            "\"current\"), or add the new section to the page's template. If the merchant only asked for an option to "
            "switch on themselves, say so in your summary instead.");
  // Nothing is compared without the commit the request began at.
  EXPECT_EQ(applied(repo.dir, changed, std::nullopt), std::nullopt);

  // The next request places testimonials, then gives it a switch it leaves off.
  repo.write({{"templates/page.json",
               R"({ "sections": { "t": { "type": "testimonials", "settings": { "heading": "Loved" } } }, "order": ["t"] })"}});
  // commit returns the new commit's id, which becomes the baseline for the next request.
  const std::string placed = repo.commit();
  repo.write({{"sections/testimonials.liquid", with_schema(kHeading + ", " + checkbox("show_rating"))}});
  // testimonials is now placed on page.json, so it is no longer reported as a new section. Only
  // its new checkbox, left off on its one page, is reported.
  EXPECT_EQ(findings(applied(repo.dir, {"sections/testimonials.liquid"}, placed)),
            std::vector<std::string>{
                "the new “show_rating” setting on the testimonials section is left at its default on every page"});
}

// Against the real start, unused gaining a checkbox reports nothing, because no page uses that
// section. When the base lookup fails, as the test name says, the file is compared as new, and a
// new section with presets on no page is reported.
TEST(Applied, AFailedHistoryLookupMakesTheFileNew) {
  ThemeRepo repo(kStart);
  repo.write({{"sections/unused.liquid", with_schema(kLayout + ", " + checkbox("wide"))}});
  EXPECT_EQ(applied(repo.dir, {"sections/unused.liquid"}, repo.start), std::nullopt);
  EXPECT_EQ(findings(applied(repo.dir, {"sections/unused.liquid"}, "0000000")),
            std::vector<std::string>{"the new section unused isn't on any page yet"});
}

}  // namespace
}  // namespace quillmark::checks
