/*
 * Checks http::Client against a LocalServer that serves HTTPS from a temporary folder. Clients
 * trust only the ca.pem file in that folder. One server runs for the whole suite, and each test
 * builds fresh clients and requests through the fixture helpers. The tests cover status codes and
 * headers, methods and bodies, streaming with a header callback, cancellation, per-request
 * timeouts and body caps, redirects, certificate checks, connection errors, concurrency,
 * url_encode, and reuse of a connection by consecutive requests on the same Client.
 */
#include "base/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/json.hpp"
#include "base/process.hpp"
#include "support/local_server.hpp"

using namespace quillmark;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using quillmark::testing::LocalServer;

class Http : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX inside tmpl's own buffer. The resulting folder is where the tests
  // later find ca.pem and other-ca.pem.
  static void SetUpTestSuite() {
    std::string tmpl = (stdfs::temp_directory_path() / "qm-http-XXXXXX").string();
    tls_dir_ = ::mkdtemp(tmpl.data());
    server_ = new LocalServer(tls_dir_);
  }
  // The server is deleted before its folder is removed.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    stdfs::remove_all(tls_dir_);
  }
  // A port of 0 means the server did not start; each test then stops with the server's error.
  void SetUp() override { ASSERT_NE(server_->port(), 0) << server_->error(); }

  static std::string url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  // A new client on each call. It trusts only ca.pem and sends a fixed user agent, which the echo
  // test checks.
  static http::Client client() {
    http::Options o;
    o.ca_file = (tls_dir_ / "ca.pem").string();
    o.user_agent = "Quillmark-Test/1";
    return http::Client(o);
  }
  static http::Request get(const std::string& path) {
    http::Request r;
    r.url = url(path);
    r.timeout = 10s;
    return r;
  }

  static inline stdfs::path tls_dir_;
  static inline LocalServer* server_ = nullptr;
};

// Whole milliseconds elapsed on the steady clock.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

