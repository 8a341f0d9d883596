#pragma once
// The pointer and the keyboard as a person uses them: real X events through
// XTest on a web view of the window. Include this header last: X11's macros
// (Bool, Status, None) clash with names of other headers.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "support/harness.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace qmtest {

inline Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The screen point of the element `css` in `view` at (fx, fy) of its box
// (the page's pixels times the view's zoom).
inline std::pair<int, int> screen_point(WebKitWebView* view, const std::string& css, double fx = 0.5, double fy = 0.5) {
  auto r = run_js(view, fmt::format("const r = document.querySelector({}).getBoundingClientRect();"
                                    "return [r.left + r.width * {}, r.top + r.height * {}];",
                                    quillmark::json::Json(css).dump(), fx, fy));
  auto xy = quillmark::json::Json::parse(r.json);
  const double zoom = webkit_web_view_get_zoom_level(view);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  int wx = 0, wy = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), top, static_cast<int>(xy[0].get<double>() * zoom),
                                   static_cast<int>(xy[1].get<double>() * zoom), &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + wx, oy + wy};
}

// Moves the pointer over the element `css` of `view`, from just beside it so
// that the page sees the pointer come over it.
inline void pointer_to(WebKitWebView* view, const std::string& css, double fx = 0.5, double fy = 0.5) {
  auto [x, y] = screen_point(view, css, fx, fy);
  XTestFakeMotionEvent(x_display(), -1, x - 3, y - 3, CurrentTime);
  XSync(x_display(), False);
  settle();
  XTestFakeMotionEvent(x_display(), -1, x, y, CurrentTime);
  XSync(x_display(), False);
  settle();
  wait_for_paint(view);
}

// A click of the first button on the element `css` of `view`, with Alt held when asked.
inline void pointer_click(WebKitWebView* view, const std::string& css, double fx = 0.5, double fy = 0.5,
                          bool alt = false) {
  pointer_to(view, css, fx, fy);
  KeyCode alt_key = XKeysymToKeycode(x_display(), XK_Alt_L);
  if (alt) XTestFakeKeyEvent(x_display(), alt_key, True, CurrentTime);
  XTestFakeButtonEvent(x_display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x_display(), 1, False, CurrentTime);
  if (alt) XTestFakeKeyEvent(x_display(), alt_key, False, CurrentTime);
  XSync(x_display(), False);
  settle();
  wait_for_paint(view);
}

// A key pressed and let go with `view` focused in its window.
inline void key_press(WebKitWebView* view, KeySym key) {
  gtk_widget_grab_focus(GTK_WIDGET(view));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  XSetInputFocus(x_display(), GDK_WINDOW_XID(gtk_widget_get_window(top)), RevertToParent, CurrentTime);
  KeyCode code = XKeysymToKeycode(x_display(), key);
  XTestFakeKeyEvent(x_display(), code, True, CurrentTime);
  XTestFakeKeyEvent(x_display(), code, False, CurrentTime);
  XSync(x_display(), False);
  settle();
}

}  // namespace qmtest
