// The glance over a fake preview: the fingerprint's wait and failures, and
// the section shot's scripts, wait, picture and scrolling back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/glance.hpp"
#include "preview/port.hpp"
#include "support/preview_fakes.hpp"

namespace {

using namespace quillmark;
using namespace std::chrono_literals;
using testing_support::PreviewTest;

// Records every script run on the fake view, in order, and answers each one through `answer`,
// which tests replace to stage the page's replies; by default reading scrollY gives "120" and
// every other script gives an empty string.
class GlanceTest : public PreviewTest {
 protected:
  // The scripts run, in order; the page answers as `answer` says.
  std::vector<std::string> runs;
  std::function<Result<std::string>(const std::string&)> answer = [](const std::string& s) -> Result<std::string> {
    if (s == "String(window.scrollY)") return std::string("120");
    return std::string();
  };
  void SetUp() override {
    PreviewTest::SetUp();
    // The Answer is taken out with std::exchange, so it is called exactly once per script and left
    // null afterwards.
    view->script = [this](const std::string& s, preview::Answer& a) {
      runs.push_back(s);
      auto r = answer(s);
      std::exchange(a, nullptr)(std::move(r));
    };
  }
  // Time is read from the fixture's clock, so the tests can compare waits as exact millisecond
  // differences.
  std::uint64_t now() const { return clock.unix_millis(); }
};

// With no preview open, fingerprint gives none at once and runs no script, even when asked to
// wait; once open, the quick form runs only the fingerprint script and returns its parsed JSON,
// while the waiting form adds exactly 1500 ms.
TEST_F(GlanceTest, FingerprintWaitsOnlyWhenAskedAndOnlyWithAPreview) {
  auto start = now();
  EXPECT_EQ(glance::fingerprint(*backend, true), std::nullopt);
  EXPECT_EQ(now(), start);  // closed: none at once
  EXPECT_TRUE(runs.empty());

  ASSERT_TRUE(open().ok);
  const std::string text = R"({"path":"/","scrollY":0,"viewHeight":844,"sections":[{"id":"a","hash":-5,"top":0,"height":10}]})";
  answer = [&](const std::string&) -> Result<std::string> { return text; };
  auto quick = glance::fingerprint(*backend, false);
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, json::Json::parse(text));
  EXPECT_EQ(now(), start);
  ASSERT_EQ(runs, std::vector<std::string>{glance::kFingerprintScript});

  ASSERT_TRUE(glance::fingerprint(*backend, true));
  EXPECT_EQ(now() - start, 1500u);

  // Every failure is none; the shape is the caller's to judge.
  struct Case {
    Result<std::string> page;
    bool some;
  } cases[] = {
      {err("ReferenceError: x"), false}, {std::string(""), false}, {std::string("{\"path\":"), false},
      {std::string("[1,2]"), true},
  };
  // A script error, an empty answer and truncated JSON all give none; any text that parses, even
  // an array, is returned as it is, since judging the shape is left to the caller.
  for (const auto& c : cases) {
    answer = [&](const std::string&) { return c.page; };
    EXPECT_EQ(glance::fingerprint(*backend, false).has_value(), c.some);
  }
  EXPECT_EQ(glance::fingerprint(*backend, false), std::optional<json::Json>(json::Json::array({1, 2})));
}

