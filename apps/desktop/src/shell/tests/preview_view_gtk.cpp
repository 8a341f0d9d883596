// The store preview on the real WebKitGTK: the commands as the interface calls
// them, the navigation rule and page-load event, evaluation, snapshots and
// page captures of pages served by the fake development server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "client/app_host.hpp"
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
using qmtest::Reply;

// Builds the rectangle the preview commands take, adding desktopWidth only when one is given; the
// tests expect it to set the zoom, so width 640 against 1280 gives 0.5 and width 1400 against 1280
// gives 1.0.
json::Json bounds(double x, double y, double w, double h, std::optional<double> desktop = std::nullopt) {
  json::Json b = {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  if (desktop) b["desktopWidth"] = *desktop;
  return b;
}

// Each test starts its own store server and shell harness; every page-load event the preview
// reports is appended to loaded, which m guards because the event callback and the polling helpers
// both touch it.
class PreviewView : public ::testing::Test {
 protected:
  fakes::Storefront store{{"--pages", fakes::Storefront::pages()}};
  qmtest::Harness h;
  std::mutex m;
  std::vector<std::string> loaded;

  // Registers the preview on the shared core state with short deadlines so the tests wait less,
  // and turns each event into one string of its name and path, such as "preview:loaded
  // /products/bag?variant=1".
  void install(shell::Shell& s) {
    preview::Timing timing;
    timing.eval_deadline = 5s;
    timing.snapshot_deadline = 5s;
    timing.phone_layout = 300ms;
    timing.scroll_settle = 100ms;
    shell::register_preview(*qmtest::core().state, s, timing,
                            [this](std::string_view event, const json::OrderedJson& payload) {
                              std::lock_guard l(m);
                              loaded.push_back(std::string(event) + " " + payload["path"].get<std::string>());
                            });
  }
  // Calls such as eval, snapshot and capture go through this backend, and the tests make them from
  // off the main thread with off_main.
  const preview::Backend& backend() { return preview::backend(*qmtest::core().state); }
  std::size_t loads() {
    std::lock_guard l(m);
    return loaded.size();
  }
  // Returns an empty string when no load has been seen yet.
  std::string last_load() {
    std::lock_guard l(m);
    return loaded.empty() ? "" : loaded.back();
  }
  // Waits for the next finished load after `before` loads.
  std::string next_load(std::size_t before) {
    EXPECT_TRUE(qmtest::spin_until([&] { return loads() > before; }));
    return last_load();
  }
  // The load count is taken before sending, so a load that finishes before the reply still counts;
  // only a successful open waits, and it waits for any new load, not one of a given path.
  Reply open(const std::string& path, json::Json b) {
    std::size_t before = loads();
    Reply r = command("preview_open", {{"url", store.base() + path}, {"bounds", std::move(b)}});
    if (r.ok) next_load(before);
    return r;
  }
  void click(const std::string& id) {
    // The id is placed inside a quoted script string, so it must not itself contain a quote; the
    // script returns 1 so run_js gets a value.
    qmtest::run_js(backend_view(), "document.getElementById('" + id + "').click(); return 1;");
  }
  WebKitWebView* backend_view() { return h.shell->preview_view(); }
  // Where the preview shows on the main view, and its size.
  static std::string place(shell::Shell& s) {
    int x = 0, y = 0;
    GtkWidget* view = GTK_WIDGET(s.preview_view());
    gtk_widget_translate_coordinates(view, GTK_WIDGET(s.main_view()), 0, 0, &x, &y);
    return fmt::format("{},{} {}x{}", x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
  }
  std::string shown() {
    // A view that has loaded nothing has no URI; that case reads as an empty string.
    const char* u = webkit_web_view_get_uri(backend_view());
    return u ? u : "";
  }
};

TEST_F(PreviewView, OpensMovesNavigatesAndKeepsToTheStore) {
  h.run([&](shell::Shell& s) {
    install(s);
    // Before any open, navigation fails with "isn't running", while moving and closing succeed
    // quietly; after a close the wording is "isn't open" instead.
    EXPECT_EQ(command("preview_navigate", {{"path", "/cart"}}).error, "The preview isn't running");
    EXPECT_TRUE(command("preview_set_bounds", {{"bounds", bounds(0, 0, 100, 100)}}).ok);
    EXPECT_TRUE(command("preview_close").ok);
    EXPECT_EQ(s.preview_view(), nullptr);

    ASSERT_TRUE(open("", bounds(10, 20, 640, 500, 1280)).ok);
    WebKitWebView* view = s.preview_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(last_load(), "preview:loaded /");
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 0.5);
    // Polled because the widget gets its new position and size only after GTK lays it out.
    EXPECT_TRUE(qmtest::spin_until([&] { return place(s) == "10,20 640x500"; })) << place(s);

    // A link of the store is followed and announced, with its query and
    // without its fragment; links elsewhere do nothing.
    std::size_t before = loads();
    click("on");
    EXPECT_EQ(next_load(before), "preview:loaded /products/bag?variant=1");
    // The view keeps the fragment that the load event leaves out.
    EXPECT_EQ(shown(), store.base() + "/products/bag?variant=1#top");
    before = loads();
    for (const char* id : {"off", "backslash"}) {
      ASSERT_TRUE(open("", bounds(10, 20, 640, 500, 1280)).ok);  // home again
      // Counted only after the reopen, so the reopen's own load is not taken for a followed link.
      before = loads();
      click(id);
      // The predicate never holds, so this only waits 700 ms for any load the click might have
      // started.
      qmtest::spin_until([] { return false; }, 700);
      EXPECT_EQ(shown(), store.base() + "/") << id;
      EXPECT_EQ(loads(), before) << id;
    }

    // A second open reloads the same address into the same view and moves it.
    before = loads();
    // Reopening reuses the view; at width 1400 against 1280 the zoom stays at 1.0 rather than
    // going above it.
    ASSERT_TRUE(open("/", bounds(0, 40, 1400, 600, 1280)).ok);
    EXPECT_EQ(s.preview_view(), view);
    EXPECT_GT(loads(), before);
    EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);

    before = loads();
    ASSERT_TRUE(command("preview_navigate", {{"path", "/search?q=a#top"}}).ok);
    EXPECT_EQ(next_load(before), "preview:loaded /search?q=a");
    // A backslash after the first slash is read by URL parsers as a slash, which would make the
    // address point at another host, so it is refused.
    EXPECT_EQ(command("preview_navigate", {{"path", "/\\evil.example/x"}}).error,
              "The preview only shows pages from your store");
    before = loads();
    // History here is the reopened "/" then "/search", so going back lands on "/".
    ASSERT_TRUE(command("preview_history", {{"action", "back"}}).ok);
    EXPECT_EQ(next_load(before), "preview:loaded /");

    EXPECT_EQ(off_main([&] { return preview::current_url(backend()); }), std::optional<std::string>("/"));
    ASSERT_TRUE(command("preview_close").ok);
    EXPECT_EQ(s.preview_view(), nullptr);
    EXPECT_EQ(command("preview_navigate", {{"path", "/cart"}}).error, "The preview isn't open");
    EXPECT_EQ(command("preview_history", {{"action", "back"}}).error, "The preview isn't open");
  });
}

