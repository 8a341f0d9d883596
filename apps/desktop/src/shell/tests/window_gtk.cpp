// The main window and its page, as a person sees them: size, position,
// background, the page served from the asset scheme under its policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "context/assets.hpp"
#include "context/context.hpp"
#include "protocol/cells.hpp"
#include "support/harness.hpp"

namespace {

using namespace quillmark;
using qmtest::call;
using qmtest::run_js;

constexpr const char* kWatch = qmtest::kWatchProblems;

TEST(ShellWindow, OpensTheConfiguredWindowWithThePageFromTheAssetScheme) {
  qmtest::Harness h;
  std::vector<std::string> missing;
  h.options.extra_main_script = kWatch;
  h.options.on_missing_asset = [&](const std::string& p) { missing.push_back(p); };
  h.run([&](shell::Shell& s) {
    GtkWindow* w = s.main_window();
    ASSERT_NE(w, nullptr);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    EXPECT_EQ(width, 1440);
    EXPECT_EQ(height, 900);
    EXPECT_STREQ(gtk_window_get_title(w), "Quillmark");

    // Centred on the 1920 x 1200 screen.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gw, &frame);
    GdkRectangle monitor{};
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw), &monitor);
    EXPECT_NEAR(frame.x + frame.width / 2, monitor.x + monitor.width / 2, 2);
    EXPECT_NEAR(frame.y + frame.height / 2, monitor.y + monitor.height / 2, 2);

    // Loaded from our own origin, rendered, with nothing blocked or missing.
    std::string uri = webkit_web_view_get_uri(s.main_view());
    EXPECT_EQ(uri.rfind(std::string(context::kAppOrigin) + "/", 0), 0u) << uri;
    // The page renders once its start-up facts are in.
    ASSERT_TRUE(qmtest::spin_until(
        [&] { return run_js(s.main_view(), "return !!document.querySelector('.app');").json == "true"; }));
    auto rendered = run_js(s.main_view(),
                           "return [document.title, !!document.querySelector('header.titlebar'),"
                           " !!document.querySelector('[data-testid=start-error]')];");
    EXPECT_EQ(rendered.json, R"(["Quillmark",true,false])");
    auto bg = run_js(s.main_view(), "return getComputedStyle(document.body).backgroundColor;");
    EXPECT_EQ(bg.json, "\"rgb(10, 10, 12)\"");
    // Every script of the asset set, the ones the page loads on demand too,
    // runs under the page's policy.
    for (const auto& e : assets::entries()) {
      if (!e.path.ends_with(".js")) continue;
      auto loaded = run_js(s.main_view(), fmt::format("await import('{}'); return 'ran';", e.path));
      EXPECT_EQ(loaded.json, "\"ran\"") << e.path << ": " << loaded.error;
    }
    auto violations = run_js(s.main_view(), "return window.__qmViolations;");
    EXPECT_EQ(violations.json, "[]");
    EXPECT_TRUE(missing.empty()) << missing.front();

    // The start page as served (its policy header is enforced: see the test of outside fetches).
    WebKitWebResource* main_resource = webkit_web_view_get_main_resource(s.main_view());
    ASSERT_NE(main_resource, nullptr);
    WebKitURIResponse* response = webkit_web_resource_get_response(main_resource);
    EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
    EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/html");

    // Everything the page asked for came from the asset scheme.
    auto resources = run_js(s.main_view(),
                            "return performance.getEntriesByType('resource').map((e) => e.name)"
                            ".filter((n) => !n.startsWith('app://localhost/'));");
    EXPECT_EQ(resources.json, "[]");

    // A path outside the table is a 404, never the start page in its place.
    auto absent = run_js(s.main_view(),
                         "return await new Promise((resolve) => { const l = document.createElement('link');"
                         "l.rel = 'stylesheet'; l.href = '/assets/absent.css'; l.onload = () => resolve('loaded');"
                         "l.onerror = () => resolve('failed'); document.head.appendChild(l); });");
    EXPECT_EQ(absent.json, "\"failed\"");
    EXPECT_EQ(missing, std::vector<std::string>{"/assets/absent.css"});

    auto shot = std::filesystem::path(QM_TEST_BINARY_DIR) / "main-window.png";
    qmtest::wait_for_paint(s.main_view());
    ASSERT_TRUE(qmtest::save_window_png(w, shot));
    // The screenshot shows the page, not just the window's dark background:
    // the page's light text and pictures are on screen (inside the window's
    // frame, whose edge is light too).
    GdkPixbuf* pixels = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    ASSERT_NE(pixels, nullptr);
    int light = 0;
    const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    constexpr int kFrame = 40;
    for (int y = kFrame; y < gdk_pixbuf_get_height(pixels) - kFrame; ++y) {
      for (int x = kFrame; x < gdk_pixbuf_get_width(pixels) - kFrame; ++x) {
        const guchar* p = data + y * stride + x * channels;
        if (p[0] + p[1] + p[2] > 3 * 160) ++light;
      }
    }
    g_object_unref(pixels);
    EXPECT_GT(light, 2000) << "the window shows no page: " << shot;
  });
}

