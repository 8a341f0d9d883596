/*
 * Tests browser sign-in with a code verifier and challenge. code_challenge maps a verifier to its
 * challenge. callback_code checks a deep link and takes out its code. link_log_text gives a link's
 * form without its query for the log. sign_in stores a pending verifier and opens the platform's
 * login page with the challenge, and callback_for plays that page's redirect. complete_sign_in
 * then checks the link, consumes the pending sign-in, exchanges the code at /auth/token, emits one
 * event and presents the main window.
 */
#include "client/sign_in.hpp"

#include <gtest/gtest.h>

#include "base/url.hpp"
#include "support/client_support.hpp"
#include "../../base/tests/support/hostile_urls.hpp"

namespace quillmark::account {
namespace {

using client_test::make_account;
using client_test::platform;
using client_test::RecordingShell;

// Pins code_challenge to a fixed verifier whose challenge is known.
TEST(Pkce, ChallengeOfTheRfcExample) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CallbackLinks, ChecksAsATable) {
  // The table shows the rules. The code must be exactly 43 characters, after percent-decoding. The
  // scheme is compared without case, but host and path with case. The path must be exactly
  // /callback once dot segments are resolved, with no trailing slash. The "//" after the scheme is
  // required. A 43-character code ending in ".", "=" or "%3D" is still refused.
  const std::string code(43, 'A');
  const std::string good = "quillmark://auth/callback?code=" + code;
  struct Case {
    std::string link;
    bool accepted;
  };
  std::vector<Case> cases = {
      {good, true},
      {"QUILLMARK://auth/callback?code=" + code, true},  // schemes are case-insensitive
      {good + "&state=x#frag", true},
      {"quillmark://auth/callback?x=1&code=" + code + "&code=" + std::string(43, 'B'), true},
      {"quillmark://AUTH/callback?code=" + code, false},
      {"quillmark://auth/callback/?code=" + code, false},
      // The path is read as a URL reads it: "." and ".." segments resolved.
      {"quillmark://auth/./callback?code=" + code, true},
      {"quillmark://auth/x/../callback?code=" + code, true},
      {"quillmark://auth/%2E/x/%2e%2E/callback?code=" + code, true},
      {"quillmark://auth/callback/.?code=" + code, false},
      {"quillmark://auth/callback/x/..?code=" + code, false},
      {"quillmark://auth/.callback?code=" + code, false},
      {"quillmark://auth/Callback?code=" + code, false},
      {"https://auth/callback?code=" + code, false},
      {"quillmark://auth/callback?code=" + std::string(42, 'A'), false},
      {"quillmark://auth/callback?code=" + std::string(44, 'A'), false},
      {"quillmark://auth/callback?code=" + std::string(42, 'A') + ".", false},
      {"quillmark://auth/callback?code=" + std::string(42, 'A') + "=", false},
      {"quillmark://auth/callback?code=" + std::string(42, 'A') + "%3D", false},
      {"quillmark://auth/callback?codes=" + code, false},
      {"quillmark://auth/callback", false},
      {"quillmark:auth/callback?code=" + code, false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = callback_code(c.link);
    EXPECT_EQ(r.ok(), c.accepted) << c.link;
    // Every refused link reports the BadCallback kind.
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, AccountError::Kind::BadCallback) << c.link;
    }
  }
  // When code repeats in the query, the first one is taken.
  EXPECT_EQ(callback_code("quillmark://auth/callback?x=1&code=" + code + "&code=" + std::string(43, 'B'))
                .value(),
            code);
  // Percent-encoded letters decode to the code.
  EXPECT_EQ(callback_code("quillmark://auth/callback?code=%41%41" + std::string(41, 'A')).value(), code);
}

TEST(CallbackLinks, LogTextLeavesTheQueryOut) {
  // The scheme is lower-cased while host and path keep their case, and query and fragment are
  // dropped. A link with no authority, like mailto, is written as scheme, "//" and its path. Text
  // that does not parse, including a scheme starting with a digit, logs as "unparseable".
  EXPECT_EQ(link_log_text("quillmark://auth/callback?code=SECRET#frag"), "quillmark://auth/callback");
  EXPECT_EQ(link_log_text("QuillMark://AUTH/x/"), "quillmark://AUTH/x/");
  EXPECT_EQ(link_log_text("mailto:someone?subject=x"), "mailto://someone");
  EXPECT_EQ(link_log_text("not a url?code=SECRET"), "unparseable");
  EXPECT_EQ(link_log_text("1abc://x"), "unparseable");
  // A link is shown as its URL: control characters, spaces and text outside
  // ASCII in its path (and outside ASCII in its host) are percent-encoded, so
  // nothing from outside writes raw escapes into the log.
  EXPECT_EQ(link_log_text("quillmark://auth/a\x1b[2Jb c\x7f\xc3\xa9\"{`}<>?code=SECRET"),
            "quillmark://auth/a%1B[2Jb%20c%7F%C3%A9%22%7B%60%7D%3C%3E");
  EXPECT_EQ(link_log_text("quillmark://\xe2\x80\xae" "auth/callback"), "quillmark://%E2%80%AEauth/callback");
  // The space is encoded as %20, so the path no longer equals /callback and the link is refused.
  EXPECT_EQ(callback_code("quillmark://auth/call back?code=" + std::string(43, 'A')).error().kind,
            AccountError::Kind::BadCallback);
}

