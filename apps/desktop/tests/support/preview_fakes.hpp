/*
 * Fakes the preview's web view for command tests and registers it through a fixture that extends
 * the command harness. FakeView logs each request as a text line and keeps position and size in
 * physical pixels, scaled by its scale factor. It answers scripts either through a test-supplied
 * callback or from a small page model covering the probe, scroll offset, viewport height and
 * scrollTo. PreviewTest builds a preview backend around the shared view, with 200 ms deadlines on
 * a manual clock, and records emitted events under the view's mutex. It issues calls either from
 * the main view or as the preview page would.
 */
#pragma once
// A fake preview web view for the preview's command tests: it records what is
// asked of it and answers scripts from a small model of a page; and the
// fixture that registers it as the preview's backend.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "preview/preview.hpp"
#include "command_harness.hpp"

namespace quillmark::testing_support {

using namespace std::chrono_literals;

// A web view that records what is asked of it and answers scripts from a
// small model of a page.
class FakeView : public preview::WebView {
 public:
  // Locked by create and by the fixture's event recorder; the other methods touch state without
  // it.
  std::mutex m;
  bool main_window = true;
  bool open = false;
  std::vector<std::string> log;
  // The navigation rule passed at create or by set_rule; stored here but not consulted by the
  // fake.
  std::function<bool(const std::string&)> allow;
  std::function<void(const std::string&)> on_loaded;
  // The last URL created or loaded; uri reports it only while the view is open.
  std::string shown;
  double zoom_level = 1;
  // Physical values are logical values times this factor; an empty optional counts as 1.
  std::optional<double> scale_factor = 1.0;
  preview::PixelPoint position{0, 0};
  preview::PixelSize size{800, 844};
  std::string zoom_error;     // set_zoom fails with it
  std::string snapshot_error; // snapshots fail with it
  // With the default of -1, every snapshot fails while snapshot_error is set.
  int snapshot_fail_at = -1;  // this snapshot (0 first) fails
  int snapshots = 0;
  // The page: its height, its viewport, what the probe answers.
  double inner_height = 844;
  std::optional<std::string> probe;  // none: {"height": page_height}
  double page_height = 844;
  std::vector<double> scrolls;
  // Scripts answered by the test itself; unanswered ones are held here.
  std::function<void(const std::string&, preview::Answer&)> script;
  // Answers that a test script left non-empty are kept here, so the test can answer them later.
  std::vector<preview::Answer> held;