// Going back with no earlier entry still answers ok; the wait of 500 ms then shows the page did
// not change.
TEST_F(PreviewView, BackWithNoEarlierPageStays) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_TRUE(open("/products/bag", bounds(0, 0, 600, 400)).ok);
    ASSERT_TRUE(command("preview_history", {{"action", "back"}}).ok);
    qmtest::spin_until([] { return false; }, 500);
    EXPECT_EQ(shown(), store.base() + "/products/bag");
  });
}

TEST_F(PreviewView, AFrameOfAnotherOriginLoadsWhileThePageStaysOnTheStore) {
  // A second store server on another port, so its pages are of another origin.
  fakes::Storefront other{{"--pages", fakes::Storefront::pages()}};
  h.run([&](shell::Shell& s) {
    install(s);
    const std::string page = "/embed?frame=" + other.base();
    ASSERT_TRUE(open(page, bounds(0, 0, 800, 600)).ok);
    WebKitWebView* view = s.preview_view();

    // The frame of the other origin (another port of 127.0.0.1) loads; it
    // tells its parent where it is, and it sees nothing of the inspector.
    auto framed = [&] { return json::Json::parse(qmtest::run_js(view, "return window.framed;").json, nullptr, false); };
    // Up to 10 s for the frame to post its report to the page.
    EXPECT_TRUE(qmtest::spin_until([&] { auto f = framed(); return f.is_array() && !f.empty(); }, 10000));
    // The frame reports its own origin and address and finds no message handler and no bridge
    // object.
    json::Json told = {{"origin", other.base()},
                       {"data", {{"href", other.base() + "/framed"}, {"handler", false}, {"bridge", "undefined"}}}};
    EXPECT_EQ(framed(), json::Json::array({told}));
    // And it shows: red where the frame lies, the page's white beside it.
    qmtest::wait_for_paint(view);
    // The snapshot is 800 wide, the view's own width, so the pixels at x 200 and 600 fall inside
    // and beside the frame.
    auto jpeg = off_main([&] { return preview::snapshot(backend(), 800); });
    ASSERT_TRUE(jpeg) << jpeg.error();
    Image image(*jpeg);
    EXPECT_EQ(image.colour(200, 100), "100");
    EXPECT_EQ(image.colour(600, 100), "111");

    // The page itself still does not go there, by its link or by its script.
    std::atomic<int> ended{0};
    // Counts finished loads, so each attempt below waits until its load has ended instead of for a
    // fixed time.
    gulong watch = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                                      if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<std::atomic<int>*>(data);
                                    }),
                                    &ended);
    for (const char* how : {"document.getElementById('away').click()",
                            "location.href = document.getElementById('away').href"}) {
      std::size_t before = loads();
      int before_end = ended.load();
      qmtest::run_js(view, std::string(how) + "; return 1;");
      // A load refused on its answer ends too, as a load let through would.
      qmtest::spin_until([&] { return ended.load() > before_end; }, 3000);
      EXPECT_EQ(shown(), store.base() + page) << how;
      EXPECT_EQ(loads(), before) << how;
      // Still one report means the same document is there; a new document would have lost
      // window.framed.
      EXPECT_EQ(framed().size(), 1u) << how;  // the same document, still there
    }
    // Disconnected here because the handler points at ended, which lives only in this lambda while
    // the view lives on.
    g_signal_handler_disconnect(view, watch);
  });
}

