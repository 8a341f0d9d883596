// Theme Check's errors in the request's changed files, through the fake CLI,
// and the fallback to the value checks when Theme Check cannot run; the
// errors of the store's home page, through the fake development server.
#include "agent/checks/gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../../tests/fakes/fake_host.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "../../../tests/fakes/storefront.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::checks {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

json offense(const std::string& check, int severity, int row, const std::string& message) {
  return {{"check", check}, {"severity", severity}, {"start_row", row}, {"end_row", row}, {"message", message}};
}

// Each test gets a temporary root with a fake shopify program and a copy of the classic theme as
// the project. A known-problems file excuses one LiquidHTMLSyntaxError "Known" in hero.liquid. All
// runs share one cache unless a test swaps it.
class Gate : public ::testing::Test {
 protected:
  Gate() : cli(t.root() / "fake") {
    cli.write_program(t.root() / "bin" / "shopify");
    stdfs::copy(theme::testing::fixture_theme("classic"), project, stdfs::copy_options::recursive);
    t.write("shop/.quillmark/known-problems.json",
            R"([{"path": "sections/hero.liquid", "check": "LiquidHTMLSyntaxError", "message": "Known"}])");
    options.limit = 60s;
    // The fake's bin folder comes first on the search path, so its shopify is the one found.
    options.search = (t.root() / "bin").string() + ":/usr/bin:/bin";
    options.cache = &cache;
  }
  // Queues the fake CLI's answer to theme check: the given per-file report with exit status 1.
  void report(json files) { cli.answer("theme check", {{"report", std::move(files)}, {"exit", 1}}); }
  std::optional<std::string> gate(const std::set<std::string>& changed, const CancelToken* cancel = nullptr) {
    return theme_check_gate(project, changed, cancel, options);
  }

  theme::testing::TempTheme t;
  fakes::FakeCli cli;
  stdfs::path project = t.root() / "shop";
  theme_check::RunOptions options;
  theme_check::Cache cache;
};

// Only severity 0 offenses count. Footer is not among the changed files, and warnings (1) and
// suggestions (2) are ignored. The one Known error in hero is excused, leaving nothing.
TEST_F(Gate, KeepsOnlyNewErrorsInChangedFiles) {
  report(json::array(
      {{{"path", "sections/footer.liquid"}, {"offenses", {offense("UnclosedTag", 0, 0, "Not changed")}}},
       {{"path", "sections/hero.liquid"},
        {"offenses",
         {offense("LiquidHTMLSyntaxError", 0, 4, "Known"), offense("UndefinedObject", 1, 2, "A warning"),
          offense("ImgWidthAndHeight", 2, 3, "A suggestion")}}}}));
  EXPECT_EQ(gate({"sections/hero.liquid"}), std::nullopt);

  // The known problem now occurs twice: one is excused, the other reported
  // (a fresh cache, as the theme itself did not change).
  theme_check::Cache fresh;
  // The shared cache would answer with the first report, so a fresh one makes the fake run again.
  options.cache = &fresh;
  report(json::array({{{"path", "sections/hero.liquid"},
                       {"offenses", {offense("LiquidHTMLSyntaxError", 0, 4, "Known"),
                                     offense("LiquidHTMLSyntaxError", 0, 9, "Known")}}}}));
  EXPECT_EQ(gate({"sections/hero.liquid"}), "sections/hero.liquid:10 LiquidHTMLSyntaxError: Known");
}

TEST_F(Gate, ListsTheFirstThirtyInReportOrder) {
  json many = json::array();
  for (int i = 0; i < 45; ++i) many.push_back(offense("SyntaxError", 0, i, "Broken " + std::to_string(i)));
  report(json::array({{{"path", "sections/rich-text.liquid"}, {"offenses", many}}}));
  auto lines = gate({"sections/rich-text.liquid", "templates/index.json"});
  ASSERT_TRUE(lines);
  EXPECT_EQ(std::count(lines->begin(), lines->end(), '\n'), 29);
  EXPECT_TRUE(lines->starts_with("sections/rich-text.liquid:1 SyntaxError: Broken 0\n"));
  EXPECT_TRUE(lines->ends_with("sections/rich-text.liquid:30 SyntaxError: Broken 29"));
}

const char* kBadIndex = R"({
  "sections": { "banner": { "type": "image-banner", "settings": {} } },
  "order": ["banner", "ghost"]
})";

// The CLI reports nothing, but the changed template's order names ghost, which its sections do not
// hold. The value checks still find it, under the file's path.
TEST_F(Gate, SettingValueProblemOfAChangedTemplate) {
  report(json::array());
  t.write("shop/templates/index.json", kBadIndex);
  auto lines = gate({"templates/index.json"});
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->starts_with("templates/index.json:")) << *lines;
  EXPECT_NE(lines->find("ghost"), std::string::npos) << *lines;
}

// Theme Check cannot answer in either case: the fake hangs past a 50 ms limit, or no shopify is on
// the search path. The value checks still report index.json. The deleted product.json is listed as
// changed but adds nothing.
TEST_F(Gate, FallsBackToTheValueChecksWhenTheCliCannotRun) {
  t.write("shop/templates/index.json", kBadIndex);
  const std::set<std::string> changed = {"templates/index.json", "templates/product.json"};
  stdfs::remove(project / "templates" / "product.json");  // deleted: nothing
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing CLI" : "timed out");
    cli.answer("theme check", {{"hang", true}});
    options.limit = 50ms;
    if (missing) options.search = "/nowhere";
    auto lines = gate(changed);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->starts_with("templates/index.json: ")) << *lines;
    EXPECT_EQ(lines->find("product.json"), std::string::npos);
  }
}

