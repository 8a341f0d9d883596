#pragma once
// Runs the real shell in the test process under Xvfb and drives its pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/start.hpp"
#include "base/json.hpp"
#include "dispatch/call.hpp"
#include "shell/shell.hpp"

namespace qmtest {

// The headless core, prepared once per process (environment clean-up, state,
// context, dispatcher with every registered body).
quillmark::app::Core& core();

// Turns the main context until `done()` holds. `guard_ms` only keeps a broken
// test from hanging; no test depends on it passing.
bool spin_until(const std::function<bool()>& done, int guard_ms = 30000);
// Turns the main context until nothing is pending.
void settle();

struct JsResult {
  bool ok = false;
  std::string json;   // the value as JSON when ok
  std::string error;  // the exception's message otherwise
};
// Runs an async function body (it may `await`) in a view, in its page's own
// world or in `world`, and waits for its result.
JsResult run_js(WebKitWebView* view, const std::string& body, const char* world = nullptr);

// One call through the page's shell marker, answered with the reply's JSON
// ({"ok":…,"value"|"error":…,"after":…}).
std::string call(WebKitWebView* view, const std::string& cmd, const std::string& args_json = "{}");

// A command's answer.
struct Reply {
  bool ok = false;
  std::string error;
  quillmark::json::OrderedJson value;
};
// A command on its way: `reply` is filled in before `done` turns true.
struct Sent {
  std::atomic<bool> done{false};
  Reply reply;
};
// One command from the main view through the core's dispatcher, not waited
// for. `channels` resolves its channel arguments (none: no channel is valid).
std::shared_ptr<Sent> send(const std::string& name, quillmark::json::Json args = quillmark::json::Json::object(),
                           std::shared_ptr<quillmark::dispatch::ChannelResolver> channels = nullptr);
// send(), then waited for while the main context turns (an asynchronous
// command answers from its task).
Reply command(const std::string& name, quillmark::json::Json args = quillmark::json::Json::object(),
              std::shared_ptr<quillmark::dispatch::ChannelResolver> channels = nullptr);

// Opens the preview at `url` through preview_open, at (x, y) of the main view
// with the given size, and waits until its document has loaded completely.
void open_preview_page(quillmark::shell::Shell& s, const std::string& url, int x, int y, int width, int height);

// Waits until the view has painted its current state (two animation frames).
void wait_for_paint(WebKitWebView* view);
// Writes the window as it is on screen to a PNG file.
bool save_window_png(GtkWindow* window, const std::filesystem::path& file);

// A main-page script that records, from the page's first moment, policy
// violations and failed loads of the page's own files in window.__qmViolations.
inline constexpr const char* kWatchProblems = R"JS(
  window.__qmViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__qmViolations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  window.addEventListener('error', (e) => {
    if (e.target && e.target !== window) window.__qmViolations.push('load failed ' + (e.target.src || e.target.href));
  }, true);
)JS";

// Waits until nothing serves 127.0.0.1:9292 (the development server's port,
// which an earlier test's ended server may still be letting go).
bool dev_port_free(int guard_ms = 10000);

// The main page's preview slot as "x,y wxh" in page pixels, rounded ("none" without one).
std::string preview_slot(quillmark::shell::Shell& s);
// Where the preview's view lies on the main view, and its allocated size, in
// the same form ("no view" without one).
std::string preview_place(quillmark::shell::Shell& s);
// Resizes the window so that the main page gets `width` × `height`.
void resize_page(quillmark::shell::Shell& s, int width, int height);

struct Harness {
  quillmark::shell::CommandGate gate;  // default: the core's
  quillmark::shell::ShellHooks hooks;  // default exit hook: the core's kill_all
  quillmark::shell::ShellOptions options;
  std::unique_ptr<quillmark::shell::Shell> shell;
  // false: the body ends the application itself; should it not, the harness
  // quits after a guard and records a failure.
  bool auto_quit = true;

  Harness();
  // Starts the shell; once the main page has loaded, runs `body` and then
  // quits (unless the body ended the application itself). Returns the status.
  int run(const std::function<void(quillmark::shell::Shell&)>& body);
};

// Runs `f` on a thread of its own while the main loop turns (work it asks of
// the main thread needs the loop); its result.
template <class F>
auto off_main(F f) {
  std::optional<decltype(f())> result;
  std::atomic<bool> done{false};
  std::thread t([&] {
    result.emplace(f());
    done = true;
  });
  EXPECT_TRUE(spin_until([&] { return done.load(); }, 60000));
  t.join();
  return std::move(*result);
}

// A picture to look at: a pixbuf taken over, or a JPEG decoded.
struct Image {
  int width = 0;
  int height = 0;
  GdkPixbuf* pixbuf = nullptr;
  explicit Image(GdkPixbuf* owned)
      : width(gdk_pixbuf_get_width(owned)), height(gdk_pixbuf_get_height(owned)), pixbuf(owned) {}
  explicit Image(const std::string& jpeg) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
      width = gdk_pixbuf_get_width(pixbuf);
      height = gdk_pixbuf_get_height(pixbuf);
    }
    g_object_unref(loader);
  }
  ~Image() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // The colour at (x, y) as "rgb" of bytes rounded to 0 or 255.
  std::string colour(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    std::string c;
    for (int i = 0; i < 3; ++i) c += p[i] > 127 ? '1' : '0';
    return c;
  }
};

// A JPEG picture of one colour (0xRRGGBBAA).
std::string solid_jpeg(int width, int height, guint32 rgba);

// A fresh folder under the test binary folder.
std::filesystem::path temp_dir(const std::string& name);

// A file's whole content ("" when it cannot be read).
std::string read_text(const std::filesystem::path& file);

}  // namespace qmtest
