// The preview's inspector on the real WebKitGTK, driven by real pointer and
// key events (XTest) on pages of the fake development server at
// 127.0.0.1:9292: picks, the tags drawn, cancelling, names, marks; and what
// the store page's own scripts can see of it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "preview/inspector.hpp"
#include "preview/preview.hpp"
#include "shell/preview_view_gtk.hpp"
#include "support/harness.hpp"
#include "../../../../../tests/fakes/storefront.hpp"

// X11 last: its macros (Bool, Status, None) clash with names above.
#include "support/pointer.hpp"

namespace {

using namespace quillmark;
using namespace std::chrono_literals;
using qmtest::command;
using qmtest::run_js;

// Each test runs in the harness's real window against a storefront pinned to port 9292. The
// fixture keeps every inspector event that register_preview reports, and the test thread reads
// them back.
class Inspector : public ::testing::Test {
 protected:
  fakes::Storefront store{{"--pages", fakes::Storefront::pages(), "--port", "9292"}};
  qmtest::Harness h;
  shell::Shell* shell = nullptr;
  // Guards events: the preview callback appends to it, while count() and last() read it during
  // spins.
  std::mutex m;
  // Each entry is the event name, a space, then the payload dumped as JSON.
  std::vector<std::string> events;

  void install(shell::Shell& s) {
    ASSERT_EQ(store.port(), 9292) << "something else serves 127.0.0.1:9292";
    shell = &s;
    preview::Timing timing;
    timing.eval_deadline = 5s;
    timing.snapshot_deadline = 5s;
    shell::register_preview(*qmtest::core().state, s, timing,
                            [this](std::string_view event, const json::OrderedJson& payload) {
                              if (event.rfind("inspector:", 0) != 0) return;  // page loads
                              std::lock_guard l(m);
                              events.push_back(std::string(event) + " " + payload.dump());
                            });
  }
  // Both readers take the lock. last() returns an empty string when no event has arrived yet.
  std::size_t count() {
    std::lock_guard l(m);
    return events.size();
  }
  std::string last() {
    std::lock_guard l(m);
    return events.empty() ? "" : events.back();
  }
  // Reads the atomic pick flag from the core state. Selecting or cancelling clears it, and
  // inspect(true) sets it.
  bool armed() { return qmtest::core().state->get<preview::PickArmed>().armed.load(); }
  WebKitWebView* view() { return shell->preview_view(); }

  void open(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(qmtest::open_preview_page(*shell, store.base() + path, 0, 40, 1000, 800));
    // Waiting for paint means the XTest pointer events later land on a drawn layout.
    qmtest::wait_for_paint(view());
  }

  // Sends preview_inspect with the on flag and a label map (null by default). It asserts the
  // command succeeded, then waits for the overlay to paint.
  void inspect(bool on, json::Json labels = nullptr) {
    auto r = command("preview_inspect", {{"on", on}, {"labels", std::move(labels)}});
    ASSERT_TRUE(r.ok) << r.error;
    qmtest::wait_for_paint(view());
  }
  // A script's value in the inspector's own world.
  std::string ours(const std::string& body) { return run_js(view(), body, shell::kInspectorWorld).json; }
  // The overlay's layers, in their order of creation.
  std::string layer(int i, const std::string& what) {
    // Evaluates `what` with l bound to the i-th overlay element in creation order, or returns the
    // string 'none' if there is no such layer. The result is JSON text, so callers compare against
    // quoted strings.
    return run_js(view(), fmt::format("const l = document.querySelectorAll('[data-quillmark-inspector]')[{}];"
                                      "return l ? {} : 'none';",
                                      i, what))
        .json;
  }
  // Layer 1 is the hover tag, 3 the picked outline, 4 the picked tag, 5 the hint; the helpers
  // below read them by these positions.
  std::string hover_tag() { return layer(1, "l.textContent"); }
  std::string picked_tag() { return layer(4, "getComputedStyle(l).display === 'none' ? '(hidden)' : l.textContent"); }
  std::string picked_box_shown() { return layer(3, "getComputedStyle(l).display"); }
  std::string hint_shown() { return layer(5, "getComputedStyle(l).display"); }

  // --- the pointer and the keyboard, as a person uses them -------------------

