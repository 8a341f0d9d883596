// The dispatcher of the theme-file tools and the theme_check tool through the
// fake CLI.
#include "agent/tools/dispatch.hpp"

#include "agent/tools/theme_tools.hpp"
#include "workspace/notes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/tools/add_section.hpp"
#include "agent/tools/editing.hpp"
#include "agent/tools/reading.hpp"
#include "agent/tools/settings_tools.hpp"
#include "support/theme_copy.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"

namespace quillmark::tools {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using agent_testing::ThemeCopy;

// Gives the exact refusal text for a name the dispatcher does not know. The name is quoted as
// sent, so an empty or misspelled name appears verbatim.
std::string no_such_tool(const std::string& name) {
  return "There is no “" + name +
         "” tool. Available: list_files, read_file, search, find_setting, edit_file, set_translations, "
         "update_settings, write_file, delete_file, theme_check.";
}

}  // namespace

// Shown in failures as what the model reads.
void PrintTo(const ToolOutput& out, std::ostream* os) {
  *os << (out.ok ? "ok " : "failed ") << testing::PrintToString(out.text) << " changed "
      << testing::PrintToString(out.changed);
}

namespace {

// Puts a direct executor's Result into the dispatcher's output shape. A value passes as is, and an
// error becomes a failed output carrying its text, so both sides compare with one EXPECT_EQ.
ToolOutput direct(const Result<ToolOutput>& r) { return r.ok() ? r.value() : ToolOutput::failed(r.error()); }

// Each name reaches its own executor: the dispatched call answers and changes
// the theme exactly as the executor called directly on a twin copy.
TEST(Dispatch, EachNameRunsItsExecutor) {
  using Direct = Result<ToolOutput> (*)(const stdfs::path&, const json&);
  // Holds one tool name, the arguments sent, and the executor that name should reach.
  struct Row {
    const char* name;
    json args;
    Direct run;
  };
  // Some rows fail on purpose, such as a setting that does not exist or a page named nowhere, so
  // failed answers must match as well as successful ones.
  const Row rows[] = {
      {"list_files", {{"folder", "snippets"}}, list_files::run},
      {"read_file", {{"path", "sections/hero.liquid"}}, read_file::run},
      {"search", {{"query", "schema"}}, search::run},
      {"find_setting", {{"query", "heading"}}, find_setting::run},
      {"find_labels", {{"labels", {"Heading"}}}, find_labels::run},
      {"update_settings", {{"type", "rich-text"}, {"setting", "nothing_here"}, {"value", 1}}, update_settings::run},
      {"set_translations",
       {{"path", "locales/en.default.schema.json"}, {"entries", {{"sections.x.name", "X"}}}},
       set_translations::run},
      {"edit_file", {{"path", "snippets/icon.liquid"}, {"old", "svg"}, {"new", "SVG"}, {"replace_all", true}},
       edit_file::run},
      {"write_file", {{"path", "snippets/new.liquid"}, {"content", "<p>new</p>\n"}}, write_file::run},
      {"delete_file", {{"path", "snippets/price.liquid"}}, delete_file::run},
      {"add_section", {{"page", "nowhere"}, {"type", "rich-text"}}, [](const stdfs::path& p, const json& a) {
         // A captureless lambda converts to the Direct function pointer, giving add_section::run
         // the same call shape as the other rows.
         return add_section::run(p, a);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Two separate copies of the classic theme start out identical. The dispatched run and the
    // direct run then each change only their own files, so the results can be compared.
    ThemeCopy dispatched("classic"), twin("classic");
    CancelToken cancel;
    const ToolOutput got = execute(dispatched.root, row.name, row.args, cancel);
    ToolOutput want = direct(row.run(twin.root, row.args));
    // First checks that the name was recognized, which fails more plainly than the full comparison
    // below would.
    EXPECT_NE(got.text, no_such_tool(row.name));
    // Paths in the text name the copy they ran on.
    for (std::size_t at; (at = want.text.find(twin.root.string())) != std::string::npos;)
      want.text.replace(at, twin.root.string().size(), dispatched.root.string());
    // ToolOutput equality covers ok, text and changed paths. The file check then confirms both
    // copies hold the same theme afterwards.
    EXPECT_EQ(got, want);
    EXPECT_EQ(dispatched.files(), twin.files());
  }
}

// The turn's token reaches every tool that changes files and can take long: a
// call stopped before it wrote answers so and leaves the theme as it was,
// while the same call with a live token changes it.
TEST(Dispatch, TheTurnsStopReachesTheWritingTools) {
  // Each of these calls writes when allowed, as the live-token run below proves. So when the
  // stopped run leaves the files alone, that is owed to the token.
  const std::pair<const char*, json> calls[] = {
      {"edit_file", {{"path", "snippets/icon.liquid"}, {"old", "svg"}, {"new", "SVG"}, {"replace_all", true}}},
      {"update_settings", {{"type", "image-banner"}, {"setting", "padding_top"}, {"value", 12}}},
      {"set_translations", {{"path", "locales/en.default.schema.json"}, {"entries", {{"sections.x.name", "X"}}}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    ThemeCopy copy("classic");
    const auto before = copy.files();
    CancelToken stop;
    // The token is cancelled before the call, so the tool must stop before its first write.
    stop.cancel();
    EXPECT_EQ(execute(copy.root, name, args, stop), ToolOutput::failed("Stopped before any file was written."));
    EXPECT_TRUE(copy.files() == before) << "the stopped call changed the theme";
    // Uses a new, uncancelled token on the same copy, after which the files must differ from
    // before.
    EXPECT_TRUE(execute(copy.root, name, args, CancelToken()).ok);
    EXPECT_TRUE(copy.files() != before) << "the call with a live token changed nothing";
  }
}

// Name matching is exact: a case change, a trailing space and the empty name are all refused. So
// are remember, save_image and update_plan.
TEST(Dispatch, UnknownNamesAreRefusedAsSent) {
  ThemeCopy copy("classic");
  const auto before = copy.files();
  CancelToken cancel;
  for (const std::string name : {"remember", "Read_file", "read_file ", "save_image", "update_plan", ""}) {
    const ToolOutput out = execute(copy.root, name, json{{"path", "snippets/icon.liquid"}}, cancel);
    EXPECT_EQ(out, ToolOutput::failed(no_such_tool(name))) << name;
  }
  // The refused calls carried a real path, yet every file is still untouched.
  EXPECT_EQ(copy.files(), before);
}

// guarded runs a tool body. An error becomes a failed output with the error's text. Any throw,
// whether a std exception or a bare int, becomes one fixed sentence naming the tool, so the thrown
// message boom never reaches the model.
TEST(Dispatch, ErrorsAndThrowsBecomeFailedOutputs) {
  EXPECT_EQ(guarded("write_file", []() -> Result<ToolOutput> { return err("missing “path”"); }),
            ToolOutput::failed("missing “path”"));
  EXPECT_EQ(guarded("search", []() -> Result<ToolOutput> { throw std::runtime_error("boom"); }),
            ToolOutput::failed("the search tool failed unexpectedly"));
  EXPECT_EQ(guarded("read_file", []() -> Result<ToolOutput> { throw 7; }),
            ToolOutput::failed("the read_file tool failed unexpectedly"));
  // A written file with problems keeps its changed paths and ok false.
  const ToolOutput kept{"written\n\nProblems to fix: x", {"a.json"}, false};
  EXPECT_EQ(guarded("write_file", [&]() -> Result<ToolOutput> { return kept; }), kept);
}

// The program's tools behind the turn's seam, each call reaching its tool.
TEST(Dispatch, ThemeToolsReachEachTool) {
  // Overrides only run_after_answer, to return nothing; every other call is the program's
  // ThemeTools.
  struct Tools : agent::ThemeTools {
    std::optional<std::string> run_after_answer(agent::RequestState&, std::uint64_t) override { return std::nullopt; }
  } tools;
  ThemeCopy copy("classic");
  CancelToken cancel;
  // execute is the plain dispatcher, so remember sent through it is refused. Called as its own
  // method below, remember works.
  EXPECT_EQ(tools.execute(copy.root, "remember", json{{"note", "No pop-ups"}}, cancel),
            ToolOutput::failed(no_such_tool("remember")));
  EXPECT_TRUE(tools.execute(copy.root, "read_file", json{{"path", "snippets/icon.liquid"}}, cancel).ok);
  EXPECT_TRUE(tools.remember(copy.root, json{{"note", "No pop-ups on the store"}}, 7).ok);
  // The note is stored in the workspace and loads back from the copy's root.
  ASSERT_EQ(notes::load(copy.root).notes.size(), 1u);
  // With no attachments given, any image name fails, with the name quoted.
  EXPECT_EQ(tools.save_image(copy.root, json{{"image", "x.png"}, {"path", "assets/x.png"}}, {}),
            ToolOutput::failed("No attached image is named “x.png”."));
  // There is no plan at all, so updating item p1 fails with the no-plan text.
  std::optional<std::vector<planning::PlanItem>> plan;
  std::set<std::string> nudges;
  EXPECT_EQ(tools.apply_update(copy.root, json{{"id", "p1"}, {"status", "done"}}, plan, nudges, false, {}),
            ToolOutput::failed("There's no plan for this request."));
}

// Builds one offence in the CLI report's shape, starting and ending on the same zero-based row.
// The tool's text shows the row plus one, so row 4 appears as :5.
json offense(const std::string& check, int severity, int row, const std::string& message) {
  return {{"check", check}, {"severity", severity}, {"start_row", row}, {"end_row", row}, {"message", message}};
}

// Runs theme_check against a fake shopify program. Members are built in declaration order: copy
// exists before cli's path is derived from it, and bin is derived from cli's scenario path.
class ThemeCheckTool : public ::testing::Test {
 protected:
  // The fake lives beside the copy's scratch root, in a folder named after the copy with -fake
  // appended.
  ThemeCheckTool() : cli(copy.scratch.root().parent_path() / (copy.root.filename().string() + "-fake")) {
    cli.write_program(bin / "shopify");
    // A long limit, so only the tests that shorten it can time out.
    options.limit = 60s;
    // bin comes first in the search path, so the fake shopify is found before any real one in
    // /usr/bin or /bin.
    options.search = bin.string() + ":/usr/bin:/bin";
    options.cache = &cache;
    // The fixture's one setting-value error, so the counts are the report's.
    stdfs::remove(copy.root / "templates" / "page.json");
  }
  // Removes the folder holding the scenario and bin, which were written outside the copy.
  ~ThemeCheckTool() override { stdfs::remove_all(cli.scenario_path().parent_path()); }
  // Scripts the fake so the next theme check answers with these files and exit code 1.
  void report(json files) { cli.answer("theme check", {{"report", std::move(files)}, {"exit", 1}}); }
  // Calls theme_check through the dispatcher with no arguments. The limit, search path and cache
  // all come from this fixture's options.
  ToolOutput run(const CancelToken& cancel = {}) { return execute(copy.root, "theme_check", json::object(), cancel, options); }

  ThemeCopy copy{"classic"};
  fakes::FakeCli cli;
  stdfs::path bin = cli.scenario_path().parent_path() / "bin";
  theme_check::RunOptions options;
  theme_check::Cache cache;
};

// The report holds 42 errors, one warning and two suggestions. Severity 0 counts as an error, 1 as
// a warning, and both 2 and 3 as suggestions. Any error makes ok false.
TEST_F(ThemeCheckTool, CountsAllAndListsTheFirstForty) {
  json many = json::array();
  for (int i = 0; i < 42; ++i) many.push_back(offense("UnclosedTag", 0, i, "Broken " + std::to_string(i)));
  report(json::array({{{"path", "sections/rich-text.liquid"}, {"offenses", many}},
                      {{"path", "snippets/icon.liquid"},
                       {"offenses", {offense("UndefinedObject", 1, 0, "W"), offense("ImgLazy", 2, 1, "S")}}},
                      {{"path", "sections/hero.liquid"}, {"offenses", {offense("AssetSize", 3, 2, "Odd")}}}}));
  const ToolOutput out = run();
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.changed.empty());
  EXPECT_TRUE(out.text.starts_with("Theme Check: 42 errors, 1 warnings, 2 suggestions.\n"
                                   "Error sections/rich-text.liquid:1 UnclosedTag: Broken 0\n"))
      << out.text;
  // One header line plus forty listed offences gives 41 newlines. The forty are the rich-text
  // errors Broken 0 through Broken 39. The last two errors and the other files' offences are
  // counted but not listed.
  EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 41);
  EXPECT_TRUE(out.text.ends_with("Error sections/rich-text.liquid:40 UnclosedTag: Broken 39\n")) << out.text;
}

// Warnings and suggestions alone leave ok true. Severity 1 is worded Warning and 2 Info, each on
// its own line with the row plus one.
TEST_F(ThemeCheckTool, SeverityWordsAndWhatCountsAsOk) {
  report(json::array({{{"path", "snippets/icon.liquid"},
                       {"offenses", {offense("UndefinedObject", 1, 4, "W"), offense("ImgLazy", 2, 0, "S")}}}}));
  EXPECT_EQ(run(), (ToolOutput{"Theme Check: 0 errors, 1 warnings, 1 suggestions.\n"
                               "Warning snippets/icon.liquid:5 UndefinedObject: W\n"
                               "Info snippets/icon.liquid:1 ImgLazy: S\n",
                               {},
                               true}));

  // A known error is listed but not counted.
  copy.write(".quillmark/known-problems.json",
             R"([{"path": "sections/hero.liquid", "check": "LiquidHTMLSyntaxError", "message": "Known"}])");
  report(json::array({{{"path", "sections/hero.liquid"}, {"offenses", {offense("LiquidHTMLSyntaxError", 0, 2, "Known")}}}}));
  // With the theme unchanged, the earlier run's cache could answer again. A fresh cache makes the
  // tool ask the fake for the new report.
  theme_check::Cache fresh;  // the theme itself did not change
  options.cache = &fresh;
  EXPECT_EQ(run(), (ToolOutput{"Theme Check: 0 errors, 0 warnings, 0 suggestions.\n"
                               "Error sections/hero.liquid:3 LiquidHTMLSyntaxError: Known\n",
                               {},
                               true}));
}

// A hanging fake with a 50 ms limit returns the runner's timed-out text after the fixed prefix,
// and the hung process has been ended.
TEST_F(ThemeCheckTool, RunnerFailuresAreItsTexts) {
  cli.answer("theme check", {{"hang", true}});
  options.limit = 50ms;
  EXPECT_EQ(run(), ToolOutput::failed("Theme Check couldn't run: " + std::string(theme_check::kTimedOut)));
  EXPECT_TRUE(cli.all_ended());

  // A search path with no shopify in it gives the same prefix and some reason after it. The exact
  // reason is left open.
  options.search = "/nowhere";
  const ToolOutput missing = run();
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("Theme Check couldn't run: ")) << missing.text;
  EXPECT_GT(missing.text.size(), std::string("Theme Check couldn't run: ").size());
}

// The limit stays at 60 s, so a quick return can only come from the stop.
TEST_F(ThemeCheckTool, StopEndsTheHangingCliAtOnce) {
  cli.answer("theme check", {{"hang", true}});
  CancelToken cancel;
  // Waits until the fake has a running process, polling every 5 ms, so the cancel lands while the
  // CLI hangs rather than before it starts.
  std::thread stopper([&] {
    while (cli.running() == 0) std::this_thread::sleep_for(5ms);
    cancel.cancel();
  });
  const ToolOutput out = run(cancel);
  // Joined before the checks, so the thread never outlives cancel and cli.
  stopper.join();
  EXPECT_EQ(out, ToolOutput::failed("Theme Check couldn't run: " + std::string(theme_check::kStopped)));
  EXPECT_TRUE(cli.all_ended());
}

}  // namespace
}  // namespace quillmark::tools