// Frames with no web address of their own load and run their scripts; nothing
// the preview shows is ever saved, whether a frame of another origin or the
// store's own page answers with a file to save; and the page itself still
// never leaves the store for such an address.
TEST_F(PreviewView, FramesWithoutAWebAddressLoadAndNothingIsSaved) {
  fakes::Storefront other{{"--pages", fakes::Storefront::pages()}};
  // Where WebKit saves a download of its own accord: the download folder,
  // inside a home of the test's own.
  const auto home = qmtest::temp_dir("download-home");
  // The download folder is set through user-dirs.dirs in the folder XDG_CONFIG_HOME names, which
  // must already be set for this path.
  const auto downloads = home / "Downloads";
  std::filesystem::create_directories(downloads);
  std::ofstream(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  // GLib caches the special folders, so the cache is reloaded for the new entry to take effect.
  g_reload_user_special_dirs_cache();
  // Checked so the later scan of the home covers the folder a download would really go to.
  ASSERT_EQ(std::string(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)), downloads.string());
  h.run([&](shell::Shell& s) {
    install(s);
    // Every download from its start (an emission hook runs before any handler
    // of the shell's) to its end, whether it finished or failed.
    struct Seen {
      std::atomic<int> started{0};
      std::atomic<int> ended{0};
      std::atomic<int> written{0};  // files created for them
    } seen;
    const guint started_signal = g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT);
    // The hook runs for every download-started emission on any web context; params[1] is the
    // download, whose end and file creation it counts; returning TRUE keeps the hook installed.
    const gulong hook = g_signal_add_emission_hook(
        started_signal, 0,
        +[](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
          auto* seen = static_cast<Seen*>(data);
          ++seen->started;
          g_signal_connect(g_value_get_object(&params[1]), "finished",
                           G_CALLBACK(+[](WebKitDownload*, gpointer d) { ++static_cast<Seen*>(d)->ended; }), seen);
          g_signal_connect(g_value_get_object(&params[1]), "created-destination",
                           G_CALLBACK(+[](WebKitDownload*, const char*, gpointer d) { ++static_cast<Seen*>(d)->written; }),
                           seen);
          return TRUE;
        },
        &seen, nullptr);
    // The refusal lines go to stderr and are counted against the downloads once this capture is
    // read.
    testing::internal::CaptureStderr();

    const std::string page = "/frames?frame=" + other.base();
    ASSERT_TRUE(open(page, bounds(0, 0, 800, 600)).ok);
    const std::string page_loaded = last_load();
    WebKitWebView* view = s.preview_view();
    auto framed = [&] {
      return json::Json::parse(qmtest::run_js(view, "return window.framed.slice().sort();").json, nullptr, false);
    };
    // Sorted, so the order in which the frames report does not matter; up to 10 s for all three.
    EXPECT_TRUE(qmtest::spin_until([&] { return framed().size() >= 3; }, 10000)) << framed().dump();
    EXPECT_EQ(framed(), json::Json::parse(R"(["blob", "data", "srcdoc"])"));

    // The store's own page answering with a file: the preview stays where it is.
    ASSERT_TRUE(command("preview_navigate", {{"path", "/attachment/page.bin"}}).ok);
    // At least two downloads are expected, one from the other origin's frame and one from this
    // attachment, and every one must have ended before going on.
    EXPECT_TRUE(qmtest::spin_until([&] { return seen.started >= 2 && seen.ended == seen.started; }, 10000))
        << seen.started << " downloads started, " << seen.ended << " ended";
    EXPECT_EQ(shown(), store.base() + page);

    // The page's own navigation to an address that is not the store's.
    std::atomic<int> ended{0};
    gulong watch = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                                      if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<std::atomic<int>*>(data);
                                    }),
                                    &ended);
    // Three kinds of address that are not the store's: an empty page, a data URL and a blob URL.
    for (const char* to : {"'about:blank'", "'data:text/html,<p id=away>away</p>'",
                           "URL.createObjectURL(new Blob(['<p id=away>away</p>'], {type: 'text/html'}))"}) {
      std::size_t before = loads();
      int before_end = ended.load();
      qmtest::run_js(view, std::string("location.href = ") + to + "; return 1;");
      // Waits for a finished load and for the view to stop loading, so a second load started by
      // the first cannot slip past the checks.
      qmtest::spin_until([&] { return ended.load() > before_end && !webkit_web_view_is_loading(view); }, 5000);
      EXPECT_EQ(shown(), store.base() + page) << to;
      // The page's own location is checked too, as a JSON-encoded string against the same address.
      EXPECT_EQ(qmtest::run_js(view, "return location.href;").json, json::Json(store.base() + page).dump()) << to;
      std::lock_guard l(m);
      // Any load reported during the attempt must name the page itself; an event naming another
      // path fails here.
      for (std::size_t i = before; i < loaded.size(); ++i) EXPECT_EQ(loaded[i], page_loaded) << to;
    }
    g_signal_handler_disconnect(view, watch);

    // Nothing saved anywhere in the home, each download said so on one line.
    EXPECT_TRUE(qmtest::spin_until([&] { return seen.ended == seen.started; }, 10000));
    g_signal_remove_emission_hook(started_signal, hook);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen.written, 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
      EXPECT_TRUE(entry.is_directory()) << entry.path() << " was written";
    std::size_t lines = 0;
    // Each search starts one past the last hit, so every occurrence counts once.
    for (std::size_t at = log.find("[webview] refused a download"); at != std::string::npos;
         at = log.find("[webview] refused a download", at + 1))
      ++lines;
    // One refusal line for each download started.
    EXPECT_EQ(lines, static_cast<std::size_t>(seen.started.load())) << log;
  });
}