  void move_to(const std::string& css, double fx = 0.5, double fy = 0.5) { qmtest::pointer_to(view(), css, fx, fy); }
  void click(const std::string& css, double fx = 0.5, double fy = 0.5, bool alt = false) {
    qmtest::pointer_click(view(), css, fx, fy, alt);
  }
  void press(KeySym key) { qmtest::key_press(view(), key); }
  // The next event after `before` events.
  std::string next_event(std::size_t before) {
    // Waits up to 10 s for the count to grow past `before`. If several events arrive, only the
    // newest is returned.
    EXPECT_TRUE(qmtest::spin_until([&] { return count() > before; }, 10000));
    return last();
  }
  void screenshot(const std::string& name) {
    qmtest::wait_for_paint(view());
    qmtest::wait_for_paint(shell->main_view());
    // Each shot goes to its own temporary folder; only a successful save is checked.
    auto file = qmtest::temp_dir("inspector-" + name) / "window.png";
    EXPECT_TRUE(qmtest::save_window_png(shell->main_window(), file));
  }
};

TEST_F(Inspector, APickInPickModeReportsTheHeadingUnderThePointer) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_NO_FATAL_FAILURE(open("/inspector"));
    // layer(0, ...) returning 'none' shows that no overlay element exists yet.
    EXPECT_EQ(layer(0, "1"), "\"none\"");  // nothing drawn before it is needed
    inspect(true);
    EXPECT_TRUE(armed());
    EXPECT_EQ(hint_shown(), "\"block\"");
    EXPECT_EQ(layer(5, "l.textContent"), "\"Click any part of your store to change it. Esc cancels.\"");
    EXPECT_EQ(run_js(view(), "return document.documentElement.style.cursor;").json, "\"pointer\"");

    move_to("#inner em");
    EXPECT_EQ(hover_tag(), "\"Heading in Image banner\"");
    screenshot("pick-mode");

    std::size_t before = count();
    click("#inner em");
    EXPECT_EQ(next_event(before),
              R"(inspector:select {"sectionId":"template--12345__image_banner_a1b2","path":"/inspector","element":)"
              R"({"kind":"Heading","tag":"h2","selector":"div.banner > div.banner__content.page-width > h2.banner__heading.h1",)"
              R"("text":"Summer sale"}})");
    // A pick ends pick mode: the flag drops, the hint hides and the pointer cursor is removed.
    EXPECT_FALSE(armed());
    EXPECT_EQ(picked_tag(), "\"Editing: Heading in Image banner\"");
    EXPECT_EQ(hint_shown(), "\"none\"");
    EXPECT_EQ(run_js(view(), "return document.documentElement.style.cursor;").json, "\"\"");
    screenshot("picked");
    // The pick drew over the heading itself.
    auto box = json::Json::parse(layer(3, "[l.style.top, l.style.height]"));
    auto heading = json::Json::parse(run_js(view(), "const r = document.getElementById('heading').getBoundingClientRect();"
                                                    "return [r.top + 'px', r.height + 'px'];").json);
    EXPECT_EQ(box, heading);
  });
}

TEST_F(Inspector, WrappersOutsideClicksOptionClicksAndEscape) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_NO_FATAL_FAILURE(open("/inspector"));

    // A wrapper over most of its section picks the whole section.
    inspect(true);
    std::size_t before = count();
    // Clicking low in the wrapper, at 0.9 of its height, reports the section with a null element.
    click("#wrapper", 0.5, 0.9);
    EXPECT_EQ(next_event(before),
              R"(inspector:select {"sectionId":"template--12345__image_banner","path":"/inspector","element":null})");
    EXPECT_EQ(picked_tag(), "\"Editing: Image banner\"");

    // Outside every section the click is the page's, and pick mode stays on.
    inspect(true);
    before = count();
    click("#outside");
    // The condition never holds, so this only runs the main loop for 300 ms and lets any stray
    // event arrive before the count is checked.
    qmtest::spin_until([] { return false; }, 300);
    EXPECT_EQ(count(), before);
    // The page's own handler set this hash, which shows the click went through to the page.
    EXPECT_EQ(run_js(view(), "return location.hash;").json, "\"#outside-clicked\"");
    EXPECT_EQ(hint_shown(), "\"block\"");
    EXPECT_TRUE(armed());

    // Escape ends pick mode and cancels.
    press(XK_Escape);
    // The outside click added no event, so the same `before` still marks where the cancel should
    // appear.
    EXPECT_EQ(next_event(before), "inspector:cancel null");
    EXPECT_FALSE(armed());
    EXPECT_EQ(hint_shown(), "\"none\"");

    // With Option held while the interface is not selecting, the click is
    // swallowed and outlined, and the refusal is a warning in the console.
    ours("window.warned = []; console.warn = (...a) => window.warned.push(a.join(' ')); return 1;");
    before = count();
    click("#product", 0.5, 0.5, true);
    ASSERT_TRUE(qmtest::spin_until([&] { return ours("return window.warned.length;") == "1"; }, 10000));
    EXPECT_EQ(ours("return window.warned[0];"), "\"[quillmark inspector] not picking\"");
    EXPECT_EQ(count(), before);
    EXPECT_EQ(picked_tag(), "\"Editing: Link in Featured collection\"");
    qmtest::spin_until([] { return false; }, 300);
    // The address still ends in #outside-clicked, so the swallowed click on #product did not
    // navigate.
    EXPECT_EQ(webkit_web_view_get_uri(view()), store.base() + "/inspector#outside-clicked");
    // A later Escape, with pick mode off, says nothing.
    press(XK_Escape);
    qmtest::spin_until([] { return false; }, 300);
    EXPECT_EQ(count(), before);
  });
}