// A string target becomes a getElementById lookup, with the id escaped as a JSON string literal
// (quotes, backslashes, newlines) and the body as fallback; a number becomes scrollTo, written as
// the table shows (1e21 as 1e+21); an infinite or NaN offset gives no script. Each script ends in
// '' so its value is an empty string.
TEST_F(GlanceTest, ScrollScripts) {
  struct Case {
    preview::ShotTarget target;
    std::optional<std::string> script;
  } cases[] = {
      {std::string("shopify-section-template--1__main"),
       R"((document.getElementById("shopify-section-template--1__main") || document.body).scrollIntoView({ block: 'start' }); '')"},
      {std::string(R"(a"b\c)"), R"((document.getElementById("a\"b\\c") || document.body).scrollIntoView({ block: 'start' }); '')"},
      {std::string("x\n</script>"), R"((document.getElementById("x\n</script>") || document.body).scrollIntoView({ block: 'start' }); '')"},
      {1250.5, "window.scrollTo(0, 1250.5); ''"},
      {0.0, "window.scrollTo(0, 0); ''"},
      {1e21, "window.scrollTo(0, 1e+21); ''"},
      {0.1, "window.scrollTo(0, 0.1); ''"},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(glance::scroll_script(c.target), c.script);
}

// Without a preview there is no shot; with one, the steps are: read scrollY, scroll to the target,
// wait, take the picture, then scroll back to the position read (120). The clock advances 400 ms
// in all, and the shot is the fake view's picture string.
TEST_F(GlanceTest, ASectionShotScrollsWaitsShootsAndScrollsBack) {
  EXPECT_EQ(glance::section_shot(*backend, 1250.5), std::nullopt);  // no preview
  ASSERT_TRUE(open().ok);
  auto start = now();
  auto shot = glance::section_shot(*backend, 1250.5);
  ASSERT_TRUE(shot);
  EXPECT_EQ(*shot, "jpeg 800 at 0");
  EXPECT_EQ(runs, (std::vector<std::string>{"String(window.scrollY)", "window.scrollTo(0, 1250.5); ''",
                                            "window.scrollTo(0, 120); ''"}));
  EXPECT_EQ(now() - start, 400u);

  // The former position unreadable: back to the top. A failed picture still
  // scrolls back; a failed scroll does not.
  runs.clear();
  // An unparseable former position falls back to 0, and a failed picture still scrolls back, so
  // three scripts run and no shot is returned.
  answer = [](const std::string& s) -> Result<std::string> {
    return s == "String(window.scrollY)" ? std::string("not a number") : std::string();
  };
  view->snapshot_error = "no picture";
  EXPECT_EQ(glance::section_shot(*backend, std::string("main")), std::nullopt);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2], "window.scrollTo(0, 0); ''");

  runs.clear();
  // When the scroll itself fails, no picture is taken and no scroll back is run: two scripts, the
  // snapshot count unchanged.
  answer = [](const std::string& s) -> Result<std::string> {
    if (s == "String(window.scrollY)") return std::string("300");
    return err("TypeError: document.body is null");
  };
  view->snapshot_error.clear();
  int snapshots = view->snapshots;
  EXPECT_EQ(glance::section_shot(*backend, std::string("main")), std::nullopt);
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_EQ(view->snapshots, snapshots);

  runs.clear();
  // When even reading scrollY fails, the shot stops after that first script.
  answer = [](const std::string&) -> Result<std::string> { return err("gone"); };
  EXPECT_EQ(glance::section_shot(*backend, std::string("main")), std::nullopt);
  EXPECT_EQ(runs.size(), 1u);
}

// The agents' port reads the same preview state: before opening, both calls give none; after
// opening, they return what the glance functions would.
TEST_F(GlanceTest, TheAgentsPortGlancesThroughTheSameView) {
  preview::DesktopPreviewPort port(*state);
  EXPECT_EQ(port.fingerprint(true), std::nullopt);
  EXPECT_EQ(port.section_shot(std::string("main")), std::nullopt);
  ASSERT_TRUE(open().ok);
  answer = [](const std::string& s) -> Result<std::string> {
    return s == glance::kFingerprintScript ? std::string(R"({"sections":[]})") : std::string("0");
  };
  EXPECT_EQ(port.fingerprint(false), std::optional<json::Json>(json::Json::parse(R"({"sections":[]})")));
  EXPECT_EQ(port.section_shot(std::string("main")), std::optional<std::string>("jpeg 800 at 0"));
}

}  // namespace
