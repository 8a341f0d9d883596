// The browser test host without a browser: its pages carry the marker, and a
// WebSocket connection is judged by its Origin header and its path.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/harness.hpp"
#include "support/ws_client.hpp"
#include "preview/preview.hpp"
#include "testhost/testhost.hpp"

namespace {

using namespace quillmark;

// Sends a blocking GET through the given session and returns the body as a string. When `csp` is
// given, it also receives the response's Content-Security-Policy header, or "" when the header is
// absent.
std::string get(SoupSession* s, const std::string& url, std::string* csp = nullptr) {
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  // The call blocks until the whole body is read. A null result leaves `out` empty, so a failed
  // request reads as an empty page.
  GBytes* body = soup_session_send_and_read(s, msg, nullptr, nullptr);
  if (csp) {
    const char* h = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Content-Security-Policy");
    *csp = h ? h : "";
  }
  std::string out;
  if (body) {
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(body, &n));
    // The length comes from `n` because the bytes in a GBytes need not end in a null.
    out.assign(p, n);
    g_bytes_unref(body);
  }
  g_object_unref(msg);
  return out;
}

// Starts a host on a temporary data folder, then checks three things: its origin, its start page
// with the policy header, and which WebSocket connections may run commands, judged by Origin and
// path.
TEST(TestHost, ServesThePageWithTheMarkerAndJudgesEachConnectionByItsOrigin) {
  testhost::HostOptions options;
  options.data_dir = qmtest::temp_dir("testhost-data");
  auto started = testhost::Host::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& host = *started.value();
  std::string base = host.origin();
  // An `rfind` at position 0 is a prefix test: the origin must start with the loopback HTTP
  // address.
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);

  // The start page names the marker before any script of its own, under a
  // policy that admits the host's own socket.
  // (The host answers on this thread's main context, so the request runs on another.)
  std::string csp, page;
  // The flag is atomic because the fetch thread writes it while this thread polls it inside
  // `spin_until`.
  std::atomic<bool> fetched{false};
  std::thread fetch([&] {
    SoupSession* session = soup_session_new();
    page = get(session, base + "/", &csp);
    g_object_unref(session);
    fetched = true;
  });
  // This thread waits with `spin_until` rather than joining at once. A bare `join` would block
  // this thread, which the host needs in order to answer, so the join comes only after the flag is
  // set.
  qmtest::spin_until([&] { return fetched.load(); });
  fetch.join();
  auto marker = page.find("<script src=\"/__quillmark/shell.js\"></script>");
  ASSERT_NE(marker, std::string::npos) << page;
  // The marker script must come before the page's first module script. If the page has no module
  // script, `find` returns npos, the largest value, and the check still passes.
  EXPECT_LT(marker, page.find("<script type=\"module\""));
  EXPECT_NE(csp.find("ws://127.0.0.1:" + std::to_string(host.port())), std::string::npos) << csp;

  std::string ws = "ws://127.0.0.1:" + std::to_string(host.port());
  {
    qmtest::WsClient own;
    // With the host's own origin on /ipc/main, commands run: app_info answers with a value, and an
    // unknown name is reported as "not found" rather than "not allowed".
    ASSERT_TRUE(own.connect(ws + "/ipc/main", base.c_str())) << own.error;
    EXPECT_EQ(own.call(1, "app_info")["value"], (nlohmann::json{{"platform", "linux"}, {"version", "0.1.26"}}));
    EXPECT_EQ(own.call(2, "nope")["error"], "Command nope not found");
  }
  // Four origins are tried in turn: a null pointer that sends no Origin header, another localhost
  // port, the literal "null", and a foreign https site. Each connection is accepted, but its
  // commands are refused.
  for (const char* origin : {static_cast<const char*>(nullptr), "http://localhost:1", "null", "https://example.com"}) {
    qmtest::WsClient other;
    ASSERT_TRUE(other.connect(ws + "/ipc/main", origin)) << other.error;
    EXPECT_EQ(other.call(1, "app_info")["error"], "Command app_info not allowed for this page")
        << (origin ? origin : "(no Origin)");
  }
  {
    // The preview path refuses even with the host's own origin, so what a connection may do
    // depends on its path as well as its Origin.
    qmtest::WsClient preview;
    ASSERT_TRUE(preview.connect(ws + "/ipc/preview", base.c_str())) << preview.error;
    EXPECT_EQ(preview.call(1, "app_info")["error"], "Command app_info not allowed for this page");
    EXPECT_EQ(preview.call(2, "plugin:window|close")["error"], "Command plugin:window|close not allowed for this page");
  }
  {
    qmtest::WsClient unknown;
    // An unknown path is refused at the handshake, so `connect` itself fails.
    EXPECT_FALSE(unknown.connect(ws + "/ipc/other", base.c_str()));
  }
  // None of the calls above produced a window operation.
  EXPECT_TRUE(host.window_ops().empty());
}