// Rows with a base are skipped. A row with no href must log as "unparseable". Every other row's
// log must hold no ? or #. Rows with an origin are also parsed back from the log, must show the
// same host as their href, and are refused by callback_code.
TEST(CallbackLinks, HostileAddressesAreReadAsTheUrlReaderReadsThem) {
  for (const auto& row : fixtures::kHostileUrls) {
    if (row.base) continue;
    std::string log = link_log_text(row.text);
    if (!row.href) {
      EXPECT_EQ(log, "unparseable") << row.text;
      continue;
    }
    // The host shown is the one the reader sees, not a user name before it,
    // and the query never shows.
    EXPECT_EQ(log.find_first_of("?#"), std::string::npos) << row.text << " logged as " << log;
    if (!row.origin) continue;
    auto shown = url::parse(log);
    ASSERT_TRUE(shown) << row.text << " logged as " << log;
    EXPECT_EQ(shown->host, url::parse(row.href)->host) << row.text << " logged as " << log;
    EXPECT_FALSE(callback_code(row.text).ok()) << row.text;
  }
}

class BrowserSignIn : public ::testing::Test {
 protected:
  // The fake platform is one static shared by all tests, so it is reset each time. The account
  // uses an in-memory store and a manual clock so expiry can be stepped.
  void SetUp() override {
    platform().reset();
    account = make_account(store, &clock);
  }
  // What the platform's page does once the merchant has signed in: sends the
  // browser to the app with a code bound to the page's challenge.
  std::string callback_for(const std::string& page) {
    // Strips the platform's base URL to get the path and fetches it as a browser would. The page
    // answers 302 with the deep link in location, or gives an empty string when that header is
    // missing.
    std::string path = page.substr(platform().base_url().size());
    auto reply = platform().fetch("GET", path);
    EXPECT_EQ(reply.status, 302);
    return reply.header("location").value_or("");
  }
  std::string start() {
    EXPECT_TRUE(sign_in(*account, shell).ok());
    // The last URL the shell opened is the login page that sign_in just opened.
    return shell.opened().back();
  }

  ManualClock clock;
  std::shared_ptr<secrets::MemorySecrets> store = std::make_shared<secrets::MemorySecrets>();
  std::shared_ptr<Account> account;
  RecordingShell shell;
};

// The page URL is the base, "/login?code_challenge=" and the challenge, with nothing after it. The
// challenge is 43 URL-safe characters, and the pending verifier maps to it. The account is not yet
// signed in and no event has been sent.
TEST_F(BrowserSignIn, PageUrlCarriesOnlyTheChallenge) {
  std::string page = start();
  std::string prefix = platform().base_url() + "/login?code_challenge=";
  ASSERT_EQ(page.rfind(prefix, 0), 0u) << page;
  std::string challenge = page.substr(prefix.size());
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(is_url_safe(challenge));
  auto lock = account->lock();
  ASSERT_TRUE(lock.session().pending);
  EXPECT_EQ(code_challenge(lock.session().pending->verifier), challenge);
  EXPECT_FALSE(lock.session().signed_in);
  lock.release();
  EXPECT_TRUE(shell.events().empty()) << "starting sends no event";
}

TEST_F(BrowserSignIn, CompletedByTheDeepLink) {
  std::string link = callback_for(start());
  auto done = complete_sign_in(*account, shell, link);
  ASSERT_TRUE(done.ok()) << done.error().message();
  auto events = shell.events();
  // Completing sends exactly one event, reporting signed in with the user id and a null lastError,
  // and presents the window once. It makes one token request with the authorization_code grant and
  // a 43-character verifier. It stores the refresh token and the user id.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["signedIn"], true);
  EXPECT_EQ(events[0].payload["userId"], "usr_1");
  EXPECT_TRUE(events[0].payload["lastError"].is_null());
  EXPECT_EQ(shell.presented(), 1);
  auto sent = platform().requests("/auth/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["grantType"], "authorization_code");
  EXPECT_EQ(sent[0]["json"]["codeVerifier"].get<std::string>().size(), 43u);
  EXPECT_TRUE(store->get("refresh_token").value());
  EXPECT_EQ(store->get("user_id").value(), "usr_1");

  // The same link again: no sign-in in progress, still signed in.
  auto again = complete_sign_in(*account, shell, link);
  // The pending sign-in was consumed, so the repeat fails without a second token request. It still
  // emits an event, which keeps signedIn true and carries the error, and presents the window
  // again.
  ASSERT_FALSE(again.ok());
  events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["lastError"], "no sign-in in progress (start again from the app)");
  EXPECT_EQ(events[1].payload["signedIn"], true);
  EXPECT_EQ(shell.presented(), 2);
  EXPECT_EQ(platform().requests("/auth/token").size(), 1u);
}

