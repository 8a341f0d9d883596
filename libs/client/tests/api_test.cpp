/*
 * Tests ApiClient against the fake HTTPS platform: the headers and bodies it sends, how replies
 * become JSON values or typed structs, and how error replies and transport failures become
 * ApiError kinds and sentences. It also covers which base URLs are accepted and the time limit set
 * on requests. Further cases check AccountError's sentences, random_token and is_url_safe,
 * unix_now, and the fake's streamed JSON Lines replies. Fixture tests reset the shared fake and
 * build a client that trusts the fake's CA file.
 */
#include "client/api.hpp"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "client/account.hpp"
#include "support/client_support.hpp"
#include "../../base/tests/support/hostile_urls.hpp"

namespace quillmark::client {
namespace {

using client_test::platform;

class Api : public ::testing::Test {
 protected:
  void SetUp() override { platform().reset(); }
  // Passing the fake's CA file lets TLS to it succeed. The timeout defaults to 15 seconds; a test
  // shortens it to provoke a timeout.
  ApiClient client(std::chrono::milliseconds timeout = std::chrono::milliseconds(15'000)) {
    auto c = ApiClient::create(ApiConfig{platform().base_url(), platform().ca_file(), timeout});
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

TEST_F(Api, PostCarriesBodyUserAgentAndBearer) {
  ApiClient api = client();
  // The second argument to post becomes the bearer token, and with_json sets the JSON body and
  // content type on that request.
  auto reply = api.send_json(with_json(api.post("/auth/logout", std::string("tok-1")),
                                       {{"refreshToken", "r"}, {"a", 1}}));
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  auto recorded = platform().requests("/auth/logout");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["method"], "POST");
  EXPECT_EQ(recorded[0]["headers"]["authorization"], "Bearer tok-1");
  EXPECT_EQ(recorded[0]["headers"]["user-agent"], "Quillmark/0.1.26");
  EXPECT_EQ(recorded[0]["headers"]["content-type"], "application/json");
  // The body is compact JSON with keys in byte order, not in the order given.
  EXPECT_EQ(recorded[0]["body"], R"({"a":1,"refreshToken":"r"})");

  api.send_json(api.post("/auth/logout")).value();
  // post without a token sends no authorization header at all.
  EXPECT_FALSE(platform().requests("/auth/logout")[1]["headers"].contains("authorization"));
  EXPECT_EQ(api.account_url(), platform().base_url() + "/account");
}

TEST_F(Api, ErrorRepliesAndDecodingAsATable) {
  struct Case {
    const char* what;
    json::Json script;  // path is added
    bool ok;
    const char* text;   // the sentence, or for success the compact value
  };
  const char* busy = "Quillmark is busy right now. Try again in a minute. (HTTP {})";
  // fmt::runtime is needed because the format string is a runtime pointer, not a literal that can
  // be checked at compile time.
  auto busy_for = [&](int status) { return fmt::format(fmt::runtime(busy), status); };
  std::string busy503 = busy_for(503), busy400 = busy_for(400), busy300 = busy_for(300),
              busy500 = busy_for(500);
  // Only 200 to 299 is a success. An error's sentence is the body's message when the body, trimmed
  // of white space, is one error object with a text message; otherwise it is the busy sentence
  // with the status.
  std::vector<Case> cases = {
      {"503 with an HTML page", {{"status", 503}, {"body", "<html>down</html>"}}, false, busy503.c_str()},
      {"401 with the platform's sentence",
       {{"status", 401}, {"json", {{"error", "unauthorized"}, {"message", "Sign in again, please."}}}},
       false, "Sign in again, please."},
      {"400 without message", {{"status", 400}, {"json", {{"error", "bad"}}}}, false, busy400.c_str()},
      {"400 with message not text",
       {{"status", 400}, {"json", {{"error", "bad"}, {"message", 5}}}}, false, busy400.c_str()},
      {"error body then other text",
       {{"status", 500}, {"body", R"({"error":"x","message":"y"} z)"}}, false, busy500.c_str()},
      {"error body in white space",
       {{"status", 500}, {"body", " \n{\"error\":\"x\",\"message\":\"Try later.\"}\t"}}, false, "Try later."},
      {"300 is an error", {{"status", 300}, {"body", ""}}, false, busy300.c_str()},
      {"299 is a success", {{"status", 299}, {"json", {{"k", 1}}}}, true, R"({"k":1})"},
      {"200 empty is null", {{"status", 200}, {"body", ""}}, true, "null"},
      {"200 with white space around", {{"status", 200}, {"body", "\r\n [1] \t"}}, true, "[1]"},
      {"200 followed by text", {{"status", 200}, {"body", "{} x"}}, false, "unexpected response: "},
      {"200 not JSON", {{"status", 200}, {"body", "<html>"}}, false, "unexpected response: "},
  };
  ApiClient api = client();
  for (const auto& c : cases) {
    json::Json s = c.script;
    s["method"] = "POST";
    s["path"] = "/probe";
    platform().script(s);
    auto reply = api.send_json(api.post("/probe"));
    ASSERT_EQ(reply.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(json::compact(reply.value()), c.text) << c.what;
    } else if (reply.error().kind == ApiError::Kind::Decode) {
      EXPECT_EQ(reply.error().message().rfind(c.text, 0), 0u) << c.what << ": " << reply.error().message();
      // A decode message must carry detail after its prefix, not the bare prefix alone.
      EXPECT_GT(reply.error().message().size(), std::string(c.text).size()) << c.what;
    } else {
      EXPECT_EQ(reply.error().kind, ApiError::Kind::Api) << c.what;
      EXPECT_EQ(reply.error().message(), c.text) << c.what;
    }
  }
  // The status and body are carried.
  platform().script({{"path", "/probe"}, {"status", 401},
                     {"json", {{"error", "unauthorized"}, {"message", "m"}, {"extra", 1}}}});
  auto e = api.send_json(api.post("/probe")).error();
  // The error keeps the HTTP status and the decoded error code; the extra field in the body does
  // not matter.
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(e.body.error, "unauthorized");
  platform().script({{"path", "/probe"}, {"status", 400}, {"json", {{"error", "bad"}}}});
  // A body without a text message is not taken as an error body, so its code reads as "unknown".
  EXPECT_EQ(api.send_json(api.post("/probe")).error().body.error, "unknown");
}

// from_response applies the same rules when called directly: 199 is an error too, and a body that
// is not an object leaves the code "unknown".
TEST_F(Api, StatusBoundariesOfFromResponse) {
  EXPECT_EQ(ApiError::from_response(199, "").message(),
            "Quillmark is busy right now. Try again in a minute. (HTTP 199)");
  EXPECT_EQ(ApiError::from_response(502, "{\"error\":\"e\",\"message\":\"M\"}").message(), "M");
  EXPECT_EQ(ApiError::from_response(502, "[]").body.error, "unknown");
}

// send_as refuses an empty body, a negative or fractional expiry and a missing field, each as a
// Decode error; unknown extra fields are ignored.
TEST_F(Api, TypedRepliesRefuseNullAndWrongShapes) {
  ApiClient api = client();
  struct Case {
    const char* what;
    json::Json script;
  };
  std::vector<Case> cases = {
      {"empty body", {{"body", ""}}},
      {"negative expiry",
       {{"json", {{"userId", "u"}, {"accessToken", "a"}, {"accessTokenExpiresAt", -5},
                  {"refreshToken", "r"}, {"refreshTokenExpiresAt", 1}}}}},
      {"fractional expiry",
       {{"json", {{"userId", "u"}, {"accessToken", "a"}, {"accessTokenExpiresAt", 1.5},
                  {"refreshToken", "r"}, {"refreshTokenExpiresAt", 1}}}}},
      {"missing refresh token",
       {{"json", {{"userId", "u"}, {"accessToken", "a"}, {"accessTokenExpiresAt", 1},
                  {"refreshTokenExpiresAt", 1}}}}},
  };
  for (const auto& c : cases) {
    json::Json s = c.script;
    s["path"] = "/probe";
    platform().script(s);
    auto reply = api.send_as<account::TokenResponse>(api.post("/probe"));
    ASSERT_FALSE(reply.ok()) << c.what;
    EXPECT_EQ(reply.error().kind, ApiError::Kind::Decode) << c.what;
    EXPECT_EQ(reply.error().message().rfind("unexpected response: ", 0), 0u) << c.what;
  }
  platform().script({{"path", "/probe"},
                     {"json", {{"userId", "u"}, {"accessToken", "a"}, {"accessTokenExpiresAt", 7},
                               {"refreshToken", "r"}, {"refreshTokenExpiresAt", 9}, {"more", 1}}}});
  auto ok = api.send_as<account::TokenResponse>(api.post("/probe"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->access_token_expires_at, 7u);
  EXPECT_EQ(ok->refresh_token, "r");
}

// A timeout, a dropped connection, an untrusted certificate, nothing listening and a non-https URL
// all come back as Network errors.
TEST_F(Api, TransportFailuresAreNetworkErrors) {
  const std::string prefix = "Can't reach Quillmark. Check your internet connection and try again. (";
  // The time limit, shortened: the fake holds the request until released.
  ApiClient quick = client(std::chrono::milliseconds(300));
  platform().script({{"path", "/probe"}, {"stall", true}});
  auto timed_out = quick.send_json(quick.post("/probe"));
  // The client has already given up; release lets the fake's held request go.
  platform().release();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().kind, ApiError::Kind::Network);
  EXPECT_EQ(timed_out.error().message().rfind(prefix, 0), 0u) << timed_out.error().message();

  // The connection closed without an answer (twice: a reused connection that
  // dies is retried once on a fresh one).
  ApiClient api = client();
  platform().script({{"path", "/probe"}, {"drop", true}, {"times", 2}});
  auto dropped = api.send_json(api.post("/probe"));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().kind, ApiError::Kind::Network);

  // A certificate the client does not trust.
  auto untrusted = ApiClient::create(ApiConfig{platform().base_url(), std::nullopt}).value();
  // Without the fake's CA file, the fake's certificate is not trusted and the exchange fails.
  auto tls = untrusted.send_json(untrusted.post("/auth/logout"));
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error().kind, ApiError::Kind::Network);

