// The preview view: a store page with its own scripts and iframes, over the
// main view. Its inspector bridge lives in an isolated world of the top frame
// only and reaches nothing but the two inspector commands.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <map>

#include "context/context.hpp"
#include "support/harness.hpp"

namespace {

using namespace quillmark;
using qmtest::run_js;

// Tests the preview view's inspector bridge against a local libsoup store server. The bridge,
// reached through run_js in shell::kInspectorWorld, passes the inspector commands and refuses
// others. The store page's scripts and iframes see no bridge, and a preview from another origin
// gets nothing. CountingGate counts calls from the "preview" view by name, which tells a refusal
// apart from a call that reached the dispatcher. open_and_wait loads the preview and its frames
// before any call. The page below has one srcdoc iframe and one loaded from /frame on the same
// server.
constexpr const char* kStorePage =
    "<!doctype html><html><body><h1>Store</h1>"
    "<iframe id=\"same\" srcdoc=\"<p>inner</p>\"></iframe>"
    "<iframe id=\"child\" src=\"/frame\"></iframe>"
    "</body></html>";

// A local store page server on a given port (0: any).
struct StoreServer {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  int port = 0;
  explicit StoreServer(int want) {
    soup_server_add_handler(
        server, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
          // /frame gets a small body and every other path gets the store page. SOUP_MEMORY_COPY is
          // needed because body dies when the handler returns.
          std::string body = std::string(path) == "/frame" ? "<p>frame</p>" : kStorePage;
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
        },
        nullptr, nullptr);
    GError* error = nullptr;
    // With want 0 the system picks the port, and the real one is read back from the server's first
    // URI.
    if (soup_server_listen_local(server, static_cast<guint>(want), SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      GSList* uris = soup_server_get_uris(server);
      port = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    } else {
      // A failed listen leaves port at 0 and records a test failure instead of throwing.
      ADD_FAILURE() << "cannot listen on 127.0.0.1:" << want << ": " << error->message;
      g_clear_error(&error);
    }
  }
  ~StoreServer() { g_object_unref(server); }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// Counts what reaches the dispatcher from the preview, by name (the main
// page makes its own calls meanwhile).
struct CountingGate {
  std::map<std::string, int> reached;
  void install(qmtest::Harness& h) {
    auto inner = h.gate.dispatch;
    h.gate.dispatch = [this, inner](dispatch::Call call) {
      // The tests expect a refused command to leave its count absent, so only calls the gate
      // forwarded are counted.
      if (call.view_label == "preview") ++reached[call.name];
      return inner(std::move(call));
    };
  }
};

void open_and_wait(shell::Shell& s, const std::string& url) {
  WebKitWebView* v = s.open_preview(url, 40, 60, 900, 600);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(qmtest::spin_until([&] {
    const char* uri = webkit_web_view_get_uri(v);
    // The URI is null before the first load, and the exact match with loading finished shows the
    // requested page is in place.
    return uri && std::string(uri) == url && !webkit_web_view_is_loading(v);
  }));
  // The iframes too.
  ASSERT_TRUE(qmtest::spin_until([&] {
    // readyState reaches complete only after the subframes have loaded, so both iframes are ready.
    auto r = run_js(v, "return document.readyState === 'complete';");
    return r.json == "true";
  }));
}

std::string inspector_call(WebKitWebView* v, const std::string& cmd, const std::string& args = "{}") {
  // The command name is JSON-quoted while args is inserted as raw JS, so callers pass object text.
  // Both outcomes become an 'ok …' or 'error …' string for plain comparison.
  auto r = run_js(v,
                  "return await window.__quillmarkInspector.invoke(" + nlohmann::json(cmd).dump() + ", " + args +
                      ").then((v) => 'ok ' + JSON.stringify(v), (e) => 'error ' + e.message);",
                  shell::kInspectorWorld);
  // r.json holds a JSON string literal and parse unwraps it. A script failure is reported as "js
  // error: " followed by the message.
  return r.ok ? nlohmann::json::parse(r.json).get<std::string>() : "js error: " + r.error;
}

TEST(PreviewBridge, ReachesOnlyTheInspectorCommandsAndOnlyFromItsOwnWorld) {
  // The second test asserts its server is not on 9292, so the grant seen here depends on this
  // port.
  StoreServer store(9292);
  qmtest::Harness h;
  CountingGate counter;
  counter.install(h);
  h.run([&](shell::Shell& s) {
    ASSERT_NO_FATAL_FAILURE(open_and_wait(s, store.url()));
    WebKitWebView* v = s.preview_view();

    // The bridge's own world: the inspector commands pass the check, others never do.
    EXPECT_EQ(inspector_call(v, "agent_send",
                             R"({"projectId":"p","chatId":"c","prompt":"x","attachments":[],"options":{},"onEvent":"__CHANNEL__:1"})"),
              "error Command agent_send not allowed for this page");
    EXPECT_EQ(inspector_call(v, "app_info"), "error Command app_info not allowed for this page");
    EXPECT_EQ(inspector_call(v, "plugin:window|close"), "error Command plugin:window|close not allowed for this page");
    EXPECT_EQ(counter.reached.count("agent_send"), 0u);
    EXPECT_EQ(counter.reached.count("app_info"), 0u);
    // Only the absence of a refusal and the single dispatch are checked, not the command's result.
    std::string cancel = inspector_call(v, "inspector_cancel");
    EXPECT_NE(cancel, "error Command inspector_cancel not allowed for this page");
    EXPECT_EQ(counter.reached["inspector_cancel"], 1);

    // The store page's own scripts and its iframes see no bridge and no handler.
    auto page_view = run_js(v, R"(
      const seen = (w) => [typeof w.__quillmarkInspector, !!(w.webkit && w.webkit.messageHandlers &&
          (w.webkit.messageHandlers.inspector || w.webkit.messageHandlers.quillmark)), typeof w.__QUILLMARK_SHELL__];
      return [seen(window), seen(document.getElementById('same').contentWindow),
              seen(document.getElementById('child').contentWindow)];)");
    EXPECT_EQ(page_view.json, R"([["undefined",false,"undefined"],["undefined",false,"undefined"],["undefined",false,"undefined"]])");
    // A message forged from the page's own world to the inspector handler must throw, and the
    // count stays at 1.
    auto forged = run_js(v, R"(
      try { await window.webkit.messageHandlers.inspector.postMessage('{"page":"x","cmd":"inspector_cancel"}'); return 'sent'; }
      catch (e) { return 'refused'; })");
    EXPECT_EQ(forged.json, "\"refused\"");
    EXPECT_EQ(counter.reached["inspector_cancel"], 1);

    // The main view is refused the inspector's commands.
    auto select = nlohmann::json::parse(qmtest::call(s.main_view(), "inspector_cancel"));
    EXPECT_EQ(select["error"], "Command inspector_cancel not allowed for this page");
    s.close_preview();
    EXPECT_EQ(s.preview_view(), nullptr);
  });
}

TEST(PreviewBridge, APageOfAnyOtherOriginIsGrantedNothing) {
  StoreServer other(0);
  qmtest::Harness h;
  CountingGate counter;
  counter.install(h);
  h.run([&](shell::Shell& s) {
    // A port other than 9292 makes this a different origin.
    ASSERT_NE(other.port, 9292);
    ASSERT_NO_FATAL_FAILURE(open_and_wait(s, other.url()));
    EXPECT_EQ(inspector_call(s.preview_view(), "inspector_cancel"),
              "error Command inspector_cancel not allowed for this page");
    EXPECT_TRUE(counter.reached.empty());
    // Our own page in the preview is admitted.
    std::string own = std::string(context::kAppOrigin) + "/index.html";
    s.open_preview(own, 0, 0, 400, 300);
    ASSERT_TRUE(qmtest::spin_until([&] {
      const char* uri = webkit_web_view_get_uri(s.preview_view());
      return uri && std::string(uri) == own && !webkit_web_view_is_loading(s.preview_view());
    }));
    EXPECT_NE(inspector_call(s.preview_view(), "inspector_cancel"),
              "error Command inspector_cancel not allowed for this page");
    EXPECT_EQ(counter.reached["inspector_cancel"], 1);
  });
}

}  // namespace