TEST_F(Inspector, NamesMarksAndThePathWithoutQuery) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_NO_FATAL_FAILURE(open("/inspector"));
    // Sends the labels without arming pick mode. Only image_banner is used by the cases below; the
    // key with a dot does not appear in any expected tag.
    inspect(false, {{"image_banner", "Hero banner"}, {"bad.key", "Left out"}});
    struct Case {
      std::string id;
      std::string tag;
    } cases[] = {
        {"template--12345__image_banner", "Editing: Hero banner"},
        {"template--12345__image_banner_a1b2", "Editing: Image banner"},
        {"1234", "Editing: Section"},
        {"featured-collection", "Editing: Featured collection"},
    };
    // Each mark is applied asynchronously, so the tag is polled until it matches, as JSON text.
    for (const auto& c : cases) {
      ASSERT_TRUE(command("preview_mark", {{"sectionId", c.id}}).ok);
      ASSERT_TRUE(qmtest::spin_until([&] { return picked_tag() == json::Json(c.tag).dump(); })) << picked_tag();
    }
    // A section the page lacks clears the outline; so does null.
    ASSERT_TRUE(command("preview_mark", {{"sectionId", "template--12345__gone"}}).ok);
    EXPECT_TRUE(qmtest::spin_until([&] { return picked_box_shown() == "\"none\""; }));
    ASSERT_TRUE(command("preview_mark", {{"sectionId", "1234"}}).ok);
    EXPECT_TRUE(qmtest::spin_until([&] { return picked_box_shown() == "\"block\""; }));
    ASSERT_TRUE(command("preview_mark", {{"sectionId", nullptr}}).ok);
    EXPECT_TRUE(qmtest::spin_until([&] { return picked_box_shown() == "\"none\""; }));
    // An id with a space is refused with an error, not ignored.
    EXPECT_EQ(command("preview_mark", {{"sectionId", "a b"}}).error, "invalid section");

    ASSERT_NO_FATAL_FAILURE(open("/search?q=a"));
    inspect(true);
    std::size_t before = count();
    click("#title");
    // Opened as /search?q=a, the pick reports the path without its query.
    EXPECT_EQ(next_event(before), R"(inspector:select {"sectionId":"template--9__main-search","path":"/search","element":)"
                                  R"({"kind":"Heading","tag":"h1","selector":"h1","text":"Results"}})");
  });
}

TEST_F(Inspector, TheStorePagesOwnScriptsSeeNothingOfIt) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_NO_FATAL_FAILURE(open("/inspector"));
    // The inspector's own world does hold its object, so the checks below that find nothing in the
    // page world are meaningful.
    EXPECT_EQ(ours("return typeof window.__quillmark;"), "\"object\"");
    // Seen by the page's script as it ran, and by the page and its frame now.
    EXPECT_EQ(json::Json::parse(run_js(view(), "return window.seenByPage;").json),
              json::Json::parse(R"({"quillmark":"undefined","bridge":"undefined","handler":false})"));
    auto now = run_js(view(), R"(
      const seen = (w) => [typeof w.__quillmark, typeof w.__quillmarkInspector,
          !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.inspector)];
      return [seen(window), seen(document.getElementById('frame').contentWindow)];)");
    EXPECT_EQ(now.json, R"([["undefined","undefined",false],["undefined","undefined",false]])");
    // A forged report through the message handler does not arrive.
    qmtest::core().state->get<preview::PickArmed>().armed.store(true);
    auto forged = run_js(view(), R"(
      try {
        await window.webkit.messageHandlers.inspector.postMessage(
            JSON.stringify({page: 'x', cmd: 'inspector_select', args: {sectionId: 'main'}}));
        return 'sent';
      } catch (e) { return 'refused'; })");
    EXPECT_EQ(forged.json, "\"refused\"");
    // After 300 ms of spinning, no event was recorded and pick mode is still on, so the forged
    // report had no effect.
    qmtest::spin_until([] { return false; }, 300);
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(armed());
  });
}

// Many scrolls within one frame draw once.
TEST_F(Inspector, ScrollsAreDrawnOncePerFrame) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_NO_FATAL_FAILURE(open("/inspector"));
    ASSERT_TRUE(command("preview_mark", {{"sectionId", "1234"}}).ok);
    ASSERT_TRUE(qmtest::spin_until([&] { return picked_box_shown() == "\"block\""; }));
    // Wraps requestAnimationFrame in the inspector's world and counts its calls. Fifty scrolls
    // fire, two real frames pass, then fifty resizes fire.
    auto asked = ours(R"(
      let frames = 0;
      const real = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (f) => { frames += 1; return real(f); };
      for (let i = 0; i < 50; i++) document.dispatchEvent(new Event('scroll'));
      await new Promise((r) => real(() => real(r)));
      for (let i = 0; i < 50; i++) window.dispatchEvent(new Event('resize'));
      return frames;)");
    // Two frame requests, one per burst of 100 events in all, show that drawing is batched per
    // frame.
    EXPECT_EQ(asked, "2");
  });
}

}  // namespace
