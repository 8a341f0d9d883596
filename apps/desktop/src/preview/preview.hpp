#pragma once
// The store preview's operations over its web view: whether it is open, the
// page it shows, loading a store path, its rectangle and zoom, running a
// script in it, its snapshot and the page capture. Called from tasks of the
// asynchronous runtime, never on the main thread.
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "dispatch/state.hpp"
#include "preview/state.hpp"
#include "preview/view.hpp"
#include "protocol/preview_port.hpp"

namespace quillmark::preview {

inline constexpr const char* kNotOpen = "The preview isn't open";
inline constexpr const char* kNotRunning = "The preview isn't running";
inline constexpr const char* kOffStore = "The preview only shows pages from your store";
inline constexpr const char* kEnterPath = "Enter a path on the store, like /products/my-product";
inline constexpr const char* kNoAnswer = "The preview didn't answer";
inline constexpr const char* kClosed = "The preview closed";
inline constexpr const char* kNoMainWindow = "main window missing";
inline constexpr const char* kNotDevServer =
    "preview must point at the local theme dev server (http://127.0.0.1:<port>)";
inline constexpr const char* kCantEncode = "couldn't encode the screenshot";
inline constexpr const char* kNoImage = "no image";

// The backend registered in `state`, or one without a web view (no main window).
const Backend& backend(const app::AppState& state);

// The argument record of preview_open and preview_set_bounds (as the
// command table has read it: four numbers, an optional number).
struct Bounds {
  Rect rect;
  std::optional<double> desktop_width;
};
Bounds read_bounds(const json::Json& value);
// width / desktopWidth when the page must be shown zoomed out to fit, else 1.
double zoom_for(const Bounds& bounds);

bool is_open(const Backend& backend);
// The path (and "?query") of the page shown; none without a view or URL.
std::optional<std::string> current_url(const Backend& backend);
// Loads a store path in the preview; returns once the load is asked for.
Status navigate(const Backend& backend, PreviewServer& server, const std::string& path);
// Position, then size, then zoom; the first failure ends it.
Status apply_bounds(WebView& view, const Bounds& bounds);
Status set_size(WebView& view, double width, double height);

// Runs a script in the preview's main frame (in our own script world) and
// gives its value: a string as it is, any other value as "".
Result<std::string> eval(const Backend& backend, const std::string& script);
// The number a script answered ("120", "1250.5"); none for anything else.
std::optional<double> number_of(const std::string& text);
// The script that scrolls the page to `y` CSS pixels from its top, the number
// in its shortest form ("window.scrollTo(0, 1250.5); ''"); 0 for a number
// that is not finite.
std::string scroll_to_script(double y);

// A JPEG picture of the visible area, `width` pixels wide.
Result<std::string> snapshot(const Backend& backend, double width);

// The page probe: a self-invoking function giving the PageProbe JSON text.
extern const char* const kProbeScript;
// Up to four shots of the page shown, top down, with the probe's text.
Result<PageCapture> capture(const Backend& backend, bool phone);

}  // namespace quillmark::preview