  // Nothing listening.
  auto closed = ApiClient::create(ApiConfig{"https://127.0.0.1:1", platform().ca_file()}).value();
  EXPECT_EQ(closed.send_json(closed.post("/auth/logout")).error().kind, ApiError::Kind::Network);

  // Another scheme fails before anything is sent.
  http::Request plain = api.post("/probe");
  // The URL is rewritten to plain http after post built it; the client refuses it, so the fake
  // never sees this request.
  plain.url = "http://127.0.0.1:" + std::to_string(platform().port()) + "/probe";
  auto refused = api.send_json(plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ApiError::Kind::Network);
  // The bounds allow the dropped request to have reached the fake once or twice; the http request
  // never reaches it.
  EXPECT_GE(platform().requests("/probe").size(), 2u);  // the stalled and the dropped one, not the http one
  EXPECT_LE(platform().requests("/probe").size(), 3u);
}

// Sets only the base URL; every other field keeps its default.
ApiConfig config_of(const char* base) {
  ApiConfig c;
  c.base_url = base;
  return c;
}

TEST(ApiConfigTest, OneLimitCoversTheWholeExchangeConnectingIncluded) {
  // 15 seconds for connecting, sending and the reply together: a slow
  // connection is not cut off sooner by a shorter limit of its own.
  ApiClient standard = ApiClient::create(ApiConfig{}).value();
  EXPECT_EQ(standard.timeout(), std::chrono::milliseconds(15'000));
  // POST and GET requests alike get 15 seconds for connecting, the same as for the whole exchange.
  for (const http::Request& r : {standard.post("/auth/token"), standard.get("/me/export")}) {
    EXPECT_EQ(r.timeout, std::chrono::milliseconds(15'000)) << r.url;
    EXPECT_EQ(r.connect_timeout, std::chrono::milliseconds(15'000)) << r.url;
  }
}

TEST(ApiConfigTest, OnlyHttpsOriginsAreAccepted) {
  EXPECT_TRUE(ApiClient::create(config_of("https://api.example.com")).ok());
  EXPECT_EQ(ApiClient::create(config_of("HTTPS://h:8443/")).value().base(), "https://h:8443");
  for (const char* bad : {"http://api.example.com", "https://", "https://h/path", "ftp://h",
                          "https://h?x=1", "api.example.com"})
    EXPECT_FALSE(ApiClient::create(config_of(bad)).ok()) << bad;
  // The built-in default is https, and a default config is accepted.
  EXPECT_EQ(default_base_url().rfind("https://", 0), 0u);
  EXPECT_TRUE(ApiClient::create(ApiConfig{}).ok());
  // Only an address that the URL reader reads as a bare https origin is taken,
  // and the origin kept is the reader's.
  for (const auto& row : fixtures::kHostileUrls) {
    // For every address the client accepts, the fixture row must give an href that is its origin
    // plus "/", and the client must keep exactly that origin.
    if (row.base) continue;
    auto client = ApiClient::create(config_of(row.text));
    if (!client.ok()) continue;
    ASSERT_TRUE(row.href && row.origin) << row.text;
    EXPECT_EQ(std::string(row.href), std::string(row.origin) + "/") << row.text;
    EXPECT_EQ(client.value().base(), row.origin) << row.text;
    EXPECT_EQ(client.value().base().rfind("https://", 0), 0u) << row.text;
  }
}

// Network, decode and store errors wrap their detail in a fixed sentence; the other kinds have
// sentences of their own.
TEST(AccountErrorText, SentencesOfEveryVariant) {
  using K = account::AccountError::Kind;
  EXPECT_EQ(account::AccountError::of(K::NoPendingSignIn).message(),
            "no sign-in in progress (start again from the app)");
  EXPECT_EQ(account::AccountError::of(K::BadCallback).message(),
            "this sign-in link is not for Quillmark");
  EXPECT_EQ(account::AccountError::of(K::SignedOut).message(), "not signed in");
  EXPECT_EQ(account::AccountError(ApiError::network("Connection refused")).message(),
            "Can't reach Quillmark. Check your internet connection and try again. (Connection refused)");
  EXPECT_EQ(account::AccountError(ApiError::decode("bad")).message(), "unexpected response: bad");
  EXPECT_EQ(account::AccountError(secrets::SecretError{"Permission denied"}).message(),
            "secret store: Permission denied");
  // The reader's quote of a torn file (part of a token) is left out.
  for (const char* torn : {R"({"refresh_token": "SECRETTOKENVALUE)", R"({"refresh_token": "SECRETTOKENVALUE", x})"}) {
    auto parsed = json::parse_strict(torn);
    ASSERT_FALSE(parsed.ok());
    // The parse error's text passes through AccountError, which must drop the quoted input and
    // keep "parse error".
    std::string text = account::AccountError(secrets::SecretError{parsed.error()}).message();
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("secret store: ", 0), 0u);
    EXPECT_NE(text.find("parse error"), std::string::npos) << text;
  }
}

// random_token yields 43 characters without "=", "+" or "/", and 50 draws must all differ.
// is_url_safe accepts only letters, digits, "-" and "_", and accepts the empty string.
TEST(SmallHelpers, RandomTokensAndUrlSafety) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = account::random_token();
    EXPECT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_of("=+/"), std::string::npos) << t;
    EXPECT_TRUE(account::is_url_safe(t));
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
  for (const char* yes : {"", "abcXYZ019-_", "-"}) EXPECT_TRUE(account::is_url_safe(yes)) << yes;
  for (const char* no : {"a+b", "a b", "a%20", "caf\xc3\xa9", "a.b", "a=b"})
    EXPECT_FALSE(account::is_url_safe(no)) << no;
  // unix_now is checked to be above a fixed lower bound and not ahead of std::time read just after
  // it.
  std::uint64_t now = unix_now();
  EXPECT_GT(now, 1'700'000'000u);
  EXPECT_LE(now, static_cast<std::uint64_t>(std::time(nullptr)));
}

}  // namespace
}  // namespace quillmark::client

namespace quillmark::client {
namespace {

// The fake's scripted JSON Lines stream, read as the model request will read it.
TEST(FakePlatformStream, ScriptedLinesArriveInOrder) {
  // Each scripted line is sent as compact JSON, or as its given text, followed by a newline; the
  // delay before the second line is why at least two chunks arrive.
  auto& p = client_test::platform();
  p.reset();
  p.script({{"path", "/ai/chat"},
            {"headers", {{"Content-Type", "application/x-ndjson"}}},
            {"lines", {{{"json", {{"type", "text_delta"}, {"text", "Hel"}}}},
                       {{"json", {{"type", "text_delta"}, {"text", "lo"}}}, {"delayMs", 20}},
                       {{"text", R"({"type":"done"})"}}}}});
  auto api = ApiClient::create(ApiConfig{p.base_url(), p.ca_file()}).value();
  std::string received;
  int chunks = 0;
  // stream hands each received chunk to the callback; returning true keeps the reading going.
  auto reply = api.http().stream(with_json(api.post("/ai/chat", std::string("t")), {{"x", 1}}),
                                 [&](std::string_view data) {
                                   received.append(data);
                                   ++chunks;
                                   return true;
                                 });
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(received,
            "{\"text\":\"Hel\",\"type\":\"text_delta\"}\n{\"text\":\"lo\",\"type\":\"text_delta\"}\n"
            "{\"type\":\"done\"}\n");
  EXPECT_GE(chunks, 2);
  // The fake recorded the body that with_json set on the request.
  EXPECT_EQ(p.requests("/ai/chat").at(0)["json"], (json::Json{{"x", 1}}));
}

}  // namespace
}  // namespace quillmark::client