TEST_F(Http, StatusHeadersAndBody) {
  auto r = client().send(get("/status/201"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "status 201");
  EXPECT_EQ(r->header("X-TEST-SERVER"), "1");
  // "status 201" is 10 bytes, matching the declared length.
  EXPECT_EQ(r->header("content-length"), "10");
  EXPECT_EQ(r->header("missing"), std::nullopt);
  EXPECT_EQ(r->effective_url, url("/status/201"));
  std::vector<std::string> multi;
  for (const auto& [k, v] : r->headers) {
    // Header names are stored in lowercase, while header() finds them whatever their case, as the
    // X-TEST-SERVER lookup shows.
    for (char c : k) EXPECT_FALSE(c >= 'A' && c <= 'Z') << k;
    if (k == "x-multi") multi.push_back(v);
  }
  // A repeated header stays as separate entries, in the order received.
  EXPECT_EQ(multi, (std::vector<std::string>{"one", "two"}));

  // An error status is a response, not a failure.
  auto missing = client().send(get("/status/404"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
}

TEST_F(Http, MethodsBodiesAndRequestHeaders) {
  for (std::string method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    // url_encode turns the space into %20 and the & into %26, as the echoed path shows.
    auto req = get("/echo?x=" + http::url_encode("a b&c"));
    req.method = method;
    req.body = R"({"hello":"wörld"})";
    req.headers = {{"Content-Type", "application/json"}, {"X-Token-Id", "abc"}};
    auto r = client().send(req);
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto doc = json::parse_strict(r->body);
    ASSERT_TRUE(doc.ok()) << r->body;
    EXPECT_EQ((*doc)["method"], method);
    EXPECT_EQ((*doc)["path"], "/echo?x=a%20b%26c");
    EXPECT_EQ((*doc)["body"], req.body);
    EXPECT_EQ((*doc)["headers"]["x-token-id"], "abc");
    EXPECT_EQ((*doc)["headers"]["content-type"], "application/json");
    EXPECT_EQ((*doc)["headers"]["user-agent"], "Quillmark-Test/1");
    EXPECT_FALSE((*doc)["headers"].contains("expect"));
  }
  auto head = get("/status/200");
  head.method = "HEAD";
  auto r = client().send(head);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");

  auto bad = get("/echo");
  // A header value containing CR LF is refused rather than sent.
  bad.headers = {{"X-Evil", "a\r\nInjected: yes"}};
  EXPECT_FALSE(client().send(bad).ok());
}

TEST_F(Http, StreamsChunksAfterTheHeaders) {
  std::vector<std::string> events;
  // The arguments are the chunk receiver, a null cancel token, and a callback that sees the status
  // and headers before any chunk arrives.
  auto r = client().stream(
      get("/chunks?n=5&delay=0.04"),
      [&](std::string_view chunk) {
        events.push_back("data:" + std::string(chunk));
        return true;
      },
      nullptr,
      [&](const http::Response& head) {
        events.push_back("headers:" + std::to_string(head.status) + ":" +
                         head.header("x-test-server").value_or("?"));
      });
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  // A streamed body goes only to the receiver, so the response's own body stays empty.
  EXPECT_EQ(r->body, "");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "headers:200:1");
  std::string all;
  // substr(5) drops the "data:" prefix.
  for (std::size_t i = 1; i < events.size(); ++i) all += events[i].substr(5);
  EXPECT_EQ(all, "chunk 0\nchunk 1\nchunk 2\nchunk 3\nchunk 4\n");
  // Chunks sent apart arrive apart (not all at the end).
  EXPECT_GE(events.size(), 3u);

  // The receiver stops: Aborted.
  int calls = 0;
  // ++calls < 2 is true on the first call and false on the second, so the transfer stops after
  // exactly two chunks.
  auto stopped = client().stream(get("/chunks?n=50&delay=0.01"), [&](std::string_view) { return ++calls < 2; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, http::Error::Kind::Aborted);
  EXPECT_EQ(calls, 2);
}

TEST_F(Http, CancelEndsAStalledStreamPromptly) {
  CancelToken token;
  std::mutex m;
  std::condition_variable cv;
  bool first = false;
  // Cancels only after the first chunk has arrived, while the server is stalling.
  std::thread canceller([&] {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return first; });
    token.cancel();
  });
  std::string got;
  auto start = std::chrono::steady_clock::now();
  auto r = client().stream(
      get("/stall"),
      [&](std::string_view chunk) {
        got += chunk;
        std::lock_guard<std::mutex> g(m);
        first = true;
        cv.notify_all();
        return true;
      },
      &token);
  auto took = since(start);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::Error::Kind::Cancelled);
  EXPECT_EQ(got, "first\n");
  EXPECT_LT(took, 3s);  // the server would stall for 30 s

  // A token cancelled beforehand: nothing is sent.
  auto again = client().stream(get("/status/200"), [](std::string_view) { return true; }, &token);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, http::Error::Kind::Cancelled);
}

TEST_F(Http, PerRequestTimeout) {
  auto req = get("/slow?delay=5");
  req.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = client().send(req);
  auto took = since(start);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::Error::Kind::Timeout);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

TEST_F(Http, BodyCapIsEnforcedWhileReceiving) {
  // A declared length of a terabyte is refused without reserving it.
  auto huge = get("/huge-length?length=1099511627776");
  huge.max_body = 1024;
  auto r = client().send(huge);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::Error::Kind::TooLarge);

  // No declared length: counted as it arrives, in memory and streamed.
  auto chunked = get("/unbounded?size=1048576");
  chunked.max_body = 64 * 1024;
  r = client().send(chunked);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::Error::Kind::TooLarge);
  std::size_t streamed = 0;
  // Streaming obeys the same cap: the receiver never sees more than max_body bytes.
  r = client().stream(chunked, [&](std::string_view c) {
    streamed += c.size();
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::Error::Kind::TooLarge);
  EXPECT_LE(streamed, chunked.max_body);

  // Exactly at the cap is fine.
  auto exact = get("/unbounded?size=65536");
  exact.max_body = 65536;
  r = client().send(exact);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body.size(), 65536u);
}

TEST_F(Http, RedirectsOnlyWhenAsked) {
  auto req = get("/redirect?to=/status/202");
  auto r = client().send(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // By default a redirect is returned as it stands.
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header("location"), "/status/202");

  req.follow_redirects = true;
  r = client().send(req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 202);
  EXPECT_EQ(r->body, "status 202");
  EXPECT_EQ(r->effective_url, url("/status/202"));
  EXPECT_EQ(r->header("location"), std::nullopt);  // the last response's headers only

  // With following on and no redirects allowed, the 302 makes the send fail.
  req.max_redirects = 0;
  EXPECT_FALSE(client().send(req).ok());
}