// Another thread cancels after 100 ms and the hanging run ends, giving nothing. The 30 s bound
// only shows the gate did not wait out its 60 s limit.
TEST_F(Gate, CancelEndsTheHangingCliAtOnce) {
  cli.answer("theme check", {{"hang", true}});
  CancelToken cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gate({"templates/index.json"}, &cancel), std::nullopt);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Paths that climb out of the project, absolute paths, .git, and a symlink to an outside file
// holding a setting problem are all tested. Neither the gate nor read_changed gives anything for
// any of them.
TEST_F(Gate, HostilePathsAreNeverRead) {
  std::ofstream(t.root() / "outside.json") << kBadIndex;
  stdfs::create_symlink(t.root() / "outside.json", project / "templates" / "linked.json");
  cli.answer("theme check", {{"stderr", "Error: no"}, {"exit", 1}});
  const std::set<std::string> hostile = {"../outside.json", "/etc/passwd", "templates/../../outside.json",
                                         ".git/config", "templates/linked.json"};
  EXPECT_EQ(gate(hostile), std::nullopt);
  for (const auto& p : hostile) EXPECT_EQ(read_changed(project, p), std::nullopt) << p;
}

// The home page of the development server at the origin the host gives for
// the turn's project, served by the fake development server from a pages
// folder made for the test.
class PageErrors : public ::testing::Test {
 protected:
  // Pages are HTML files in the folder the fake server serves; index answers "/".
  void page(const std::string& name, const std::string& html) { t.write("pages/" + name + ".html", html); }
  // Starts the server; the host gives its origin from then on.
  void serve(std::vector<std::string> options = {}) {
    // The pages folder goes in front of any options the caller gives.
    options.insert(options.begin(), {"--pages", (t.root() / "pages").string()});
    server = std::make_unique<fakes::Storefront>(options);
    // The host has an origin only once the server runs. Before that, page_errors is given none and
    // makes no request.
    host.dev_origin = server->base();
  }
  std::optional<std::string> check(const std::set<std::string>& changed, std::chrono::milliseconds limit = kPageLimit) {
    return page_errors(host.dev_server_origin(), changed, limit);
  }

  theme::testing::TempTheme t;
  fakes::FakeHost host;
  std::unique_ptr<fakes::Storefront> server;
};

const char* kLiquidError = "<p>Liquid error (sections/hero line 12): undefined filter money_with_currency</p>";

// The error names sections/hero. It is reported when sections/hero.liquid is among the changed
// files, and footer alone gives nothing.
TEST_F(PageErrors, LiquidErrorsNamingChangedFiles) {
  // Invalid UTF-8 around the error is replaced, not a reason to give up.
  page("index", std::string("<html><body>\xff\xfe") + kLiquidError + "</body></html>");
  serve();
  EXPECT_EQ(check({"sections/hero.liquid", "templates/index.json"}),
            "The store page shows Liquid errors from files you changed:\n"
            "- Liquid error (sections/hero line 12): undefined filter money_with_currency\n"
            "Fix them, then check again.");
  EXPECT_EQ(check({"sections/footer.liquid"}), std::nullopt);
}

TEST_F(PageErrors, TheStatusIsNotLookedAt) {
  page("404", kLiquidError);  // no index: "/" answers 404 with this page
  serve();
  // The error is found although "/" answers with status 404.
  EXPECT_TRUE(check({"sections/hero.liquid"}));
}

// The upload-error page is reported with its list items. It alone is reported, even though the
// page also holds a Liquid error from a changed file.
TEST_F(PageErrors, TheUploadErrorPageComesFirst) {
  page("index", std::string("<title>Failed to Upload Theme Files</title><h2>Upload Errors</h2>") +
                    "<ul><li>templates/product.json: Section type 'gallery' does not refer to an existing section "
                    "file</li></ul>" + kLiquidError);
  serve();
  const auto finding = check({"sections/hero.liquid"});
  ASSERT_TRUE(finding);
  EXPECT_TRUE(finding->starts_with(
      "Shopify refused to upload a file, so the store preview shows an error page instead of the store (and the "
      "change can't go live):\ntemplates/product.json: Section type 'gallery' does not refer"))
      << *finding;
  EXPECT_TRUE(finding->ends_with("\nFix every file and setting listed (all of them, not just the first), then check "
                                 "again."));
  EXPECT_EQ(finding->find("Liquid errors from files"), std::string::npos);
}

TEST_F(PageErrors, PassWhenThePageCannotBeHad) {
  page("index", kLiquidError);
  // No development server runs for the project: no request at all.
  EXPECT_EQ(check({"sections/hero.liquid"}), std::nullopt);
  // Nothing listens where it was.
  host.dev_origin = "http://127.0.0.1:1";
  EXPECT_EQ(check({"sections/hero.liquid"}, 200ms), std::nullopt);
  // Slower than the limit.
  serve({"--mode", "slow", "--delay", "20"});
  const auto start = std::chrono::steady_clock::now();
  // The slow server answers after the 300 ms limit, so the check gives up with nothing, well
  // within 15 s.
  EXPECT_EQ(check({"sections/hero.liquid"}, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // A body over 16 MiB is never read whole.
  page("index", kLiquidError + std::string(17 * 1024 * 1024, 'x'));
  serve();
  // Nothing is reported, though the Liquid error sits at the very start of the oversized body.
  EXPECT_EQ(check({"sections/hero.liquid"}), std::nullopt);
}

}  // namespace
}  // namespace quillmark::checks