  bool has_main_window() override { return main_window; }
  bool exists() override { return open; }
  Status create(Creation c) override {
    std::lock_guard l(m);
    log.push_back(fmt::format("create {} {} {} {} {}", c.url, c.rect.x, c.rect.y, c.rect.width, c.rect.height));
    allow = std::move(c.allow);
    on_loaded = std::move(c.on_loaded);
    shown = c.url;
    open = true;
    return {};
  }
  void set_rule(std::function<bool(const std::string&)> a) override { allow = std::move(a); }
  Status set_position(double x, double y) override {
    log.push_back(fmt::format("position {} {}", x, y));
    // For example, set_position(10, 20) with a scale of 2 stores (20, 40); the cast drops
    // fractions.
    position = {static_cast<int>(x * scale_factor.value_or(1)), static_cast<int>(y * scale_factor.value_or(1))};
    return {};
  }
  Status set_size(double w, double h) override {
    log.push_back(fmt::format("size {} {}", w, h));
    size = {static_cast<int>(w * scale_factor.value_or(1)), static_cast<int>(h * scale_factor.value_or(1))};
    return {};
  }
  Status set_zoom(double z) override {
    log.push_back(fmt::format("zoom {}", z));
    if (!zoom_error.empty()) return err(zoom_error);
    zoom_level = z;
    return {};
  }
  Result<double> zoom() override { return zoom_level; }
  Status load(const std::string& url) override {
    log.push_back("load " + url);
    shown = url;
    return {};
  }
  std::optional<std::string> uri() override {
    if (!open) return std::nullopt;
    return shown;
  }
  Status close() override {
    log.push_back("close");
    open = false;
    return {};
  }
  Status evaluate(const std::string& s, std::string_view world, preview::Answer answer) override {
    EXPECT_EQ(world, preview::kScriptWorld);
    // A script sent without an answer is only logged as "run …".
    if (!answer) {
      log.push_back("run " + s);
      return {};
    }
    // A test script takes precedence over the page model.
    if (script) {
      script(s, answer);
      if (answer) held.push_back(std::move(answer));
      return {};
    }
    if (s == preview::kProbeScript) {
      // Without a scripted probe reply the answer uses page_height, for example
      // {"width":800,"height":844}.
      answer(probe.value_or(fmt::format(R"({{"width":800,"height":{}}})", page_height)));
    } else if (s == "String(window.scrollY)") {
      answer(std::string("120"));
    } else if (s == "String(window.innerHeight)") {
      answer(fmt::format("{}", inner_height));
    } else if (s.rfind("window.scrollTo(0, ", 0) == 0) {
      // substr(19) skips the 19 characters of "window.scrollTo(0, ", so "window.scrollTo(0, 300)"
      // records 300; stod stops at the ")".
      scrolls.push_back(std::stod(s.substr(19)));
      answer(std::string());
    } else {
      // Any other script fails its answer, so a test notices what the preview ran.
      answer(err("unexpected script " + s));
    }
    return {};
  }
  Status snapshot(double points, preview::Answer answer) override {
    int n = snapshots++;
    // With an error set, either every snapshot fails or only the one numbered snapshot_fail_at,
    // counting from 0.
    if (!snapshot_error.empty() && (snapshot_fail_at < 0 || snapshot_fail_at == n)) {
      answer(err(snapshot_error));
    } else {
      // The fake picture names the width and the latest scroll, for example "jpeg 640 at 300", so
      // tests can tell which screenful each capture shows.
      answer(fmt::format("jpeg {} at {}", points, scrolls.empty() ? 0 : scrolls.back()));
    }
    return {};
  }
  std::optional<double> scale() override { return scale_factor; }
  Result<preview::PixelPoint> physical_position() override { return position; }
  Result<preview::PixelSize> physical_size() override { return size; }
  Status set_physical_position(preview::PixelPoint p) override {
    log.push_back(fmt::format("physical position {} {}", p.x, p.y));
    position = p;
    return {};
  }
  Status set_physical_size(preview::PixelSize s) override {
    log.push_back(fmt::format("physical size {} {}", s.width, s.height));
    size = s;
    return {};
  }
};

// Builds the bounds argument of preview_open; desktopWidth is added only when given.
inline json::Json bounds(double x, double y, double w, double h, std::optional<double> desktop = std::nullopt) {
  json::Json b = {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  if (desktop) b["desktopWidth"] = *desktop;
  return b;
}

class PreviewTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    backend = std::make_shared<preview::Backend>();
    backend->view = view;
    // The deadlines run on the manual clock, so they pass only when a test advances it.
    backend->timing.eval_deadline = 200ms;
    backend->timing.snapshot_deadline = 200ms;
    backend->timing.clock = &clock;
    backend->emit = [this](std::string_view event, const json::OrderedJson& payload) {
      // Uses the view's mutex, so event recording and create share one lock.
      std::lock_guard l(view->m);
      events.push_back(std::string(event) + " " + payload.dump());
    };
    state->manage(backend);
  }
  testing_support::Answer open(const std::string& url = "http://127.0.0.1:9292",
                               json::Json b = bounds(10, 20, 640, 500, 1280)) {
    // By default, opens a local server URL in a 640×500 rect at (10, 20) on a 1280-wide desktop.
    return call("preview_open", {{"url", url}, {"bounds", std::move(b)}});
  }
  // A call from the store page in the preview, as its inspector makes them.
  testing_support::Answer call_from_preview(const std::string& name, json::Json args = json::Json::object()) {
    // Sent with the "preview" label and the page's origin, as a call from the store page would
    // arrive.
    return call_command(*dispatcher, name, std::move(args), nullptr, "preview", "http://127.0.0.1:9292");
  }
  std::string server() {
    auto u = state->get<preview::PreviewServer>().url();
    // Returns "(none)" while the preview server has no URL.
    return u ? u->href() : "(none)";
  }

  ManualClock clock;
  std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
  std::shared_ptr<preview::Backend> backend;
  std::vector<std::string> events;
};

}  // namespace quillmark::testing_support
