// The program's own page in a web view that never received the shell's marker
// (a fault that hid it): the page says the shell is missing and plays no
// store of its own — the design twin of the development server is not in the
// program's assets.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.hpp"

namespace {

using namespace quillmark;
using qmtest::run_js;

constexpr const char* kShellMissing =
    "Quillmark's desktop shell is not available, so this page cannot do anything. Start Quillmark from its "
    "application.";

TEST(MarkerlessPage, ShowsTheShellMissingSentenceAndNoSampleStore) {
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    // The shell's web context serves the asset scheme; this view has no user
    // script and no message handler, so the page finds no marker.
    WebKitWebContext* context = webkit_web_view_get_context(s.main_view());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, (s.app_origin() + "/").c_str());

    ASSERT_TRUE(qmtest::spin_until([&] {
      return run_js(view, "return !!document.querySelector('[data-testid=start-error]');").json == "true";
    }));
    auto shown = run_js(view,
                        "return [typeof window.__QUILLMARK_SHELL__,"
                        " document.querySelector('.app').dataset.screen,"
                        " document.querySelector('[data-testid=start-error]').textContent,"
                        " document.querySelectorAll('main').length];");
    EXPECT_EQ(shown.json, std::string(R"(["undefined","start-error",")") + kShellMissing + R"(",1])");
    auto screens = run_js(view,
                          "return !!document.querySelector('[data-testid=sign-in], [data-testid=store-list],"
                          " [data-testid=workspace], [data-testid=installer]');");
    EXPECT_EQ(screens.json, "false");
    gtk_widget_destroy(window);
  });
}

}  // namespace