// The interface sends its preview commands one after another without waiting
// for the answers (a close as the merchant leaves the agent view right after
// an open, say); they take effect in that order.
TEST_F(PreviewView, CommandsTakeEffectInTheOrderTheyWereSent) {
  h.run([&](shell::Shell& s) {
    install(s);
    // Each helper only builds a command and its arguments; sending happens in the loop below.
    auto open_at = [&](json::Json b) {
      return std::pair<std::string, json::Json>{"preview_open", {{"url", store.base() + "/"}, {"bounds", std::move(b)}}};
    };
    auto move_to = [&](json::Json b) {
      return std::pair<std::string, json::Json>{"preview_set_bounds", {{"bounds", std::move(b)}}};
    };
    const std::pair<std::string, json::Json> close{"preview_close", json::Json::object()};
    struct Case {
      std::string name;
      std::vector<std::pair<std::string, json::Json>> calls;
      std::string place;  // where the view ends up; empty: no view
    } cases[] = {
        {"open, close", {open_at(bounds(10, 20, 300, 200)), close}, ""},
        {"open, move", {open_at(bounds(10, 20, 300, 200)), move_to(bounds(40, 50, 320, 240))}, "40,50 320x240"},
        {"open, close, open", {open_at(bounds(10, 20, 300, 200)), close, open_at(bounds(30, 30, 200, 100))},
         "30,30 200x100"},
        {"open, move, close", {open_at(bounds(10, 20, 300, 200)), move_to(bounds(40, 50, 320, 240)), close}, ""},
    };
    // Three rounds, so an ordering fault that shows only now and then has more chances to appear.
    for (int round = 0; round < 3; ++round) {
      for (const auto& c : cases) {
        std::vector<std::shared_ptr<qmtest::Sent>> sent;
        // send does not wait for the answer, so the calls of a case are all in flight together.
        for (const auto& [name, args] : c.calls) sent.push_back(qmtest::send(name, args));
        ASSERT_TRUE(qmtest::spin_until([&] {
          return std::all_of(sent.begin(), sent.end(), [](const auto& one) { return one->done.load(); });
        }));
        for (const auto& one : sent) EXPECT_TRUE(one->reply.ok) << c.name << ": " << one->reply.error;
        // Lets work queued after the replies run before the view is inspected.
        qmtest::settle();
        if (c.place.empty()) {
          EXPECT_EQ(s.preview_view(), nullptr) << c.name;
        } else {
          ASSERT_NE(s.preview_view(), nullptr) << c.name;
          EXPECT_TRUE(qmtest::spin_until([&] { return place(s) == c.place; })) << c.name << ": " << place(s);
        }
        // Closing after each case starts the next with no view, and a close with nothing open must
        // also answer ok.
        ASSERT_TRUE(command("preview_close").ok);
      }
    }
  });
}