// The store list's pictures come from the thumbnail folder of the data folder,
// on the page's own origin; no address reaches a file beside that folder.
TEST(ShellWindow, ServesThumbnailsFromTheirFolderAndNothingBeside) {
  qmtest::Harness h;
  std::vector<std::string> missing;
  h.options.on_missing_asset = [&](const std::string& p) { missing.push_back(p); };
  h.run([&](shell::Shell& s) {
    const auto* data = secrets::DATA_DIR.get();
    ASSERT_NE(data, nullptr);
    const std::string red = qmtest::solid_jpeg(40, 30, 0xff0000ff);
    std::filesystem::create_directories(*data / "thumbnails");
    std::ofstream(*data / "thumbnails" / "shop.jpg", std::ios::binary) << red;
    std::ofstream(*data / "outside.jpg", std::ios::binary) << qmtest::solid_jpeg(50, 50, 0x0000ffff);
    auto loaded = run_js(s.main_view(), R"JS(
      const load = (src) => new Promise((resolve) => {
        const i = new Image();
        i.onload = () => resolve(`${i.naturalWidth}x${i.naturalHeight}`);
        i.onerror = () => resolve('failed');
        i.src = src;
      });
      return await Promise.all(['/thumbnails/shop.jpg?v=1', '/thumbnails/..%2Foutside.jpg',
        '/thumbnails/%2e%2e/outside.jpg', '/thumbnails/shop.jpg/..%2F..%2Foutside.jpg', '/thumbnails/absent.jpg',
        'app://elsewhere/thumbnails/shop.jpg'].map(load));
    )JS");
    EXPECT_EQ(loaded.json, R"(["40x30","failed","failed","failed","failed","failed"])") << loaded.error;
    // The escaping paths reached the handler, their dot segments resolved,
    // and were refused there; the other host never left the page, whose
    // policy admits only its own origin.
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing,
              (std::vector<std::string>{"/outside.jpg", "/outside.jpg", "/outside.jpg", "/thumbnails/absent.jpg"}));
  });
}

TEST(ShellWindow, CannotBeMadeSmallerThanTheMinimum) {
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    GtkWindow* w = s.main_window();
    gtk_window_resize(w, 600, 400);
    qmtest::settle();
    int width = 0, height = 0;
    ASSERT_TRUE(qmtest::spin_until([&] {
      gtk_window_get_size(w, &width, &height);
      return width != 1440 || height != 900;
    }, 2000) || true);
    gtk_window_get_size(w, &width, &height);
    EXPECT_GE(width, 1100);
    EXPECT_GE(height, 700);
    gtk_window_resize(w, 1200, 760);
    ASSERT_TRUE(qmtest::spin_until([&] {
      gtk_window_get_size(w, &width, &height);
      return width == 1200 && height == 760;
    }));
  });
}

