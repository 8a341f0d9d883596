// The page's own title bar drives the window: minimise, maximise, close and
// dragging, under a real window manager (openbox) on the test display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "support/harness.hpp"

// X11 last: its macros (Bool, Status, None) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using namespace quillmark;

// A window manager for the length of one test.
class WindowManager {
 public:
  WindowManager() {
    gchar* argv[] = {g_strdup("openbox"), g_strdup("--sm-disable"), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << "openbox could not start (scripts/setup.sh installs it): " << error->message;
      g_clear_error(&error);
      pid_ = 0;
    }
    g_free(argv[0]);
    g_free(argv[1]);
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  GPid pid_ = 0;
};

// Waits until the window manager runs, before the application maps its
// window, so that the manager takes the window from its first moment.
bool wm_ready() {
  gtk_init(nullptr, nullptr);
  return qmtest::spin_until([] {
    return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) != "unknown";
  });
}

GdkWindowState state_of(GtkWindow* w) { return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w))); }

void click(WebKitWebView* v, const char* label) {
  std::string find = std::string("document.querySelector('[aria-label=\"") + label + "\"]')";
  ASSERT_TRUE(qmtest::spin_until([&] { return qmtest::run_js(v, "return " + find + " !== null;").json == "true"; }));
  qmtest::run_js(v, find + ".click(); return 1;");
}

TEST(ShellWindowOps, MinimiseAndMaximiseFromThePageButtons) {
  WindowManager wm;
  ASSERT_TRUE(wm.running());
  ASSERT_TRUE(wm_ready());
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    GtkWindow* w = s.main_window();
    ASSERT_TRUE(qmtest::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));

    click(s.main_view(), "Maximize");
    ASSERT_TRUE(qmtest::spin_until([&] { return (state_of(w) & GDK_WINDOW_STATE_MAXIMIZED) != 0; }));
    click(s.main_view(), "Maximize");
    ASSERT_TRUE(qmtest::spin_until([&] { return (state_of(w) & GDK_WINDOW_STATE_MAXIMIZED) == 0; }));

    click(s.main_view(), "Minimize");
    ASSERT_TRUE(qmtest::spin_until([&] { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
    // The native side brings it back (a deep link does this).
    s.present();
    ASSERT_TRUE(qmtest::spin_until([&] { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) == 0; }));
  });
}

TEST(ShellWindowOps, DraggingTheTitleBarMovesTheWindow) {
  WindowManager wm;
  ASSERT_TRUE(wm.running());
  ASSERT_TRUE(wm_ready());
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    GtkWindow* w = s.main_window();
    ASSERT_TRUE(qmtest::spin_until([&] {
      return qmtest::run_js(s.main_view(), "return document.querySelector('header.titlebar') !== null;").json == "true";
    }));
    qmtest::wait_for_paint(s.main_view());
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkRectangle before{};
    gdk_window_get_frame_extents(gw, &before);

    // A point in the page's title bar, away from its buttons, in screen coordinates.
    int vx = 0, vy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(s.main_view()), GTK_WIDGET(w), 500, 20, &vx, &vy);
    gdk_window_get_origin(gw, &ox, &oy);
    int x = ox + vx, y = oy + vy;

    qmtest::run_js(s.main_view(),
                   "window.__downs = 0; document.addEventListener('mousedown', () => { window.__downs += 1; });"
                   "return 1;");
    gtk_window_present(w);
    ASSERT_TRUE(qmtest::spin_until([&] { return gtk_window_is_active(w); }));
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XSync(dpy, False);
    qmtest::settle();
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XSync(dpy, False);
    // The page has the press (and asks the shell to start the drag) before the pointer moves.
    ASSERT_TRUE(qmtest::spin_until([&] { return qmtest::run_js(s.main_view(), "return window.__downs;").json == "1"; }));
    // Move the pointer until the window follows it.
    int step = 0;
    bool moved = qmtest::spin_until([&] {
      step = std::min(step + 10, 200);
      XTestFakeMotionEvent(dpy, -1, x + step, y + step / 2, CurrentTime);
      XFlush(dpy);
      GdkRectangle now{};
      gdk_window_get_frame_extents(gw, &now);
      return now.x >= before.x + 150;
    }, 15000);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(moved);
    qmtest::settle();
    GdkRectangle after{};
    gdk_window_get_frame_extents(gw, &after);
    EXPECT_GT(after.x, before.x + 100);
    EXPECT_GT(after.y, before.y + 40);
  });
}

}  // namespace