TEST_F(PreviewView, TheHideRectangleShowsNothing) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_TRUE(open("/bands", bounds(0, 0, 300, 200)).ok);
    auto corner = [&] {
      qmtest::wait_for_paint(s.preview_view());
      qmtest::wait_for_paint(s.main_view());
      // A window screenshot shows what the user would see, unlike a snapshot of the preview alone.
      auto file = qmtest::temp_dir("hide") / "window.png";
      EXPECT_TRUE(qmtest::save_window_png(s.main_window(), file));
      GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
      // A missing picture gives a string that can never match, so the test fails instead of
      // crashing.
      if (!shot) return std::string("no picture");
      // The first pixel of the window's content (inside its frame).
      int x = 0, y = 0;
      // The screenshot includes the window frame, so the main view's offset inside the window is
      // added.
      gtk_widget_translate_coordinates(GTK_WIDGET(s.main_view()), GTK_WIDGET(s.main_window()), 0, 0, &x, &y);
      return Image(shot).colour(x, y);
    };
    EXPECT_EQ(corner(), "100");  // the red band, where the preview is
    // A rectangle far off the left edge is how the interface hides the preview.
    ASSERT_TRUE(command("preview_set_bounds", {{"bounds", bounds(-10000, 0, 1, 1)}}).ok);
    EXPECT_NE(corner(), "100");
    EXPECT_TRUE(s.preview_view());  // hidden, not closed
  });
}