TEST_F(Http, CertificatesFromAnotherAuthorityAreRefused) {
  // One CA did not sign the server's certificate. With no ca_file, the default trust store does
  // not know the test CA.
  for (std::optional<std::string> ca : {std::optional<std::string>((tls_dir_ / "other-ca.pem").string()),
                                        std::optional<std::string>()}) {
    http::Options o;
    o.ca_file = ca;
    auto r = http::Client(o).send(get("/status/200"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, http::Error::Kind::Tls) << r.error().message;
    EXPECT_FALSE(r.error().message.empty());
  }
  // Plain HTTP to the TLS port is no way around it either.
  auto plain = get("/status/200");
  plain.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/status/200";
  auto r = client().send(plain);
  // Either the request fails, or the server answers with something other than 200.
  EXPECT_TRUE(!r.ok() || r->status != 200);
}

TEST_F(Http, RefusedConnectionAndUnsupportedScheme) {
  // Binding with port 0 lets the kernel choose a free port, which getsockname reads back. The
  // socket is then closed so that connecting to the port is refused.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(s);  // nobody listens there now

  auto req = get("/");
  req.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  auto r = client().send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::Error::Kind::Connect) << r.error().message;

  // A scheme other than http or https is an Other error.
  req.url = "file:///etc/passwd";
  r = client().send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, http::Error::Kind::Other);
}

TEST_F(Http, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Eight threads each send four requests with their own status, 200 to 207, for 32 in all.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        auto r = client().send(get("/status/" + std::to_string(200 + t)));
        if (r.ok() && r->status == 200 + t) ++good;
        else ADD_FAILURE() << (r.ok() ? std::to_string(r->status) : r.error().message);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 32);
}

TEST(HttpText, UrlEncode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e/f?g#h", "a%20b%2Bc%26d%3De%2Ff%3Fg%23h"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"%", "%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::url_encode(c.in), c.out) << c.in;
  // The view's length is used, so the embedded NUL becomes %00 and does not end the text.
  EXPECT_EQ(http::url_encode(std::string_view("a\0b", 3)), "a%00b");
}

TEST_F(Http, ConsecutiveRequestsOfAThreadReuseTheConnection) {
  // The echo reports the client's source port, which identifies the connection. -1 means the send
  // failed and -2 means the body was not JSON.
  auto port_of = [](const Result<http::Response, http::Error>& r) {
    if (!r.ok()) return -1;
    auto doc = json::parse_strict(r->body);
    return doc.ok() ? (*doc)["client_port"].get<int>() : -2;
  };
  auto c = client();
  int first = port_of(c.send(get("/echo")));
  ASSERT_GT(first, 0);
  EXPECT_EQ(port_of(c.send(get("/echo"))), first);

  // A request made from inside another's callback gets its own connection.
  int inner = 0;
  auto outer = c.stream(get("/chunks?n=2"), [&](std::string_view) {
    // The outer stream still holds its connection, so the inner send must open another one. Only
    // the first chunk triggers it.
    if (!inner) inner = port_of(c.send(get("/echo")));
    return true;
  });
  ASSERT_TRUE(outer.ok()) << outer.error().message;
  EXPECT_GT(inner, 0);

  // A POST is never sent twice, even when the connection it could have
  // reused turns out closed.
  for (std::string method : {"POST", "PATCH"}) {
    SCOPED_TRACE(method);
    ASSERT_GT(port_of(c.send(get("/echo"))), 0);  // an open connection to reuse
    // The server counts requests per key, so a count of 1 shows the request was sent once, even
    // though the send failed.
    auto drop = get("/drop?key=" + method);
    drop.method = method;
    drop.body = "{}";
    EXPECT_FALSE(c.send(drop).ok());
    auto hits = c.send(get("/hits?key=" + method));
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(hits->body, "1");
  }

  // After a cancelled transfer the next request still works.
  CancelToken token;
  // Cancelled before the stream starts; the echo after it shows the same client still works.
  token.cancel();
  EXPECT_FALSE(c.stream(get("/stall"), [](std::string_view) { return true; }, &token).ok());
  EXPECT_GT(port_of(c.send(get("/echo"))), 0);
}
