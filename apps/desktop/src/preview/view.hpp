#pragma once
// The store preview's web view as the preview's code sees it, without GTK:
// the child web view labelled "preview" of the window "main". The shell
// implements it over WebKitGTK and registers it at start with the preview's
// timings and its way to send events:
//
//   state.manage(std::make_shared<preview::Backend>(preview::Backend{view, timing, emit}));
//
// Tests register a fake. Without a registered backend (the browser test host)
// there is no main window, so no preview.
//
// Every member may be called from any thread but the main one; the shell
// carries the work to the main thread. Answers of evaluations and snapshots
// come on the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::preview {

// The isolated script world of our own scripts in the preview (the inspector
// bridge, the probe, scrolling, history): the store's scripts cannot reach it
// nor redefine what our scripts call.
inline constexpr const char* kScriptWorld = "quillmark-inspector";

// A rectangle in logical pixels, inside the main window's content.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Physical pixels (logical ones times the window's scale factor).
struct PixelPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PixelPoint&) const = default;
};
struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The answer of an evaluation (the result's text) or of a snapshot (JPEG
// bytes), or the platform's error text. Called at most once; when the web
// view goes away first it is dropped without being called.
using Answer = std::function<void(Result<std::string>)>;

class WebView {
 public:
  virtual ~WebView() = default;

  virtual bool has_main_window() = 0;
  // Whether the web view "preview" exists.
  virtual bool exists() = 0;

  struct Creation {
    std::string url;
    Rect rect;
    // The navigation rule: whether the page may go to this URL (the main
    // frame only: frames embedded in the page load from anywhere; new windows
    // never open). Called on the main thread.
    std::function<bool(const std::string& url)> allow;
    // A page load has finished, at this URL. Called on the main thread.
    std::function<void(const std::string& url)> on_loaded;
  };
  // Creates the web view in the main window at the rectangle and starts
  // loading the URL. Errors: "main window missing", or the shell's text.
  virtual Status create(Creation creation) = 0;
  virtual void set_rule(std::function<bool(const std::string& url)> allow) = 0;

  virtual Status set_position(double x, double y) = 0;
  virtual Status set_size(double width, double height) = 0;
  virtual Status set_zoom(double zoom) = 0;
  virtual Result<double> zoom() = 0;
  virtual Status load(const std::string& url) = 0;
  // The URL shown; none without a view or when it cannot be read.
  virtual std::optional<std::string> uri() = 0;
  virtual Status close() = 0;

  // Runs `script` in the main frame, in the script world `world`; its
  // completion value goes to `answer` (a string as it is, any other value as
  // ""), a throw as its message. A null `answer` waits for nothing.
  virtual Status evaluate(const std::string& script, std::string_view world, Answer answer) = 0;
  // A JPEG (quality 70) of the visible area, `points` logical pixels wide at
  // the window's scale (so points × scale pixels).
  virtual Status snapshot(double points, Answer answer) = 0;

  // The scale factor of the window that holds the view; none when unknown.
  virtual std::optional<double> scale() = 0;
  virtual Result<PixelPoint> physical_position() = 0;
  virtual Result<PixelSize> physical_size() = 0;
  virtual Status set_physical_position(PixelPoint position) = 0;
  virtual Status set_physical_size(PixelSize size) = 0;
};

// Every wait of the preview, injectable.
struct Timing {
  std::chrono::milliseconds eval_deadline{10'000};
  std::chrono::milliseconds snapshot_deadline{15'000};
  std::chrono::milliseconds phone_layout{900};   // after narrowing for a phone capture
  std::chrono::milliseconds scroll_settle{400};  // after each scroll of a capture or section shot
  std::chrono::milliseconds fingerprint_settle{1'500};  // before a fingerprint asked to wait
  std::chrono::milliseconds pages_retry{250};    // between looks for the server's address
  int pages_attempts = 40;
  std::chrono::milliseconds pages_request{8'000};
  const Clock* clock = nullptr;  // sleeps; null: the system clock
};

// Sends an event to every page of the application.
using Emit = std::function<void(std::string_view event, const json::OrderedJson& payload)>;

struct Backend {
  static constexpr const char* kStateName = "preview::Backend";
  std::shared_ptr<WebView> view;
  Timing timing;
  Emit emit;
};

}  // namespace quillmark::preview
