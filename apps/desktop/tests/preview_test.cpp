// The preview commands and operations over a fake web view: the address and
// path rules, the view's life, evaluation and snapshot answers, the capture's
// arithmetic and restoring, the page list against the fake development server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "preview/pages.hpp"
#include "preview/port.hpp"
#include "preview/preview.hpp"
#include "preview/urls.hpp"
#include "support/command_harness.hpp"
#include "support/preview_fakes.hpp"
#include "../../../tests/fakes/storefront.hpp"

namespace {

using namespace quillmark;
using namespace std::chrono_literals;
using testing_support::CommandTest;
using testing_support::FakeView;
using testing_support::PreviewTest;
using testing_support::bounds;

// Without a registered view (the browser test host) there is no main window.
TEST_F(CommandTest, PreviewOpenChecksTheAddressFirstAndRemembersAnAcceptedOne) {
  const std::string dev = "preview must point at the local theme dev server (http://127.0.0.1:<port>)";
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1", dev},
      {"http://127.0.0.1:80/", dev},
      {"https://127.0.0.1:9292", dev},
      {"http://localhost:9292", dev},
      {"127.0.0.1:9292", "bad preview url: relative URL without a base"},  // a scheme begins with a letter
      {"/products", "bad preview url: relative URL without a base"},
      {"", "bad preview url: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto a = call("preview_open", {{"url", c.url}, {"bounds", bounds(0, 0, 10, 10)}});
    EXPECT_EQ(a.error, c.error) << c.url;
    EXPECT_FALSE(state->get<preview::PreviewServer>().url()) << c.url;
  }
  auto a = call("preview_open", {{"url", "http://127.0.0.1:9292"}, {"bounds", bounds(0, 0, 10, 10)}});
  EXPECT_EQ(a.error, "main window missing");
  EXPECT_EQ(state->get<preview::PreviewServer>().url()->href(), "http://127.0.0.1:9292/");
  // Missing keys fail argument reading.
  EXPECT_EQ(call("preview_open", {{"url", "http://127.0.0.1:9292"}, {"bounds", {{"x", 1}, {"y", 1}, {"width", 1}}}})
                .error,
            "invalid args `bounds` for command `preview_open`: missing field `height`");
  EXPECT_EQ(call("preview_navigate", {{"path", "/cart"}}).error, "The preview isn't open");
  EXPECT_TRUE(call("preview_set_bounds", {{"bounds", bounds(0, 0, 1, 1)}}).ok);
  EXPECT_TRUE(call("preview_close").ok);
}

TEST(PreviewZoom, FollowsTheDesktopWidthOnlyWhenWider) {
  struct Case {
    double width;
    std::optional<double> desktop;
    double zoom;
  } cases[] = {{640, 1280, 0.5}, {1400, 1280, 1}, {1280, 1280, 1}, {0, 1280, 1},
               {640, std::nullopt, 1}, {640, 0, 1}, {640, -5, 1}};
  for (const auto& c : cases) {
    preview::Bounds b{{0, 0, c.width, 100}, c.desktop};
    EXPECT_EQ(preview::zoom_for(b), c.zoom) << c.width;
  }
  json::Json with_null = bounds(0, 0, 640, 100);
  with_null["desktopWidth"] = nullptr;
  EXPECT_EQ(preview::zoom_for(preview::read_bounds(with_null)), 1);
}

TEST_F(PreviewTest, OpenCreatesTheViewOnceThenReloadsAndMovesIt) {
  ASSERT_TRUE(open().ok);
  EXPECT_EQ(view->log, (std::vector<std::string>{"create http://127.0.0.1:9292/ 10 20 640 500", "zoom 0.5"}));
  view->log.clear();
  ASSERT_TRUE(open("http://127.0.0.1:9292/", bounds(0, 40, 1400, 800, 1280)).ok);
  EXPECT_EQ(view->log, (std::vector<std::string>{"load http://127.0.0.1:9292/", "position 0 40", "size 1400 800",
                                                 "zoom 1"}));
  view->log.clear();
  ASSERT_TRUE(call("preview_set_bounds", {{"bounds", bounds(-10000, 0, 1, 1)}}).ok);
  EXPECT_EQ(view->log, (std::vector<std::string>{"position -10000 0", "size 1 1", "zoom 1"}));
  view->log.clear();
  ASSERT_TRUE(call("preview_close").ok);
  EXPECT_EQ(view->log, (std::vector<std::string>{"close"}));
  // The address stays.
  EXPECT_EQ(server(), "http://127.0.0.1:9292/");
}

TEST_F(PreviewTest, AZoomFailureIsIgnoredAtCreationAndReportedWhenMoving) {
  view->zoom_error = "no zoom here";
  EXPECT_TRUE(open().ok);
  EXPECT_EQ(call("preview_set_bounds", {{"bounds", bounds(0, 0, 640, 500, 1280)}}).error, "no zoom here");
  EXPECT_EQ(open().error, "no zoom here");
}

TEST_F(PreviewTest, NavigateKeepsToStorePathsOnTheServersOrigin) {
  EXPECT_EQ(call("preview_navigate", {{"path", "/cart"}}).error, "The preview isn't running");
  ASSERT_TRUE(open().ok);
  const std::string enter = "Enter a path on the store, like /products/my-product";
  struct Case {
    std::string path;
    std::string error;   // empty: loaded
    std::string loaded;  // the URL loaded
  } cases[] = {
      {"cart", enter, ""},
      {"//evil.example/x", enter, ""},
      {"", enter, ""},
      {"/" + std::string(500, 'a'), enter, ""},
      {"/a\nb", enter, ""},
      {"/a\x7f", enter, ""},
      {"/a\xc2\x85", enter, ""},
      {"/\\evil.example/x", "The preview only shows pages from your store", ""},
      {"/" + std::string(499, 'a'), "", "http://127.0.0.1:9292/" + std::string(499, 'a')},
      {"/search?q=a#top", "", "http://127.0.0.1:9292/search?q=a#top"},
      {"/collections/tout-\xc3\xa9t\xc3\xa9", "", "http://127.0.0.1:9292/collections/tout-%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) {
    view->log.clear();
    auto a = call("preview_navigate", {{"path", c.path}});
    EXPECT_EQ(a.error, c.error) << c.path;
    if (c.error.empty()) EXPECT_EQ(view->log, std::vector<std::string>{"load " + c.loaded}) << c.path;
    else EXPECT_TRUE(view->log.empty()) << c.path;
  }
  ASSERT_TRUE(call("preview_close").ok);
  EXPECT_EQ(call("preview_navigate", {{"path", "/cart"}}).error, "The preview isn't open");
}

TEST_F(PreviewTest, OpenInBrowserOpensTheShownPageOrTheRememberedAddress) {
  EXPECT_EQ(call("preview_open_in_browser").error, "The preview isn't running");
  ASSERT_TRUE(open().ok);
  view->shown = "http://127.0.0.1:9292/products/bag?variant=1#reviews";
  ASSERT_TRUE(call("preview_open_in_browser").ok);
  ASSERT_TRUE(call("preview_close").ok);
  ASSERT_TRUE(call("preview_open_in_browser").ok);
  EXPECT_EQ(shell->opened,
            (std::vector<std::string>{"http://127.0.0.1:9292/products/bag?variant=1", "http://127.0.0.1:9292/"}));
  shell->opener_error = "no browser";
  EXPECT_EQ(call("preview_open_in_browser").error, "no browser");
}

TEST_F(PreviewTest, TheNavigationRuleFollowsTheAcceptedOrigin) {
  ASSERT_TRUE(open().ok);
  ASSERT_TRUE(view->allow);
  EXPECT_TRUE(view->allow("http://127.0.0.1:9292/products/bag"));
  EXPECT_FALSE(view->allow("http://127.0.0.1:9393/"));
  EXPECT_FALSE(view->allow("http://localhost:9292/"));
  EXPECT_FALSE(view->allow("https://127.0.0.1:9292/"));
  EXPECT_TRUE(view->allow("http://127.0.0.1:9292\\@evil.example/"));  // the backslash reads as a slash: a path on the store
  EXPECT_FALSE(view->allow("http://evil.example\\@127.0.0.1:9292/"));
  EXPECT_FALSE(view->allow("about:blank"));
  // A second open for another port moves the open view there, and the rule
  // with it (else the load would be cancelled while the command succeeds).
  ASSERT_TRUE(open("http://127.0.0.1:9393/").ok);
  EXPECT_TRUE(view->allow("http://127.0.0.1:9393/cart"));
  EXPECT_FALSE(view->allow("http://127.0.0.1:9292/"));
}

TEST_F(PreviewTest, FinishedLoadsAreAnnouncedWithPathAndQueryOnly) {
  ASSERT_TRUE(open().ok);
  view->on_loaded("http://127.0.0.1:9292/");
  view->on_loaded("http://127.0.0.1:9292/products/bag?variant=1#top");
  EXPECT_EQ(events, (std::vector<std::string>{R"(preview:loaded {"path":"/"})",
                                              R"(preview:loaded {"path":"/products/bag?variant=1"})"}));
}

TEST_F(PreviewTest, HistoryRunsItsScriptWithoutWaiting) {
  EXPECT_EQ(call("preview_history", {{"action", "back"}}).error, "The preview isn't open");
  ASSERT_TRUE(open().ok);
  view->log.clear();
  for (const char* action : {"back", "forward", "reload"}) EXPECT_TRUE(call("preview_history", {{"action", action}}).ok);
  EXPECT_EQ(view->log,
            (std::vector<std::string>{"run history.back()", "run history.forward()", "run location.reload()"}));
  EXPECT_NE(call("preview_history", {{"action", "sideways"}}).error, "");
}

TEST_F(PreviewTest, EvalAnswersOnceWithinItsDeadline) {
  EXPECT_EQ(preview::eval(*backend, "1").error(), "The preview isn't open");
  ASSERT_TRUE(open().ok);
  view->script = [](const std::string& s, preview::Answer& answer) {
    if (s == "text") answer(std::string("hello"));
    if (s == "other") answer(std::string());  // a number, undefined: the view gives ""
    if (s == "throw") answer(err("ReferenceError: Can't find variable: nope"));
    if (s == "twice") {
      answer(std::string("first"));
      answer(std::string("second"));
    }
    if (s == "never") return;                  // held: no answer
    if (s == "drop") answer = nullptr;         // the view went away
    if (s != "never") answer = nullptr;
  };
  EXPECT_EQ(*preview::eval(*backend, "text"), "hello");
  EXPECT_EQ(*preview::eval(*backend, "other"), "");
  EXPECT_EQ(preview::eval(*backend, "throw").error(), "ReferenceError: Can't find variable: nope");
  EXPECT_EQ(*preview::eval(*backend, "twice"), "first");
  EXPECT_EQ(preview::eval(*backend, "drop").error(), "The preview closed");

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(preview::eval(*backend, "never").error(), "The preview didn't answer");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
  // The late answer finds nobody waiting.
  ASSERT_EQ(view->held.size(), 1u);
  view->held.front()(std::string("late"));
}

TEST_F(PreviewTest, SnapshotAsksForTheWidthInPointsOfTheWindowsScale) {
  EXPECT_EQ(preview::snapshot(*backend, 1024).error(), "The preview isn't open");
  ASSERT_TRUE(open().ok);
  struct Case {
    std::optional<double> scale;
    std::string shot;
  } cases[] = {{2.0, "jpeg 512 at 0"}, {1.0, "jpeg 1024 at 0"}, {std::nullopt, "jpeg 1024 at 0"},
               {0.5, "jpeg 1024 at 0"}, {std::nan(""), "jpeg 1024 at 0"}};
  for (const auto& c : cases) {
    view->scale_factor = c.scale;
    EXPECT_EQ(*preview::snapshot(*backend, 1024), c.shot);
  }
  view->snapshot_error = "no image";
  EXPECT_EQ(preview::snapshot(*backend, 1024).error(), "no image");
}

TEST_F(PreviewTest, CaptureTakesAShotPerViewportUpToFour) {
  EXPECT_EQ(preview::capture(*backend, false).error(), "The preview isn't open");
  ASSERT_TRUE(open().ok);
  struct Case {
    double page;
    std::optional<std::string> probe;
    std::vector<double> scrolls;  // the shots', then the scroll back
  } cases[] = {
      {844, std::nullopt, {0, 120}},
      {845, std::nullopt, {0, 844, 120}},
      {8440, std::nullopt, {0, 844, 1688, 2532, 120}},
      {0, std::nullopt, {0, 120}},
      {0, std::string("not json"), {0, 120}},
      {0, std::string(R"({"height":"tall"})"), {0, 120}},
  };
  for (const auto& c : cases) {
    view->scrolls.clear();
    view->page_height = c.page;
    view->probe = c.probe;
    auto shot = preview::capture(*backend, false);
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(view->scrolls, c.scrolls) << c.page;
    EXPECT_EQ(shot->shots.size(), c.scrolls.size() - 1);
    EXPECT_EQ(shot->shots.front(), "jpeg 1024 at 0");
    if (c.probe) EXPECT_EQ(shot->probe, *c.probe);
  }
  // Scrolls go by the page's own viewport, in CSS pixels (at zoom 0.5 twice
  // the logical height), written in their shortest form.
  view->scrolls.clear();
  view->probe.reset();
  view->inner_height = 843.5;
  view->page_height = 2000;
  ASSERT_TRUE(preview::capture(*backend, false));
  EXPECT_EQ(view->scrolls, (std::vector<double>{0, 843.5, 1687, 120}));
}

TEST_F(PreviewTest, APhoneCaptureNarrowsAtZoomOneAndPutsEverythingBack) {
  ASSERT_TRUE(open().ok);  // zoom 0.5
  view->scale_factor = 2.0;
  view->position = {20, 40};
  view->size = {1280, 1000};
  view->page_height = 3000;
  view->inner_height = 500;
  for (int fail_at : {-1, 1}) {
    view->log.clear();
    view->snapshot_error = fail_at < 0 ? "" : "the view failed";
    view->snapshot_fail_at = fail_at;
    view->snapshots = 0;
    auto shot = preview::capture(*backend, true);
    if (fail_at < 0) {
      ASSERT_TRUE(shot) << shot.error();
      EXPECT_EQ(shot->shots.size(), 4u);
      EXPECT_EQ(shot->shots[0], "jpeg 195 at 0");
    } else {
      EXPECT_EQ(shot.error(), "the view failed");
    }
    EXPECT_EQ(view->log, (std::vector<std::string>{"size 390 500", "zoom 1", "physical position 20 40",
                                                   "physical size 1280 1000", "zoom 0.5"}));
    EXPECT_EQ(view->position, (preview::PixelPoint{20, 40}));
    EXPECT_EQ(view->size, (preview::PixelSize{1280, 1000}));
    EXPECT_EQ(view->zoom_level, 0.5);
  }
  // The page was given time to lay itself out, and each shot time to settle.
  EXPECT_GE(clock.unix_millis() - 1'700'000'000'000ULL, 900u + 400u);
}

TEST_F(PreviewTest, TheAgentsPortReachesTheSameView) {
  preview::DesktopPreviewPort port(*state);
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(port.navigate("/cart").error(), "The preview isn't running");
  ASSERT_TRUE(open().ok);
  EXPECT_TRUE(port.is_open());
  view->shown = "http://127.0.0.1:9292/products/bag?variant=1#top";
  EXPECT_EQ(port.current_url(), "/products/bag?variant=1");
  EXPECT_TRUE(port.navigate("/cart"));
  EXPECT_EQ(view->shown, "http://127.0.0.1:9292/cart");
  EXPECT_EQ(port.capture(false)->shots.size(), 1u);
  EXPECT_FALSE(port.fingerprint(false));
}

// The development server: tests/fakes/storefront.py with JSON folders.
class PagesTest : public ::testing::Test {
 protected:
  static std::string folder(const std::string& name, const std::string& products, const std::string& collections) {
    auto dir = testing_support::test_root() / "stores" / name;
    if (!products.empty()) testing_support::write_file(dir / "products.json", products);
    if (!collections.empty()) testing_support::write_file(dir / "collections.json", collections);
    std::filesystem::create_directories(dir);
    return dir.string();
  }
  std::vector<std::string> paths(const json::OrderedJson& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p["path"].get<std::string>());
    return out;
  }
  preview::PreviewServer server;
  preview::Timing timing;
  ManualClock clock;
  void SetUp() override { timing.clock = &clock; }
  void point_at(const fakes::Storefront& store) { server.set(*url::parse(store.base())); }
};

const std::string kCollections = R"({"collections":[{"title":"No handle"},{"handle":7},{"handle":"summer"}]})";

TEST_F(PagesTest, TheListTakesTheFirstHandlesTheServerGives) {
  fakes::Storefront store({"--root", folder("full", R"({"products":[{"handle":"bag"},{"handle":"hat"}]})", kCollections)});
  point_at(store);
  auto list = preview::preview_pages(server, timing);
  EXPECT_EQ(list.dump(),
            R"([{"template":"index","label":"Home","path":"/"},)"
            R"({"template":"product","label":"Product","path":"/products/bag"},)"
            R"({"template":"collection","label":"Collection","path":"/collections/summer"},)"
            R"({"template":"list-collections","label":"All collections","path":"/collections"},)"
            R"({"template":"cart","label":"Cart","path":"/cart"},)"
            R"({"template":"search","label":"Search","path":"/search?q=a"},)"
            R"({"template":"blog","label":"Blog","path":"/blogs/news"},)"
            R"({"template":"page.contact","label":"Contact","path":"/pages/contact"},)"
            R"({"template":"404","label":"404 page","path":"/quillmark-404-preview"},)"
            R"({"template":"password","label":"Password page","path":"/password"}])");
}

TEST_F(PagesTest, AMissingOrBrokenListDropsItsEntryOnly) {
  struct Case {
    std::string name;
    std::string products;
    std::vector<std::string> extra;
    std::string product_path;  // empty: no product entry
  } cases[] = {
      {"empty", R"({"products":[]})", {}, ""},
      {"error-page", "<html><body>Internal error</body></html>", {}, ""},
      {"no-array", R"({"products":{"handle":"bag"}})", {}, ""},
      // Read whatever the status says.
      {"not-found", R"({"products":[{"handle":"odd/handle?x"}]})", {"--status", "404"}, "/products/odd/handle?x"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root", folder(c.name, c.products, kCollections)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    fakes::Storefront store(args);
    point_at(store);
    auto got = paths(preview::preview_pages(server, timing));
    std::vector<std::string> want = {"/"};
    if (!c.product_path.empty()) want.push_back(c.product_path);
    for (const char* p : {"/collections/summer", "/collections", "/cart", "/search?q=a", "/blogs/news",
                          "/pages/contact", "/quillmark-404-preview", "/password"}) {
      want.push_back(p);
    }
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(PagesTest, WaitsForTheAddressThenGivesUpWithoutHandles) {
  // No address ever: forty looks, a quarter second apart.
  auto none = paths(preview::preview_pages(server, timing));
  EXPECT_EQ(none.size(), 9u);
  EXPECT_EQ(none[1], "/collections/all");
  EXPECT_EQ(clock.unix_millis() - 1'700'000'000'000ULL, 40u * 250u);

  // The address arrives while it waits (on the third sleep).
  fakes::Storefront store({"--root", folder("late", R"({"products":[{"handle":"bag"}]})", kCollections)});
  struct ArrivingClock : Clock {
    std::function<void()> on_third;
    mutable int sleeps = 0;
    std::uint64_t unix_seconds() const override { return 0; }
    std::uint64_t unix_millis() const override { return 0; }
    std::chrono::steady_clock::time_point steady_now() const override { return {}; }
    void sleep_for(std::chrono::milliseconds) const override {
      if (++sleeps == 3) on_third();
    }
  } arriving;
  arriving.on_third = [&] { point_at(store); };
  timing.clock = &arriving;
  auto late = paths(preview::preview_pages(server, timing));
  EXPECT_EQ(late.size(), 10u);
  EXPECT_EQ(late[1], "/products/bag");
  EXPECT_EQ(arriving.sleeps, 3);
}

TEST_F(PagesTest, AServerThatIsGoneGivesTheListWithoutHandles) {
  {
    fakes::Storefront store({"--root", folder("gone", "", "")});
    point_at(store);
  }
  auto list = paths(preview::preview_pages(server, timing));
  EXPECT_EQ(list.size(), 9u);
  EXPECT_EQ(list[1], "/collections/all");
}

TEST(PreviewPaths, SectionIds) {
  EXPECT_TRUE(preview::is_section_id("shopify-section-template--123__main"));
  EXPECT_TRUE(preview::is_section_id(std::string(200, 'a')));
  for (std::string bad : {std::string(), std::string(201, 'a'), std::string("a b"), std::string("a.b"),
                          std::string("\xc3\xa9")}) {
    EXPECT_FALSE(preview::is_section_id(bad)) << bad;
  }
}

}  // namespace