TEST_F(PreviewView, EvalAndSnapshot) {
  h.run([&](shell::Shell& s) {
    install(s);
    // Before any open, eval and snapshot fail with the same message.
    EXPECT_EQ(off_main([&] { return preview::eval(backend(), "'x'"); }).error(), "The preview isn't open");
    EXPECT_EQ(off_main([&] { return preview::snapshot(backend(), 1024); }).error(), "The preview isn't open");
    ASSERT_TRUE(open("/", bounds(0, 0, 800, 600)).ok);
    struct Case {
      std::string script;
      bool ok;
      std::string text;
    } cases[] = {
        {"'a' + 'b'", true, "ab"},
        {"40 + 2", true, ""},
        {"undefined", true, ""},
        {"JSON.stringify({n: document.querySelectorAll('.shopify-section').length})", true, R"({"n":2})"},
        {"throw new Error('nope')", false, ""},
    };
    for (const auto& c : cases) {
      auto r = off_main([&] { return preview::eval(backend(), c.script); });
      EXPECT_EQ(r.ok(), c.ok) << c.script;
      if (c.ok) EXPECT_EQ(*r, c.text);
      else EXPECT_NE(r.error().find("nope"), std::string::npos) << r.error();
    }
    // An 800 by 600 view scaled to width 1024 keeps its proportions: 1024 by 768.
    auto jpeg = off_main([&] { return preview::snapshot(backend(), 1024); });
    ASSERT_TRUE(jpeg) << jpeg.error();
    Image image(*jpeg);
    EXPECT_EQ(image.width, 1024);
    EXPECT_EQ(image.height, 768);

    // The view closed while a script runs: the call ends at once.
    std::atomic<bool> done{false};
    Result<std::string> pending = std::string();
    // eval is made from a thread of its own so the close can be sent while the script is still
    // running.
    std::thread waiting([&] {
      // The script spins for 1.5 s, longer than the 200 ms wait before the close.
      pending = preview::eval(backend(), "const t = Date.now(); while (Date.now() - t < 1500) {} 'late'");
      done = true;
    });
    qmtest::spin_until([] { return false; }, 200);
    ASSERT_TRUE(command("preview_close").ok);
    // The call must end within 4 s with "The preview closed" rather than with the script's result.
    EXPECT_TRUE(qmtest::spin_until([&] { return done.load(); }, 4000));
    waiting.join();
    EXPECT_EQ(pending.error(), "The preview closed");
  });
}

TEST_F(PreviewView, SnapshotOnADoubleScaleDisplay) {
  // Set before the harness opens its window, so GDK reads the scale when the display starts.
  setenv("GDK_SCALE", "2", 1);
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_EQ(gtk_widget_get_scale_factor(GTK_WIDGET(s.main_window())), 2);
    ASSERT_TRUE(open("/bands", bounds(0, 0, 640, 400)).ok);
    auto jpeg = off_main([&] { return preview::snapshot(backend(), 1024); });
    ASSERT_TRUE(jpeg) << jpeg.error();
    Image image(*jpeg);
    EXPECT_EQ(image.width, 1024);
    // A 640 by 400 view at scale 2 still gives 1024 by 640, scaled from its logical size and not
    // from 1280 by 800 device pixels.
    EXPECT_EQ(image.height, 640);
    EXPECT_EQ(image.colour(512, 320), "100");
  });
}

TEST_F(PreviewView, CaptureShotsFollowThePagesViewports) {
  h.run([&](shell::Shell& s) {
    install(s);
    struct Case {
      std::string page;
      std::size_t shots;
    } cases[] = {{"/one", 1}, {"/one-plus", 2}, {"/ten", 4}};
    for (const auto& c : cases) {
      ASSERT_TRUE(open(c.page, bounds(0, 0, 800, 600)).ok);
      auto shot = off_main([&] { return preview::capture(backend(), false); });
      ASSERT_TRUE(shot) << shot.error();
      EXPECT_EQ(shot->shots.size(), c.shots) << c.page;
      // The first shot is 1024 wide whatever the view's own width of 800.
      EXPECT_EQ(Image(shot->shots.front()).width, 1024);
    }

    // At zoom 0.5 each shot starts where the last one ended: every band of
    // one viewport is one shot of one colour.
    ASSERT_TRUE(open("/bands", bounds(0, 0, 640, 400, 1280)).ok);
    ASSERT_EQ(webkit_web_view_get_zoom_level(s.preview_view()), 0.5);
    auto shot = off_main([&] { return preview::capture(backend(), false); });
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_EQ(shot->shots.size(), 4u);
    const char* colours[] = {"100", "010", "001", "110"};
    auto dir = qmtest::temp_dir("bands");
    for (std::size_t i = 0; i < 4; ++i) {
      Image image(shot->shots[i]);
      std::ofstream(dir / fmt::format("shot-{}.jpg", i), std::ios::binary) << shot->shots[i];
      // Rows 4 from the top, the middle and 5 from the bottom; a shot that overlapped its
      // neighbour would show the next colour at one end.
      for (int y : {4, image.height / 2, image.height - 5}) {
        EXPECT_EQ(image.colour(image.width / 2, y), colours[i]) << "shot " << i << " at " << y;
      }
    }
  });
}