TEST(ShellIpc, CommandsAnswerThroughTheMessageHandler) {
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    auto info = nlohmann::json::parse(call(s.main_view(), "app_info"));
    EXPECT_EQ(info["ok"], true);
    EXPECT_EQ(info["value"], (nlohmann::json{{"platform", "linux"}, {"version", "0.1.26"}}));

    for (const char* name : {"nope", "App_info", "app_info ", "preview_reveal"}) {
      auto r = nlohmann::json::parse(call(s.main_view(), name));
      EXPECT_EQ(r["ok"], false) << name;
      EXPECT_EQ(r["error"], std::string("Command ") + name + " not found");
    }
    // Refused by the permission list before the dispatcher.
    auto select = nlohmann::json::parse(call(s.main_view(), "inspector_select", R"({"sectionId":"a","element":{}})"));
    EXPECT_EQ(select["ok"], false);
    EXPECT_EQ(select["error"], "Command inspector_select not allowed for this page");
    // Argument errors come from the dispatcher's reader.
    auto log = nlohmann::json::parse(call(s.main_view(), "frontend_log", R"({"message":5})"));
    EXPECT_EQ(log["ok"], false);
    EXPECT_EQ(log["error"], "invalid args `message` for command `frontend_log`: invalid type: integer `5`, expected a string");
    // A message that is not a call.
    auto bad = qmtest::run_js(s.main_view(),
                              "return await window.webkit.messageHandlers.quillmark.postMessage('{\"x\":1}');");
    EXPECT_NE(bad.json.find("invalid IPC message"), std::string::npos) << bad.json;
  });
}

TEST(ShellIpc, ScriptsCannotFetchOutsideAddresses) {
  qmtest::Harness h;
  h.options.extra_main_script = kWatch;
  // A local server that counts what reaches it.
  SoupServer* server = soup_server_new(nullptr, nullptr);
  int hits = 0;
  soup_server_add_handler(
      server, nullptr,
      +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
        ++*static_cast<int*>(data);
        soup_server_message_set_status(msg, 200, nullptr);
      },
      &hits, nullptr);
  ASSERT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
  GSList* uris = soup_server_get_uris(server);
  char* base = g_uri_to_string(static_cast<GUri*>(uris->data));
  std::string url = base;
  g_free(base);
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  h.run([&](shell::Shell& s) {
    auto r = run_js(s.main_view(), "try { await fetch(" + nlohmann::json(url).dump() +
                                       "); return 'fetched'; } catch (e) { return 'blocked'; }");
    EXPECT_EQ(r.json, "\"blocked\"");
    auto script = run_js(s.main_view(),
                         "return await new Promise((resolve) => { const s = document.createElement('script');"
                         "s.src = " + nlohmann::json(url + "x.js").dump() + ";"
                         "s.onload = () => resolve('loaded'); s.onerror = () => resolve('blocked');"
                         "document.head.appendChild(s); });");
    EXPECT_EQ(script.json, "\"blocked\"");
    auto v = run_js(s.main_view(), "return window.__qmViolations.filter((x) => x.startsWith('connect-src') || x.startsWith('script-src')).length;");
    EXPECT_EQ(v.json, "2");
    qmtest::settle();
    EXPECT_EQ(hits, 0);
  });
  g_object_unref(server);
}

TEST(ShellIpc, TheMainViewStaysOnItsOwnOrigin) {
  qmtest::Harness h;
  std::vector<std::string> refused;
  h.options.on_navigation_refused = [&](const std::string& o) { refused.push_back(o); };
  h.run([&](shell::Shell& s) {
    std::string before = webkit_web_view_get_uri(s.main_view());
    run_js(s.main_view(), "location.href = 'http://127.0.0.1:8123/elsewhere'; return 1;");
    ASSERT_TRUE(qmtest::spin_until([&] { return !refused.empty(); }));
    EXPECT_EQ(refused.front(), "http://127.0.0.1:8123");
    // No page opens a window of its own.
    auto opened = run_js(s.main_view(), "return window.open('https://example.invalid/') === null;");
    EXPECT_EQ(opened.json, "true");
    qmtest::settle();
    EXPECT_EQ(webkit_web_view_get_uri(s.main_view()), before);
    // The page still answers: it was never replaced.
    auto info = nlohmann::json::parse(call(s.main_view(), "app_info"));
    EXPECT_EQ(info["ok"], true);
  });
}

}  // namespace
