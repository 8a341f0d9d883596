// The browser test host without a browser: its pages carry the marker, and a
// WebSocket connection is judged by its Origin header and its path.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <thread>

#include "support/harness.hpp"
#include "support/ws_client.hpp"
#include "testhost/testhost.hpp"

namespace {

using namespace quillmark;

std::string get(SoupSession* s, const std::string& url, std::string* csp = nullptr) {
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  GBytes* body = soup_session_send_and_read(s, msg, nullptr, nullptr);
  if (csp) {
    const char* h = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Content-Security-Policy");
    *csp = h ? h : "";
  }
  std::string out;
  if (body) {
    gsize n = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(body, &n));
    out.assign(p, n);
    g_bytes_unref(body);
  }
  g_object_unref(msg);
  return out;
}

TEST(TestHost, ServesThePageWithTheMarkerAndJudgesEachConnectionByItsOrigin) {
  testhost::HostOptions options;
  options.data_dir = qmtest::temp_dir("testhost-data");
  auto started = testhost::Host::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& host = *started.value();
  std::string base = host.origin();
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u);

  // The start page names the marker before any script of its own, under a
  // policy that admits the host's own socket.
  // (The host answers on this thread's main context, so the request runs on another.)
  std::string csp, page;
  std::atomic<bool> fetched{false};
  std::thread fetch([&] {
    SoupSession* session = soup_session_new();
    page = get(session, base + "/", &csp);
    g_object_unref(session);
    fetched = true;
  });
  qmtest::spin_until([&] { return fetched.load(); });
  fetch.join();
  auto marker = page.find("<script src=\"/__quillmark/shell.js\"></script>");
  ASSERT_NE(marker, std::string::npos) << page;
  EXPECT_LT(marker, page.find("<script type=\"module\""));
  EXPECT_NE(csp.find("ws://127.0.0.1:" + std::to_string(host.port())), std::string::npos) << csp;

  std::string ws = "ws://127.0.0.1:" + std::to_string(host.port());
  {
    qmtest::WsClient own;
    ASSERT_TRUE(own.connect(ws + "/ipc/main", base.c_str())) << own.error;
    EXPECT_EQ(own.call(1, "app_info")["value"], (nlohmann::json{{"platform", "linux"}, {"version", "0.1.26"}}));
    EXPECT_EQ(own.call(2, "nope")["error"], "Command nope not found");
  }
  for (const char* origin : {static_cast<const char*>(nullptr), "http://localhost:1", "null", "https://example.com"}) {
    qmtest::WsClient other;
    ASSERT_TRUE(other.connect(ws + "/ipc/main", origin)) << other.error;
    EXPECT_EQ(other.call(1, "app_info")["error"], "Command app_info not allowed for this page")
        << (origin ? origin : "(no Origin)");
  }
  {
    qmtest::WsClient preview;
    ASSERT_TRUE(preview.connect(ws + "/ipc/preview", base.c_str())) << preview.error;
    EXPECT_EQ(preview.call(1, "app_info")["error"], "Command app_info not allowed for this page");
    EXPECT_EQ(preview.call(2, "plugin:window|close")["error"], "Command plugin:window|close not allowed for this page");
  }
  {
    qmtest::WsClient unknown;
    EXPECT_FALSE(unknown.connect(ws + "/ipc/other", base.c_str()));
  }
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
  ASSERT_EQ(page.call(1, "plugin:event|listen", {{"event", "big"}})["ok"], true);
  // A long chat's worth of text goes to the host, and comes back as a push.
  const std::string text(1'000'000, 'q');
  auto sent = page.call(2, "plugin:event|emit", {{"event", "big"}, {"payload", {{"text", text}}}});
  ASSERT_EQ(sent["ok"], true) << sent.dump().substr(0, 200);
  ASSERT_TRUE(qmtest::spin_until([&] {
    for (const auto& f : page.frames)
      if (f.find("\"push\"") != std::string::npos && f.size() > text.size()) return true;
    return false;
  }));
  std::string push;
  for (const auto& f : page.frames)
    if (f.find("\"push\"") != std::string::npos) push = f;
  auto j = nlohmann::json::parse(push, nullptr, false);
  EXPECT_EQ(j["push"]["payload"]["text"], text) << push.substr(0, 200);
  EXPECT_EQ(soup_websocket_connection_get_state(page.ws), SOUP_WEBSOCKET_STATE_OPEN);
}

TEST(TestHost, ReadsItsOptions) {
  auto o = testhost::parse_options({"--port", "47123", "--platform-base-url", "https://127.0.0.1:8443", "--ca-file",
                                    "/tmp/ca.pem", "--data-dir", "/tmp/qm", "--updater-pubkey", "UldR"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->port, 47123);
  EXPECT_EQ(o->platform_base_url, "https://127.0.0.1:8443");
  EXPECT_EQ(o->ca_file, "/tmp/ca.pem");
  EXPECT_EQ(o->data_dir, "/tmp/qm");
  EXPECT_EQ(o->updater_pubkey, "UldR");
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& [args, error] : std::vector<Bad>{{{"--port", "70000"}, "--port: 70000 is not a port number"},
                                                    {{"--port", "12x"}, "--port: 12x is not a port number"},
                                                    {{"--data-dir"}, "--data-dir needs a value"},
                                                    {{"--listen", "0.0.0.0"}, "unknown option --listen"}}) {
    auto r = testhost::parse_options(args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