TEST(TestHost, CarriesAMegabyteEachWay) {
  testhost::HostOptions options;
  options.data_dir = qmtest::temp_dir("testhost-large");
  auto started = testhost::Host::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& host = *started.value();
  qmtest::WsClient page;
  ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(host.port()) + "/ipc/main", host.origin().c_str()))
      << page.error;
  // The test listens first, so the emit below comes back as a push frame on this same connection.
  ASSERT_EQ(page.call(1, "plugin:event|listen", {{"event", "big"}})["ok"], true);
  // A long chat's worth of text goes to the host, and comes back as a push.
  const std::string text(1'000'000, 'q');
  auto sent = page.call(2, "plugin:event|emit", {{"event", "big"}, {"payload", {{"text", text}}}});
  ASSERT_EQ(sent["ok"], true) << sent.dump().substr(0, 200);
  // A frame that carries the whole payload must be longer than the 1,000,000-byte text. Shorter
  // push frames, such as partial ones, do not end the wait.
  ASSERT_TRUE(qmtest::spin_until([&] {
    for (const auto& f : page.frames)
      if (f.find("\"push\"") != std::string::npos && f.size() > text.size()) return true;
    return false;
  }));
  std::string push;
  // The loop keeps the last push frame seen.
  for (const auto& f : page.frames)
    if (f.find("\"push\"") != std::string::npos) push = f;
  // With exceptions off, malformed input gives a discarded value instead of throwing, so the
  // checks below fail rather than abort the test.
  auto j = nlohmann::json::parse(push, nullptr, false);
  EXPECT_EQ(j["push"]["payload"]["text"], text) << push.substr(0, 200);
  // The connection is still open after the megabyte frames in each direction.
  EXPECT_EQ(soup_websocket_connection_get_state(page.ws), SOUP_WEBSOCKET_STATE_OPEN);
}

// A request of the test's own to the host, on another thread (the host answers
// on this thread's main context).
std::pair<int, std::string> host_request(const std::string& method, const std::string& url, const std::string& body = {}) {
  // `out.first` holds the response status. `out.second` holds the body or, when there is no body,
  // the transport error's message.
  std::pair<int, std::string> out{0, {}};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    SoupSession* session = soup_session_new();
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    // An empty `body` sends no request body, so a body-less POST carries no content type.
    if (!body.empty()) {
      GBytes* b = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", b);
      g_bytes_unref(b);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session, msg, nullptr, &error);
    out.first = static_cast<int>(soup_message_get_status(msg));
    if (error) {
      out.second = error->message;
      g_clear_error(&error);
    }
    // A body read after an error replaces the error message in `out.second`.
    if (answer) {
      gsize n = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &n));
      out.second.assign(data, n);
      g_bytes_unref(answer);
    }
    g_object_unref(msg);
    g_object_unref(session);
    done = true;
  });
  // The same wait-then-join pattern as in the first test keeps this thread free for the host's
  // answer.
  qmtest::spin_until([&] { return done.load(); });
  worker.join();
  return out;
}

// The development server's pages: the path as the page's text.
struct DevServer {
  // The server is made in the member initialiser, so the constructor can add the handler and
  // listen at once.
  SoupServer* server = soup_server_new(nullptr, nullptr);
  int port = 0;
  DevServer() {
    // A null path registers the handler for every path. It writes the request path into the page
    // title, so each load can be told apart.
    soup_server_add_handler(
        server, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
          std::string body = std::string("<!doctype html><title>") + path + "</title>";
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
        },
        nullptr, nullptr);
    GError* error = nullptr;
    if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      GSList* uris = soup_server_get_uris(server);
      port = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    } else {
      // On failure `port` stays 0, and the test is marked failed here rather than at a confusing
      // later step.
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
    }
  }
  ~DevServer() { g_object_unref(server); }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// The paths of the preview:loaded pushes the page heard so far.
std::vector<std::string> loaded_paths(const qmtest::WsClient& page) {
  // Every frame is rescanned on each call, so the count only grows. Frames that fail to parse, or
  // that are not objects, are skipped.
  std::vector<std::string> paths;
  for (const auto& f : page.frames) {
    auto j = nlohmann::json::parse(f, nullptr, false);
    if (j.is_object() && j.contains("push") && j["push"].value("event", "") == "preview:loaded") {
      paths.push_back(j["push"]["payload"].value("path", ""));
    }
  }
  return paths;
}

