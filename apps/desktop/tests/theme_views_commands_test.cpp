// sections_outline and theme_check through the dispatcher: the outline of the
// classic fixture theme in a real repository, and Theme Check's report from the
// fake store CLI.
#include <chrono>

#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "commands/deploy/deploy.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using json::Json;

namespace {

const stdfs::path kClassic = stdfs::path(QM_SOURCE_ROOT) / "tests/fixtures/themes/classic";

// Isolates git before the harness so repositories made here ignore outside configuration.
class SectionsOutline : public CommandTest {
 protected:
  void SetUp() override {
    git::testing::isolate_git_config();
    CommandTest::SetUp();
  }
  stdfs::path classic(const std::string& id) {
    stdfs::path folder = add_project(id).path;
    // Copies the fixture theme without making a repository; each test decides whether to commit.
    stdfs::copy(kClassic, folder, stdfs::copy_options::recursive);
    return folder;
  }
  json::OrderedJson outline(const std::string& id) {
    Answer a = call("sections_outline", {{"projectId", id}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  // Every `generated` of the outline, with where it was found.
  static std::vector<std::pair<std::string, bool>> generated(const json::OrderedJson& o) {
    std::vector<std::pair<std::string, bool>> out;
    // Keys are "<page>/<section id>" for placements and "library/<kind>" for library entries, for
    // example "index/promo" and "library/promo-strip".
    for (const char* list : {"templates", "groups"})
      for (const auto& page : o[list])
        for (const auto& s : page["sections"])
          out.emplace_back(page["key"].get<std::string>() + "/" + s["id"].get<std::string>(), s["generated"]);
    for (const auto& e : o["library"]) out.emplace_back("library/" + e["kind"].get<std::string>(), e["generated"]);
    return out;
  }
  // Adds a new section type with a schema and places it first on the index template, ahead of the
  // hero.
  static void add_promo_strip(const stdfs::path& folder) {
    write_file(folder / "sections/promo-strip.liquid",
               "<div>{{ section.settings.text }}</div>\n{% schema %}{\"name\": \"Promo strip\", \"settings\": []}{% endschema %}\n");
    write_file(folder / "templates/index.json",
               R"({"sections": {"promo": {"type": "promo-strip"}, "hero": {"type": "image-banner"}}, "order": ["promo", "hero"]})");
  }
};

// The first commit is the baseline, so nothing in it is generated. A section type added by a later
// commit is generated both in the library and where it is placed.
TEST_F(SectionsOutline, TypesAddedAfterTheFirstCommitAreGenerated) {
  const stdfs::path folder = classic("shop");
  ASSERT_TRUE(git::init_job(folder).ok());
  ASSERT_TRUE(git::commit_all_job(folder, "Theme as copied").ok());
  json::OrderedJson before = outline("shop");
  EXPECT_EQ(before["templates"][0]["key"], "index");
  EXPECT_EQ(before["groups"][0]["key"], "header-group");
  EXPECT_EQ(before["groups"].back()["key"], "footer-group");
  ASSERT_FALSE(generated(before).empty());
  // After only the baseline commit, every entry is false.
  for (const auto& [where, g] : generated(before)) EXPECT_FALSE(g) << where;

  add_promo_strip(folder);
  ASSERT_TRUE(git::commit_all_job(folder, "Agent: add a promo strip").ok());
  json::OrderedJson after = outline("shop");
  json::OrderedJson promo;
  for (const auto& e : after["library"])
    if (e["kind"] == "promo-strip") promo = e;
  EXPECT_EQ(json::compact(promo),
            R"({"kind":"promo-strip","name":"Promo strip","path":"sections/promo-strip.liquid","category":"content","generated":true})");
  // Only the new placement and its library entry turn true; the hero placed beside it stays false.
  for (const auto& [where, g] : generated(after)) EXPECT_EQ(g, where == "index/promo" || where == "library/promo-strip") << where;
  // Promo leads the index template because the order puts it first.
  EXPECT_EQ(json::compact(after["templates"][0]["sections"][0]),
            R"({"id":"promo","kind":"promo-strip","name":"Promo strip","disabled":false,"blocks":0,"generated":true})");
}

// Without commits there is no baseline, so the promo strip is neither flagged nor listed in the
// library.
TEST_F(SectionsOutline, WithoutCommitsNothingIsGeneratedAndOnlyTheLookupFails) {
  const stdfs::path folder = classic("loose");
  add_promo_strip(folder);
  json::OrderedJson o = outline("loose");
  for (const auto& [where, g] : generated(o)) EXPECT_FALSE(g) << where;
  for (const auto& e : o["library"]) EXPECT_NE(e["kind"], "promo-strip");  // no presets, not generated
  // A second call answers exactly as the first.
  EXPECT_EQ(json::compact(outline("loose")), json::compact(o));
  // Only an id that names no project makes the command fail.
  EXPECT_EQ(call("sections_outline", {{"projectId", "nope"}}).error, "unknown project");
}

// --- theme_check ---------------------------------------------------------------

class ThemeHealth : public CommandTest {
 protected:
  // Writes a fake store CLI into work/bin and puts that folder first on the search path, so
  // theme_check runs the fake.
  void SetUp() override {
    CommandTest::SetUp();
    cli = std::make_unique<fakes::FakeCli>(work() / "fake");
    cli->write_program(work() / "bin" / "shopify");
    settings->search = (work() / "bin").string() + ":/usr/bin:/bin";
    settings->check_limit = std::chrono::seconds(30);
    state->manage(settings);
    folder = add_project("shop").path;
    write_file(folder / "layout/theme.liquid", "<html>\n<body>\n{{ content_for_layout }}\n</body>\n</html>\n");
    // Row two is 301 'x' characters; the report's snippet shows it cut to 300.
    write_file(folder / "sections/hero.liquid", "one\n" + std::string(301, 'x') + "\nthree\nfour\nfive\n");
    write_file(folder / "templates/index.json", "{\"sections\": {}, \"order\": []}\n");
  }
  // Builds the CLI's raw offense, with a numeric severity and 0-based rows. The report maps 0, 1
  // and 2 to error, warning and info, and adds 1 to each row.
  static Json offense(const char* check, int severity, int start, int end, const char* message) {
    return {{"check", check}, {"severity", severity}, {"start_row", start}, {"end_row", end}, {"message", message}};
  }

  std::shared_ptr<commands::deploy::DeploySettings> settings = std::make_shared<commands::deploy::DeploySettings>();
  std::unique_ptr<fakes::FakeCli> cli;
  stdfs::path folder;
};

TEST_F(ThemeHealth, TheReportKeyForKey) {
  write_file(folder / ".quillmark/known-problems.json",
             R"([{"path":"layout/theme.liquid","check":"MissingAsset","message":"gone.css is missing"}])");
  // The two identical MissingAsset offenses meet one known-problems entry, and only the first is
  // marked known. The offense for the missing file gets an empty snippet.
  cli->answer("theme check",
              {{"report",
                Json::array({{{"path", "layout/theme.liquid"},
                              {"offenses", Json::array({offense("MissingAsset", 0, 0, 0, "gone.css is missing"),
                                                        offense("MissingAsset", 0, 0, 0, "gone.css is missing")})}},
                             {{"path", "sections/hero.liquid"}, {"offenses", Json::array({offense("Long", 1, 1, 1, "Long row")})}},
                             {{"path", "sections/gone.liquid"}, {"offenses", Json::array({offense("Style", 2, 3, 3, "")})}}})},
               {"exit", 1}});
  Answer a = call("theme_check", {{"projectId", "shop"}});
  ASSERT_TRUE(a.ok) << a.error;
  const std::string layout_rows =
      R"([{"line":1,"text":"<html>","hit":true},{"line":2,"text":"<body>","hit":false},)"
      R"({"line":3,"text":"{{ content_for_layout }}","hit":false}])";
  const std::string hero_rows = R"([{"line":1,"text":"one","hit":false},{"line":2,"text":")" + std::string(300, 'x') +
                                R"(","hit":true},{"line":3,"text":"three","hit":false},{"line":4,"text":"four","hit":false}])";
  // Counts are errors 1 and knownErrors 1 from the duplicate pair, one warning and one suggestion,
  // and three files checked.
  EXPECT_EQ(json::compact(a.value),
            R"({"offenses":[)"
            R"({"path":"layout/theme.liquid","check":"MissingAsset","severity":"error","line":1,"endLine":1,"message":"gone.css is missing","snippet":)" +
                layout_rows + R"(,"known":true},)"
            R"({"path":"layout/theme.liquid","check":"MissingAsset","severity":"error","line":1,"endLine":1,"message":"gone.css is missing","snippet":)" +
                layout_rows + R"(,"known":false},)"
            R"({"path":"sections/hero.liquid","check":"Long","severity":"warning","line":2,"endLine":2,"message":"Long row","snippet":)" +
                hero_rows + R"(,"known":false},)"
            R"({"path":"sections/gone.liquid","check":"Style","severity":"info","line":4,"endLine":4,"message":"","snippet":[],"known":false}],)"
            R"("errors":1,"knownErrors":1,"warnings":1,"suggestions":1,"filesChecked":3})");
}

TEST_F(ThemeHealth, FailuresPassTheirSentence) {
  settings->check_limit = std::chrono::milliseconds(300);
  // The fake is told to hang, so the 300 ms limit is what ends the call.
  cli->answer("theme check", {{"hang", true}});
  EXPECT_EQ(call("theme_check", {{"projectId", "shop"}}).error, "Theme Check timed out");
  // The limit is restored so the later calls can finish.
  settings->check_limit = std::chrono::seconds(30);
  cli->answer("theme check", {{"stdout", "no report"}, {"exit", 1}});
  EXPECT_EQ(call("theme_check", {{"projectId", "shop"}}).error, "Couldn't read the Theme Check report");
  EXPECT_EQ(call("theme_check", {{"projectId", "nope"}}).error, "unknown project");
}

}  // namespace