TEST_F(BrowserSignIn, RefusedLinksKeepThePendingSignIn) {
  std::string link = callback_for(start());
  std::string code = link.substr(link.find("code=") + 5);
  // Each altered link is refused as BadCallback with the same lastError. None reaches the token
  // endpoint, and the pending sign-in survives for the valid link below.
  for (const std::string& bad :
       {"quillmark://AUTH/callback?code=" + code, "quillmark://auth/callback/?code=" + code,
       "quillmark://auth/callback?code=" + code.substr(1), "quillmark://auth/callback?code=" + code + "x",
       std::string("garbage")}) {
    auto r = complete_sign_in(*account, shell, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind, AccountError::Kind::BadCallback) << bad;
    EXPECT_EQ(shell.events().back().payload["lastError"], "this sign-in link is not for Quillmark");
  }
  EXPECT_TRUE(platform().requests("/auth/token").empty());
  // Percent-encoding the first letter still gives the same code.
  char hex[4];
  // "%%%02X" writes a percent sign and two upper-case hex digits; for example 'A' (0x41) gives
  // "%41". The four chars hold those three plus the terminator.
  std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(code[0]));
  auto ok = complete_sign_in(*account, shell, "quillmark://auth/callback?code=" + std::string(hex) + code.substr(1));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_TRUE(account->status().signed_in);
}

TEST_F(BrowserSignIn, PendingSignInLastsUnder600Seconds) {
  std::string link = callback_for(start());
  // 599 seconds after the start the link still completes. 600 seconds after a second start, it
  // fails as NoPendingSignIn and clears the pending sign-in. The token request count stays at the
  // first one.
  clock.advance(std::chrono::seconds(599));
  EXPECT_TRUE(complete_sign_in(*account, shell, link).ok());

  link = callback_for(start());
  clock.advance(std::chrono::seconds(600));
  auto late = complete_sign_in(*account, shell, link);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, AccountError::Kind::NoPendingSignIn);
  EXPECT_FALSE(account->lock().session().pending) << "the expired sign-in is gone";
  EXPECT_EQ(platform().requests("/auth/token").size(), 1u);
}

TEST_F(BrowserSignIn, PlatformRefusalShowsItsMessageInTheEventOnly) {
  account->set_last_error("from start");
  std::string link = callback_for(start());
  // Scripts the next /auth/token reply as a 400 with a message. That message reaches only the
  // event's lastError, while status().last_error keeps the value set before start. The pending
  // sign-in is consumed anyway, so a retry fails as NoPendingSignIn.
  platform().script({{"path", "/auth/token"}, {"status", 400},
                     {"json", {{"error", "invalid_grant"}, {"message", "That link has expired."}}}});
  auto r = complete_sign_in(*account, shell, link);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(shell.events().back().payload["lastError"], "That link has expired.");
  EXPECT_EQ(shell.events().back().payload["signedIn"], false);
  EXPECT_EQ(account->status().last_error, "from start") << "the session's own error is unchanged";
  EXPECT_FALSE(account->lock().session().pending) << "a link that passed the checks consumes it";
  EXPECT_EQ(complete_sign_in(*account, shell, link).error().kind, AccountError::Kind::NoPendingSignIn);
}

TEST_F(BrowserSignIn, OnlyTheLatestPageMatchesThePendingVerifier) {
  std::string first = callback_for(start());
  std::string second_page = start();
  // The second start replaced the verifier, so the first link's code no longer matches. The
  // exchange is refused as an Api error with the mismatch sentence.
  auto r = complete_sign_in(*account, shell, first);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AccountError::Kind::Api);
  EXPECT_EQ(r.error().message(), "This sign-in link doesn't match. Start again from the app.");
  // A fresh start and its own page succeed.
  std::string third = callback_for(start());
  EXPECT_TRUE(complete_sign_in(*account, shell, third).ok());
  (void)second_page;
}

TEST_F(BrowserSignIn, BrowserThatCannotOpenStillLeavesTheSignInPending) {
  // open_url records the URL before failing. sign_in returns the shell's error, yet the pending
  // sign-in remains, so the page's link still completes.
  shell.open_error = "no browser";
  auto r = sign_in(*account, shell);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no browser");
  std::string link = callback_for(shell.opened().back());
  EXPECT_TRUE(complete_sign_in(*account, shell, link).ok());
}

}  // namespace
}  // namespace quillmark::account
