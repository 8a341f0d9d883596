// The agent's glance on the real WebKitGTK, over pages of the fake
// development server: section fingerprints and what changes their hashes,
// and section shots that reach their section and scroll back.
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "preview/glance.hpp"
#include "preview/preview.hpp"
#include "shell/preview_view_gtk.hpp"
#include "support/harness.hpp"
#include "../../../../../tests/fakes/storefront.hpp"

namespace {

using namespace quillmark;
using namespace std::chrono_literals;
using qmtest::command;
using qmtest::Image;
using qmtest::off_main;
using qmtest::run_js;

class Glance : public ::testing::Test {
 protected:
  fakes::Storefront store{{"--pages", fakes::Storefront::pages()}};
  qmtest::Harness h;
  shell::Shell* shell = nullptr;

  // Must run first inside h.run: it keeps the shell pointer that view() and open() use and
  // registers the preview backend that backend() returns. The short deadlines keep failed
  // evaluations and snapshots within 5 s, and the settle times fix how long scrolls and
  // fingerprints wait. The event callback drops every event, since these tests read only return
  // values.
  void install(shell::Shell& s) {
    shell = &s;
    preview::Timing timing;
    timing.eval_deadline = 5s;
    timing.snapshot_deadline = 5s;
    timing.scroll_settle = 100ms;
    timing.fingerprint_settle = 50ms;
    shell::register_preview(*qmtest::core().state, s, timing, [](std::string_view, const json::OrderedJson&) {});
  }
  const preview::Backend& backend() { return preview::backend(*qmtest::core().state); }
  WebKitWebView* view() { return shell->preview_view(); }
  void open(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(qmtest::open_preview_page(*shell, store.base() + path, 0, 40, 1000, 800));
  }

  // glance::fingerprint returns an optional. A missing value records a non-fatal failure and
  // yields an empty Json, so the test goes on and reports its later mismatches too.
  json::Json fingerprint(bool wait = false) {
    auto f = off_main([&] { return glance::fingerprint(backend(), wait); });
    EXPECT_TRUE(f);
    return f ? *f : json::Json();
  }
  // Looks up the hero section by id in a fresh fingerprint. If the id is absent, it records a
  // failure and returns 0, so the case loop still compares hashes instead of stopping.
  std::int64_t hero_hash() {
    json::Json f = fingerprint();
    for (const auto& s : f["sections"]) {
      if (s["id"] == "shopify-section-hero") return s["hash"].get<std::int64_t>();
    }
    ADD_FAILURE() << "no hero section";
    return 0;
  }
  // Returns the JSON text of scrollY, so a restored position compares as the string "300".
  std::string scroll_y() { return run_js(view(), "return window.scrollY;").json; }
};

TEST_F(Glance, FingerprintsListTheSectionsAndHashWhatTheyShow) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_NO_FATAL_FAILURE(open("/bands"));
    // A page with no section still reports its path and an empty section list.
    auto none = fingerprint(true);
    EXPECT_EQ(none["path"], "/bands");
    EXPECT_EQ(none["sections"], json::Json::array());

    // The query is dropped: "/glance?x=1" is reported with the path "/glance".
    ASSERT_NO_FATAL_FAILURE(open("/glance?x=1"));
    run_js(view(), "window.scrollTo(0, 100); return 1;");
    auto f = fingerprint();
    EXPECT_EQ(f["path"], "/glance");
    EXPECT_EQ(f["scrollY"], 100);
    EXPECT_EQ(f["viewHeight"], 800);
    ASSERT_EQ(f["sections"].size(), 2u);
    EXPECT_EQ(f["sections"][0]["id"], "shopify-section-hero");
    EXPECT_EQ(f["sections"][0]["top"], 400);  // from the top of the page, not of the view
    // The id with a quote and a backslash comes back unchanged after the round trip through JSON.
    EXPECT_EQ(f["sections"][1]["id"], R"(we"ird\id)");
    EXPECT_EQ(f["sections"][1]["height"], 1600);