TEST(TestHost, StandsInForTheStorePreviewAndReportsWhatHappened) {
  DevServer store;
  testhost::HostOptions options;
  options.data_dir = qmtest::temp_dir("testhost-preview");
  auto started = testhost::Host::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& host = *started.value();
  const std::string base = host.origin();
  // Each call fetches /__test/state afresh and expects a 200 status. A body that fails to parse
  // becomes a discarded value, which makes the later comparisons fail.
  auto state = [&] {
    auto [status, body] = host_request("GET", base + "/__test/state");
    EXPECT_EQ(status, 200) << body;
    return nlohmann::json::parse(body, nullptr, false);
  };
  auto before = state();
  EXPECT_EQ(before["preview"]["open"], false);
  EXPECT_EQ(before["window"], nlohmann::json::array());

  qmtest::WsClient page;
  ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(host.port()) + "/ipc/main", base.c_str())) << page.error;
  ASSERT_EQ(page.call(1, "plugin:event|listen", {{"event", "preview:loaded"}})["ok"], true);
  // A link before the view exists has nothing to follow.
  EXPECT_EQ(host_request("POST", base + "/__test/preview/load", R"({"path":"/cart"})").first, 409);

  // `desktopWidth` 1280 against a width of 640 is what yields the later zoom operation of 0.5 (640
  // / 1280). The recorded open operation keeps only x, y, width and height.
  nlohmann::json bounds = {{"x", 452}, {"y", 96}, {"width", 640}, {"height", 500}, {"desktopWidth", 1280}};
  ASSERT_EQ(page.call(2, "preview_open", {{"url", store.url()}, {"bounds", bounds}})["ok"], true);
  // The wait is for exactly one load push, the store's root page.
  ASSERT_TRUE(qmtest::spin_until([&] { return loaded_paths(page).size() == 1; }));
  EXPECT_EQ(loaded_paths(page)[0], "/");

  // The merchant follows a link; the page hears the load from the same code as in the shell.
  auto [status, body] = host_request("POST", base + "/__test/preview/load", R"({"path":"/products/bag"})");
  EXPECT_EQ(status, 200) << body;
  ASSERT_TRUE(qmtest::spin_until([&] { return loaded_paths(page).size() == 2; }));
  EXPECT_EQ(loaded_paths(page)[1], "/products/bag");
  // Off the store, or with no path at all, is refused with a reason.
  auto off = host_request("POST", base + "/__test/preview/load", R"({"path":"http://example.com/"})");
  EXPECT_EQ(off.first, 409);
  EXPECT_NE(off.second.find("refused"), std::string::npos) << off.second;
  EXPECT_EQ(host_request("POST", base + "/__test/preview/load", "{}").first, 409);

  // History is kept: back shows the home page again.
  ASSERT_EQ(page.call(3, "preview_history", {{"action", "back"}})["ok"], true);
  ASSERT_TRUE(qmtest::spin_until([&] { return loaded_paths(page).size() == 3; }));
  EXPECT_EQ(loaded_paths(page)[2], "/");

  // The bounds move the view far off screen at a 1 × 1 size, and the state reports them back
  // unchanged.
  ASSERT_EQ(page.call(4, "preview_set_bounds", {{"bounds", {{"x", -10000}, {"y", 0}, {"width", 1}, {"height", 1}}}})["ok"],
            true);
  ASSERT_EQ(page.call(5, "preview_mark", {{"sectionId", "template--1__main"}})["ok"], true);
  auto now = state();
  const auto& p = now["preview"];
  EXPECT_EQ(p["open"], true);
  EXPECT_EQ(p["url"], store.url());
  EXPECT_EQ(p["bounds"], (nlohmann::json{{"x", -10000}, {"y", 0}, {"width", 1}, {"height", 1}}));
  EXPECT_EQ(p["zoom"], 1.0);
  // History holds the opened address and the followed link. Going back did not remove the link
  // entry.
  EXPECT_EQ(p["history"], (nlohmann::json{store.url(), store.url("/products/bag")}));
  std::vector<std::string> ops;
  bool marked = false;
  // The mark counts as seen if any evaluate operation's script contains the section id.
  for (const auto& op : p["operations"]) {
    ops.push_back(op["op"]);
    if (op["op"] == "evaluate" && op["script"].get<std::string>().find("template--1__main") != std::string::npos)
      marked = true;
  }
  EXPECT_TRUE(marked);
  // Opened at the slot, zoomed to the desktop width, then the link, back, and parked.
  ASSERT_GE(ops.size(), 6u);
  EXPECT_EQ(p["operations"][0], (nlohmann::json{{"op", "open"},
                                                {"url", store.url()},
                                                {"bounds", {{"x", 452}, {"y", 96}, {"width", 640}, {"height", 500}}}}));
  EXPECT_EQ(p["operations"][1], (nlohmann::json{{"op", "zoom"}, {"zoom", 0.5}}));
  EXPECT_EQ(p["operations"][2], (nlohmann::json{{"op", "link"}, {"url", store.url("/products/bag")}}));
  EXPECT_EQ(p["operations"][3], (nlohmann::json{{"op", "evaluate"}, {"script", "history.back()"}}));

  // An evaluation answers what the test queued, then "" again; a snapshot is a JPEG.
  ASSERT_EQ(host_request("POST", base + "/__test/preview/answer", R"({"text":"[1,2]"})").first, 200);
  auto& backend = host.core().state->get<preview::Backend>();
  std::string first, second, shot;
  std::atomic<bool> finished{false};
  // The evaluations and the snapshot run off this thread, like the host requests.
  // `value_or("failed")` keeps a missing result distinct from an empty answer.
  std::thread reader([&] {
    first = preview::eval(backend, "probe()").value_or("failed");
    second = preview::eval(backend, "probe()").value_or("failed");
    shot = preview::snapshot(backend, 400).value_or("failed");
    finished = true;
  });
  qmtest::spin_until([&] { return finished.load(); });
  reader.join();
  EXPECT_EQ(first, "[1,2]");
  // The queued answer is used once, so the second evaluation gets "".
  EXPECT_EQ(second, "");
  ASSERT_GT(shot.size(), 100u);
  // 0xFF followed by 0xD8 is the JPEG start-of-image marker.
  EXPECT_EQ(static_cast<unsigned char>(shot[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(shot[1]), 0xD8);

  ASSERT_EQ(page.call(6, "preview_close")["ok"], true);
  EXPECT_EQ(state()["preview"]["open"], false);
  // A test path the host does not know gets 404.
  EXPECT_EQ(host_request("GET", base + "/__test/nothing").first, 404);
}

// The store list's pictures, served as the shell serves them.
TEST(TestHost, ServesThumbnailsFromTheirFolderAndNothingBeside) {
  testhost::HostOptions options;
  options.data_dir = qmtest::temp_dir("testhost-thumbnails");
  auto started = testhost::Host::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string base = started.value()->origin();
  // The path is made absolute so the files written below land in the folder the host was given,
  // even when that folder name is relative.
  const std::filesystem::path data = std::filesystem::absolute(options.data_dir);
  const std::string red = qmtest::solid_jpeg(40, 30, 0xff0000ff);
  std::filesystem::create_directories(data / "thumbnails");
  // The same bytes are written inside the thumbnail folder and beside it. The copy beside it must
  // never be served.
  std::ofstream(data / "thumbnails" / "shop.jpg", std::ios::binary) << red;
  std::ofstream(data / "outside.jpg", std::ios::binary) << red;

  // The query string does not affect the lookup, and the body must match the file byte for byte.
  auto served = host_request("GET", base + "/thumbnails/shop.jpg?v=1");
  EXPECT_EQ(served.first, 200);
  EXPECT_EQ(served.second, red);
  // The paths cover an encoded slash, encoded dots, a climb through a file name, a file outside
  // the folder, and a missing thumbnail.
  for (const char* path : {"/thumbnails/..%2Foutside.jpg", "/thumbnails/%2e%2e%2Foutside.jpg",
                           "/thumbnails/shop.jpg/..%2F..%2Foutside.jpg", "/outside.jpg", "/thumbnails/absent.jpg"})
  {
    // libsoup itself refuses an encoded "/" with 400; the rest reach the host.
    const int status = host_request("GET", base + path).first;
    // Either refusal is accepted: libsoup's 400 or the host's 404.
    EXPECT_TRUE(status == 400 || status == 404) << path << " " << status;
  }
}

TEST(TestHost, ReadsItsOptions) {
  auto o = testhost::parse_options({"--port", "47123", "--platform-base-url", "https://127.0.0.1:8443", "--ca-file",
                                    "/tmp/ca.pem", "--data-dir", "/tmp/qm", "--updater-pubkey", "UldR",
                                    "--updater-program", "/tmp/qm-program"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->port, 47123);
  EXPECT_EQ(o->platform_base_url, "https://127.0.0.1:8443");
  EXPECT_EQ(o->ca_file, "/tmp/ca.pem");
  EXPECT_EQ(o->data_dir, "/tmp/qm");
  EXPECT_EQ(o->updater_pubkey, "UldR");
  EXPECT_EQ(o->updater_program, "/tmp/qm-program");
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  // Each case gives arguments and the exact error text expected: a port out of range, a
  // non-numeric port, an option missing its value, and an unknown option.
  for (const auto& [args, error] : std::vector<Bad>{{{"--port", "70000"}, "--port: 70000 is not a port number"},
                                                    {{"--port", "12x"}, "--port: 12x is not a port number"},
                                                    {{"--data-dir"}, "--data-dir needs a value"},
                                                    {{"--listen", "0.0.0.0"}, "unknown option --listen"}}) {
    auto r = testhost::parse_options(args);
    ASSERT_FALSE(r.ok());
    // The whole error message is compared, not just the fact of failure.
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