TEST_F(PreviewView, TheProbeReadsThePageWhateverItsScriptsRedefine) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_TRUE(open("/probe", bounds(0, 0, 800, 600)).ok);
    // Waits for the page's scripts to have run before the probe reads it.
    qmtest::spin_until([&] {
      return qmtest::run_js(s.preview_view(), "return document.readyState;").json == "\"complete\"";
    });
    auto shot = off_main([&] { return preview::capture(backend(), false); });
    ASSERT_TRUE(shot) << shot.error();
    auto probe = json::parse_strict(shot->probe);
    ASSERT_TRUE(probe) << shot->probe;
    // The probe reports the page width at zoom 1, here the view's 800.
    EXPECT_EQ((*probe)["width"], 800);
    EXPECT_EQ((*probe)["overflow"], json::Json::parse(R"(["o1","o2","o3","o4","o5","o6"])"));
    EXPECT_EQ((*probe)["broken"], json::Json::parse(R"(["b1"])"));
    EXPECT_EQ((*probe)["placeholders"], json::Json::parse(R"(["p1"])"));
    std::vector<std::string> liquid = (*probe)["liquid"].get<std::vector<std::string>>();
    ASSERT_EQ(liquid.size(), 5u);
    // The first message is cut to its first 160 characters after "Liquid error", out of a text
    // with 200 x's.
    std::string after = " (sections/main.liquid line 3): " + std::string(200, 'x');
    EXPECT_EQ(liquid[0], "Liquid error" + after.substr(0, 160));
    EXPECT_EQ(liquid[1], "Liquid syntax error: unknown tag 'x'");
    EXPECT_EQ(liquid[4], "Liquid error: five");
    std::vector<std::string> keys;
    // Parsed a second time keeping key order, since the probe's keys must come in a fixed order.
    auto ordered = json::parse_strict_ordered(shot->probe);
    for (const auto& item : ordered->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "overflow", "broken", "placeholders", "liquid"}));
  });
}

TEST_F(PreviewView, APhoneCaptureRestoresThePreview) {
  h.run([&](shell::Shell& s) {
    install(s);
    // Opened at zoom 0.5, 640 against 1280, so the restore below can be told from a plain zoom 1.
    ASSERT_TRUE(open("/ten", bounds(30, 40, 640, 500, 1280)).ok);
    auto before = s.preview_bounds();
    auto shot = off_main([&] { return preview::capture(backend(), true); });
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ(shot->shots.size(), 4u);
    // A phone capture is 390 wide, and its probe reports the same width.
    EXPECT_EQ(Image(shot->shots.front()).width, 390);
    auto probe = json::parse_strict(shot->probe);
    EXPECT_EQ((*probe)["width"], 390);  // laid out at zoom 1
    auto after = s.preview_bounds();
    // The phone layout must leave the rectangle and zoom as they were before the capture.
    EXPECT_EQ(std::tie(after.x, after.y, after.width, after.height),
              std::tie(before.x, before.y, before.width, before.height));
    EXPECT_EQ(webkit_web_view_get_zoom_level(s.preview_view()), 0.5);
  });
}

TEST_F(PreviewView, TheAgentsLookGetsDesktopAndPhoneShots) {
  h.run([&](shell::Shell& s) {
    install(s);
    ASSERT_TRUE(open("/", bounds(0, 0, 800, 600, 1280)).ok);
    // The host looks through the same preview port the shell registered, with short waits after a
    // load and for settling.
    host::AppHostParts parts;
    parts.preview = qmtest::core().state->shared<preview::PreviewPort>();
    parts.look_after_load = 300ms;
    parts.look_settle = 100ms;
    host::AppHost host(std::move(parts));
    // The look navigates to "/products/bag" for its shots and then returns to the page it found.
    auto look = off_main([&] { return host.look(std::string("/products/bag")); });
    ASSERT_TRUE(look);
    ASSERT_FALSE(look->desktop_shots.empty());
    ASSERT_FALSE(look->phone_shots.empty());
    EXPECT_EQ(Image(look->desktop_shots.front()).width, 1024);
    EXPECT_EQ(Image(look->phone_shots.front()).width, 390);
    auto dir = qmtest::temp_dir("look");
    std::ofstream(dir / "desktop.jpg", std::ios::binary) << look->desktop_shots.front();
    std::ofstream(dir / "phone.jpg", std::ios::binary) << look->phone_shots.front();
    // The look went back to the page shown before.
    qmtest::spin_until([&] { return shown() == store.base() + "/"; });
    EXPECT_EQ(shown(), store.base() + "/");
  });
}

}  // namespace
