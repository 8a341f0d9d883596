// What the setting search and the system prompt tell the model of a theme
// comes only from files inside it: a section, locale file, template or
// folder that is a link (to anything outside) is skipped, as the reading
// tools skip it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/context/prompt.hpp"
#include "agent/tests/support/tool_answers.hpp"
#include "agent/tools/settings_tools.hpp"
#include "base/text.hpp"
#include "theme/tests/support/temp_theme.hpp"
#include "theme/theme_map.hpp"

namespace quillmark::tools {
namespace {

namespace stdfs = std::filesystem;
using agent_testing::answer_of;
using theme::testing::TempTheme;

// Every word of the outside files starts with this; none may reach the model.
constexpr const char* kOutside = "outsider";

TEST(ThemeLinks, FindSettingAndThePromptSkipLinkedFiles) {
  TempTheme outside;
  outside.write("section.liquid",
                "<p>{{ section.settings.outsider_title }}</p>\n{% schema %}{ \"name\": \"Outsider Banner\", "
                "\"presets\": [ { \"name\": \"Outsider Banner\" } ], \"settings\": [ { \"type\": \"range\", \"id\": "
                "\"outsider_radius\", \"label\": \"Outsider radius\", \"min\": 0, \"max\": 9 }, { \"type\": \"text\", "
                "\"id\": \"outsider_title\", \"label\": \"t:outsider.title\" } ] }{% endschema %}\n");
  outside.write("locale.json", R"({ "outsider": { "title": "Outsider radius title" }, "outsidergroup": { "a": "Outsider label" } })");
  outside.write("template.json", R"({ "name": "Outsider page", "sections": { "o": { "type": "outsiderhero" } }, "order": ["o"] })");
  outside.write("folder/outsider-snippet.liquid", "<p>--outsider-color: red;</p>\n");
  outside.write("settings_schema.json",
                R"([ { "name": "theme_info", "theme_name": "Outsider theme", "theme_version": "1" },
                     { "name": "Outsider colors", "settings": [ { "type": "range", "id": "outsider_gap", "label": "Outsider gap radius", "min": 0, "max": 9 } ] } ])");

  TempTheme t;
  stdfs::copy(theme::testing::fixture_theme("classic"), t.root(), stdfs::copy_options::recursive);
  // One real section of the theme keeps the search and the map non-empty.
  t.write("sections/radius-card.liquid",
          "{% schema %}{ \"name\": \"Radius card\", \"settings\": [ { \"type\": \"range\", \"id\": \"card_radius\", "
          "\"label\": \"Card radius\", \"min\": 0, \"max\": 9 } ] }{% endschema %}\n");
  stdfs::create_symlink(outside.root() / "section.liquid", t.root() / "sections/outsider-banner.liquid");
  stdfs::remove(t.root() / "locales/en.default.schema.json");
  stdfs::create_symlink(outside.root() / "locale.json", t.root() / "locales/en.default.schema.json");
  stdfs::remove(t.root() / "config/settings_schema.json");
  stdfs::create_symlink(outside.root() / "settings_schema.json", t.root() / "config/settings_schema.json");
  stdfs::create_symlink(outside.root() / "template.json", t.root() / "templates/outsider.json");
  stdfs::create_symlink(outside.root() / "template.json", t.root() / "sections/outsider-group.json");
  stdfs::create_symlink(outside.root() / "folder", t.root() / "snippets/outsiders");
  stdfs::create_symlink(outside.root() / "folder/outsider-snippet.liquid", t.root() / "snippets/outsider-snippet.liquid");

  // The search finds the theme's own setting, nothing from outside.
  for (const char* query : {"radius", "title", "label"}) {
    const auto answer = answer_of(find_setting::run(t.root(), {{"query", query}}));
    EXPECT_EQ(text::to_lower(answer.text).find(kOutside), std::string::npos) << query << ": " << answer.text;
  }
  EXPECT_TRUE(answer_of(find_setting::run(t.root(), {{"query", kOutside}})).text.starts_with("No settings or labels match"));
  EXPECT_NE(answer_of(find_setting::run(t.root(), {{"query", "radius"}})).text.find("card_radius"), std::string::npos);

  // The theme map and the whole project part of the system prompt.
  const std::string map = theme::map::theme_map(t.root());
  EXPECT_NE(map.find("radius-card"), std::string::npos) << map;
  const std::string details = prompt::project_details(t.root());
  for (const std::string* text : {&map, &details})
    EXPECT_EQ(text::to_lower(*text).find(kOutside), std::string::npos) << *text;
}

}  // namespace
}  // namespace quillmark::tools