    // What the section shows changes its hash; an image's alt text does not.
    struct Case {
      const char* change;
      bool changes;
    } cases[] = {
        {"document.getElementById('img').alt = 'A red shirt';", false},
        {"document.getElementById('first').style.paddingBottom = '21px';", true},
        {"document.getElementById('child').className = 'child child--wide';", true},
        {"document.getElementById('img').setAttribute('src', '/images/b.png');", true},
        {"document.querySelector('#shopify-section-hero h2').textContent = 'Hero!';", true},
        {"document.querySelector('#shopify-section-hero style').textContent += ' ';", true},
    };
    // Each case is measured against the hash taken just before it. Changes pile up on the page,
    // but each case is judged only by its own change.
    for (const auto& c : cases) {
      auto before = hero_hash();
      run_js(view(), std::string(c.change) + " return 1;");
      EXPECT_EQ(hero_hash() != before, c.changes) << c.change;
    }

    // The hash runs h * 31 + c over the five texts joined by NUL.
    ASSERT_TRUE(run_js(view(), R"(
      document.body.innerHTML = '<div class="shopify-section" id="s"><p class="a">é</p></div>';
      return 1;)").ok);
    // Builds, for a one-section page, the five texts the hash covers in order: the section's
    // innerText, two empty texts, the class list, and four computed style values of its first
    // child.
    std::string texts = run_js(view(), R"(
      const el = document.getElementById('s'), look = getComputedStyle(el.firstElementChild);
      return [el.innerText, '', '', 'shopify-section a',
              [look.backgroundColor, look.color, look.paddingTop, look.paddingBottom].join(',')].join('\0');)").json;
    // Every character here is one UTF-16 code unit.
    std::u16string units;
    // The JSON text is decoded to UTF-8, then text::next_char turns it back into code points. Each
    // code point here, é among them, fits in one UTF-16 unit.
    std::string t = json::Json::parse(texts).get<std::string>();
    for (std::size_t i = 0; i < t.size();) units += static_cast<char16_t>(text::next_char(t, i));
    std::int32_t expected = 0;
    // The multiply runs in uint32, so overflow wraps modulo 2^32 instead of overflowing a signed
    // int. The cast back gives the signed 32-bit value the fingerprint reports.
    for (char16_t c : units) expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(expected) * 31u + c);
    EXPECT_EQ(fingerprint()["sections"][0]["hash"], expected);
  });
}

TEST_F(Glance, ShotsReachTheirSectionAndScrollBack) {
  h.run([&](shell::Shell& s) {
    install(s);
    // Before any page is open, fingerprint and section_shot both return nullopt instead of a
    // value.
    EXPECT_EQ(off_main([&] { return glance::fingerprint(backend(), true); }), std::nullopt);
    EXPECT_EQ(off_main([&] { return glance::section_shot(backend(), 10.0); }), std::nullopt);

    ASSERT_NO_FATAL_FAILURE(open("/glance"));
    // Starts at 300, so each shot can be checked for restoring the page's own scroll position.
    run_js(view(), "window.scrollTo(0, 300); return 1;");
    // The scrolls our scripts ask for, as the page receives them.
    run_js(view(), R"(
      const real = window.scrollTo.bind(window);
      window.scrolls = [];
      window.scrollTo = (...a) => { window.scrolls.push(a); return real(...a); };
      return 1;)", shell::kInspectorWorld);

    struct Case {
      preview::ShotTarget target;
      std::string colour;  // at the top of the picture
    } cases[] = {
        {std::string(R"(we"ird\id)"), "100"},  // the red section
        {std::string("no-such-section"), "001"},  // the blue band at the top of the body
        {1250.5, "010"},  // the green spacer
    };
    // Every shot must be 800 wide, show its expected colour in the top row, and leave scrollY back
    // at 300.
    for (const auto& c : cases) {
      auto shot = off_main([&] { return glance::section_shot(backend(), c.target); });
      ASSERT_TRUE(shot);
      Image image(*shot);
      EXPECT_EQ(image.width, 800);
      EXPECT_EQ(image.colour(400, 5), c.colour);
      EXPECT_EQ(scroll_y(), "300");
    }
    // Four scrolls for three shots, every one but the 1250.5 offset going to the saved 300. So no
    // target reached the page through window.scrollTo in any other way.
    EXPECT_EQ(run_js(view(), "return JSON.stringify(window.scrolls);", shell::kInspectorWorld).json,
              R"("[[0,300],[0,300],[0,1250.5],[0,300]]")");
  });
}

}  // namespace
