/*
 * Tests the Account's session handling against the fake platform: construction and its store
 * check, sign-in by e-mail code, restoring from the secret store, refreshing the access token, and
 * signing out. Accounts are built with make_account over a MemorySecrets store or over
 * FlakySecrets, whose fail_all and fail_set make store calls fail. Several tests build a second
 * account over the same store to stand for a restart, call restore_task to send the first event,
 * and only then ask for a token. The assertions read the fake's recorded requests and state, the
 * stored keys and the events the shell captured.
 */
#include "client/account.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/account_commands.hpp"
#include "client/sign_in.hpp"
#include "support/client_support.hpp"

namespace quillmark::account {
namespace {

using client_test::FlakySecrets;
using client_test::make_account;
using client_test::platform;
using client_test::RecordingShell;
using client_test::sign_in_by_code;

class AccountTest : public ::testing::Test {
 protected:
  // The fake is shared, so each test starts with no scripts and no recorded requests.
  void SetUp() override { platform().reset(); }
  std::shared_ptr<secrets::MemorySecrets> store = std::make_shared<secrets::MemorySecrets>();
  RecordingShell shell;
  // An absent key reads as an empty optional, which is how the tests check that a key was removed.
  std::optional<std::string> stored(std::string_view key) { return store->get(key).value(); }
};

// For MemorySecrets, a missing key reads as empty and removing it is not an error. A second set
// overwrites, a value with quotes, backslashes and non-ASCII bytes comes back unchanged, and keys
// are case sensitive.
TEST(MemorySecretsTest, GetSetRemove) {
  secrets::MemorySecrets m;
  EXPECT_FALSE(m.get("k").value());
  EXPECT_TRUE(m.remove("absent").ok());
  const std::string odd = "quote\" back\\slash caf\xc3\xa9";
  ASSERT_TRUE(m.set("k", odd).ok());
  ASSERT_TRUE(m.set("k", odd + "2").ok());
  EXPECT_EQ(m.get("k").value(), odd + "2");
  EXPECT_FALSE(m.get("K").value()) << "keys are compared byte for byte";
  ASSERT_TRUE(m.remove("k").ok());
  EXPECT_FALSE(m.get("k").value());
}

// Account::create writes a 43-byte check value under kStoreCheckKey when the store has none, so
// creation fails when the store cannot be read or written.
TEST_F(AccountTest, ConstructionChecksTheStore) {
  auto a = make_account(store);
  auto check = stored(Account::kStoreCheckKey);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->size(), 43u);
  // A second account over the same store finds the key and leaves its value alone.
  make_account(store);
  EXPECT_EQ(stored(Account::kStoreCheckKey), check) << "a present key is not rewritten";

  // The store's own error text is carried after the "secret store: " prefix.
  auto broken = std::make_shared<FlakySecrets>();
  broken->fail_all = true;
  auto failed = Account::create(broken, client_test::options_for(platform()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "secret store: disk on fire");
  auto unwritable = std::make_shared<FlakySecrets>();
  // Failing only the write of the check key is enough to refuse the account.
  unwritable->fail_set.insert(std::string(Account::kStoreCheckKey));
  EXPECT_EQ(Account::create(unwritable, client_test::options_for(platform())).error().message(),
            "secret store: No space left on device");

  AccountStatus s = a->status();
  EXPECT_FALSE(s.signed_in);
  // A fresh account reports signed out, with null user id, lastError and email, and with the
  // platform's /account page as portalUrl.
  EXPECT_EQ(json::compact(s.to_json()),
            R"({"signedIn":false,"userId":null,"portalUrl":")" + platform().base_url() +
                R"(/account","lastError":null,"email":null})");
}

// The address shown in the account window: the one the code went to, kept
// with the session, never inherited by a browser sign-in, gone at sign-out.
TEST_F(AccountTest, EmailOfTheCodeSignInGoesWithTheSession) {
  auto a = make_account(store);
  // The address is trimmed of surrounding white space, but its letter case is kept as typed.
  auto challenge = code_start(*a, "  Newcomer@Example.com ");
  ASSERT_TRUE(challenge.ok()) << challenge.error();
  auto verify = code_verify(*a, shell, challenge.value(), "123456");
  ASSERT_TRUE(verify.ok()) << verify.error();
  EXPECT_EQ(json::compact(verify->to_json()),
            R"({"signedIn":true,"userId":"usr_2","portalUrl":")" + platform().base_url() +
                R"(/account","lastError":null,"email":"Newcomer@Example.com"})");
  EXPECT_EQ(shell.events().back().payload["email"], "Newcomer@Example.com");
  EXPECT_EQ(stored("email"), "Newcomer@Example.com");

  // A restart keeps it.
  auto restarted = make_account(store);
  RecordingShell events;
  // A new account over the same store restores the address along with the session.
  restore_task(*restarted, events);
  EXPECT_EQ(events.events().at(0).payload["email"], "Newcomer@Example.com");

  // A code for an older challenge than the one asked last names no address,
  // and a browser sign-in (which saves none) removes the stored one.
  auto other = code_start(*a, "merchant@example.com");
  ASSERT_TRUE(other.ok());
  // Verifying the older challenge still signs in; only the address is dropped.
  ASSERT_TRUE(code_verify(*a, shell, challenge.value(), "123456").ok());
  EXPECT_FALSE(a->status().email);
  EXPECT_FALSE(stored("email"));
  {
    auto lock = a->lock();
    // save_session takes the lock object, so the caller must hold the account's lock; the block
    // releases it before status() is read.
    ASSERT_TRUE(a->save_session(lock, {"usr_1", "a", 9'999'999'999ULL, "r", 0}).ok());
  }
  EXPECT_FALSE(a->status().email);

  // The most recent challenge still carries its address after other sign-ins.
  ASSERT_TRUE(code_verify(*a, shell, other.value(), "123456").ok());
  EXPECT_EQ(a->status().email, "merchant@example.com");
  // Signing out clears the address from both the status and the store.
  AccountStatus out = sign_out(*a);
  EXPECT_TRUE(out.to_json()["email"].is_null());
  EXPECT_FALSE(stored("email"));
}

TEST_F(AccountTest, SignInByCodeEndToEnd) {
  auto a = make_account(store);
  // Set beforehand, so the test can show that a successful sign-in clears lastError.
  a->set_last_error("left from start");
  auto challenge = code_start(*a, "  merchant@example.com\t");
  ASSERT_TRUE(challenge.ok()) << challenge.error();
  auto verify = code_verify(*a, shell, challenge.value(), "123456 \n");
  ASSERT_TRUE(verify.ok()) << verify.error();

  auto start = platform().requests("/auth/code/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["body"], R"({"email":"merchant@example.com"})");
  auto sent = platform().requests("/auth/code/verify")[0]["json"];
  EXPECT_EQ(sent, (json::Json{{"challengeId", challenge.value()}, {"code", "123456"}}));

  EXPECT_TRUE(verify->signed_in);
  EXPECT_EQ(verify->user_id, "usr_1");
  EXPECT_FALSE(verify->last_error) << "a sign-in clears the last error";
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "account:changed");
  // The event's payload is the same JSON that the returned status produces.
  EXPECT_EQ(events[0].payload, verify->to_json());
  EXPECT_EQ(events[0].payload["signedIn"], true);

  auto refresh = stored("refresh_token");
  ASSERT_TRUE(refresh);
  // The fake maps each refresh token it issued to its user, so the stored token is one the
  // platform knows.
  EXPECT_EQ(platform().state()["refreshTokens"][*refresh], "usr_1");
  EXPECT_EQ(stored("user_id"), "usr_1");
  // The fresh access token is used without a refresh.
  auto token = a->access_token();
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(platform().requests("/auth/token").size(), 0u);
}

// Emptiness is judged after trimming, length before it. Five spaces, 250 letters and five spaces
// make 260 bytes, which is over 254 and so refused, though the trimmed address would fit. Any
// other check, such as the at sign, is left to the platform.
TEST_F(AccountTest, CodeStartChecksTheAddressAsTheMerchantTypedIt) {
  auto a = make_account(store);
  struct Case {
    std::string email;
    bool sent;
  };
  std::vector<Case> cases = {
      {" \t ", false},
      {"", false},
      {std::string(5, ' ') + std::string(250, 'a') + std::string(5, ' '), false},
      {std::string(254, 'a'), true},
      {std::string(255, 'a'), false},
      {"no-at-sign", true},
  };
  for (const auto& c : cases) {
    platform().reset();
    auto r = code_start(*a, c.email);
    auto requests = platform().requests("/auth/code/start");
    // The length labels a failing case, because the strings themselves are long or blank.
    EXPECT_EQ(requests.size(), c.sent ? 1u : 0u) << c.email.size();
    if (!c.sent) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Enter your email address.");
    }
  }
  // The platform's refusal of an address without an at sign is its own sentence.
  EXPECT_EQ(code_start(*a, "no-at-sign").error(), "Enter a valid email address.");
  // The fake refuses an address without an at sign with its own sentence. A reply the client
  // cannot take as a challenge becomes a decode error with the "unexpected response: " prefix.
  platform().script({{"path", "/auth/code/start"}, {"json", {{"id", "x"}}}});
  EXPECT_EQ(code_start(*a, "m@example.com").error().rfind("unexpected response: ", 0), 0u);
}

TEST_F(AccountTest, FailedVerificationChangesNothing) {
  auto a = make_account(store);
  a->set_last_error("kept");
  // Starts a browser sign-in first, to show that a code sign-in leaves the pending one in place.
  begin_browser_sign_in(*a);
  auto challenge = code_start(*a, "merchant@example.com").value();
  auto wrong = code_verify(*a, shell, challenge, "000000");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "That code isn't right. Check your email and try again.");
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(a->status().last_error, "kept");
  // The same challenge may be tried again; the pending browser sign-in stays.
  ASSERT_TRUE(code_verify(*a, shell, challenge, "123456").ok());
  // The pending browser sign-in is still there after the code sign-in succeeds.
  EXPECT_TRUE(a->lock().session().pending.has_value());

  // Tokens that cannot be stored leave the account as it was, without an event.
  auto flaky = std::make_shared<FlakySecrets>();
  auto b = make_account(flaky);
  // Only the user_id write fails; refresh_token is written before it.
  flaky->fail_set.insert("user_id");
  auto c2 = code_start(*b, "merchant@example.com").value();
  RecordingShell quiet;
  EXPECT_EQ(code_verify(*b, quiet, c2, "123456").error(), "secret store: No space left on device");
  EXPECT_FALSE(b->status().signed_in);
  EXPECT_TRUE(quiet.events().empty());
  // inner is the store behind FlakySecrets. The refresh token written before the failure is not
  // removed, yet the account stays signed out.
  EXPECT_TRUE(flaky->inner.get("refresh_token").value()) << "the first write stays";
}

// The access token counts as stale once 60 seconds or fewer remain. Expiry is set to now plus 61:
// at once it is used as is, and after one more second 60 remain, so a refresh is sent.
TEST_F(AccountTest, RefreshAtTheSixtySecondBoundary) {
  ManualClock clock;
  // ManualClock moves only when advanced, so the remaining seconds are exact.
  auto a = make_account(store, &clock);
  TokenResponse t{"usr_1", "access-0", 0, "refresh-0", 0};
  {
    auto l = a->lock();
    t.access_token_expires_at = clock.unix_seconds() + 61;
    ASSERT_TRUE(a->save_session(l, t).ok());
  }
  EXPECT_EQ(a->access_token().value(), "access-0");
  EXPECT_EQ(platform().requests("/auth/token").size(), 0u);

  clock.advance(std::chrono::seconds(1));  // now exactly 60 seconds left: refresh
  auto refreshed = a->access_token();
  // The fake never issued refresh-0, so it refuses the token, and the account reports that as not
  // signed in.
  EXPECT_FALSE(refreshed.ok()) << "the fake does not know refresh-0";
  EXPECT_EQ(refreshed.error().message(), "not signed in");
  auto sent = platform().requests("/auth/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], R"({"grantType":"refresh_token","refreshToken":"refresh-0"})");
  // The refresh request carries no bearer header; the refresh token travels in the body.
  EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
}

TEST_F(AccountTest, RestoreThenTheFirstTokenRequestRefreshes) {
  // Sign in on one account, then start afresh over the same store.
  auto first = make_account(store);
  sign_in_by_code(*first, shell);
  std::string old_refresh = *stored("refresh_token");

  auto a = make_account(store);
  RecordingShell events;
  restore_task(*a, events);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].payload["signedIn"], true);
  EXPECT_EQ(events.events()[0].payload["userId"], "usr_1");
  EXPECT_TRUE(platform().requests("/auth/token").empty()) << "no request at start";

  auto token = a->access_token();
  ASSERT_TRUE(token.ok()) << token.error().message();
  auto sent = platform().requests("/auth/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["refreshToken"], old_refresh);
  EXPECT_NE(*stored("refresh_token"), old_refresh) << "the rotated token is persisted";
  // The refreshed access token is reused by the next call; the request count stays at one.
  EXPECT_EQ(a->access_token().value(), token.value());
  EXPECT_EQ(platform().requests("/auth/token").size(), 1u);
}

TEST_F(AccountTest, RestoreNeedsBothKeys) {
  struct Case {
    const char* what;
    std::optional<std::string> refresh, user;
    bool signed_in;
  };
  std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, false},
      {"only the user id", std::nullopt, "usr_1", false},
      {"only the refresh token", "r", std::nullopt, false},
      {"an empty refresh token counts", "", "usr_1", true},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<secrets::MemorySecrets>();
    // (void) drops the Result of set, since these MemorySecrets writes are not made to fail.
    if (c.refresh) (void)s->set("refresh_token", *c.refresh);
    if (c.user) (void)s->set("user_id", *c.user);
    auto a = make_account(s);
    RecordingShell events;
    restore_task(*a, events);
    ASSERT_EQ(events.events().size(), 1u) << c.what;
    EXPECT_EQ(events.events()[0].payload["signedIn"], c.signed_in) << c.what;
    if (c.user) {
      // A half-present session is not cleaned up: the user id stays in the store.
      EXPECT_EQ(s->get("user_id").value(), c.user) << "the key stays";
    }
  }
  // An unreadable store: silently signed out.
  auto flaky = std::make_shared<FlakySecrets>();
  auto a = make_account(flaky);
  // fail_all is turned on after construction, so the store check passes but the restore's reads
  // fail, and a signed-out event is still sent.
  flaky->fail_all = true;
  RecordingShell events;
  restore_task(*a, events);
  EXPECT_EQ(events.events().at(0).payload["signedIn"], false);
}

TEST_F(AccountTest, TenConcurrentCallersShareOneRefresh) {
  auto first = make_account(store);
  sign_in_by_code(*first, shell);
  auto a = make_account(store);
  // The restored account holds no fresh access token, so the first access_token call must refresh.
  restore_task(*a, shell);  // token stale: the next caller refreshes

  // Hold the refresh at the platform until all ten callers are in.
  platform().script({{"path", "/auth/token"}, {"stall", true}});
  std::vector<std::thread> threads;
  // Each slot starts as an error, so a thread that never wrote its result would fail the checks.
  std::vector<Result<std::string, AccountError>> results(10, Err<AccountError>{AccountError{}});
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&, i] { results[i] = a->access_token(); });
  // The first caller's request is held by the fake; the other nine wait for the lock.
  while (platform().stalled() < 1 || a->waiting() < 9) std::this_thread::yield();
  platform().release();
  for (auto& t : threads) t.join();

  // Ten callers, one refresh request, and every caller gets the token that single refresh
  // returned.
  EXPECT_EQ(platform().requests("/auth/token").size(), 1u);
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r.value(), results[0].value());
  }
}

// A refused refresh keeps the session and both stored keys. A 401 or 400 with error "unauthorized"
// reads as not signed in, another error code gives the platform's message, and a 502 without JSON
// gives the busy sentence with its status.
TEST_F(AccountTest, RefreshFailures) {
  auto flaky = std::make_shared<FlakySecrets>();
  auto a = make_account(flaky);
  {
    auto l = a->lock();
    // An empty access token expiring at 0 is always stale, so every access_token call sends a
    // refresh.
    ASSERT_TRUE(a->save_session(l, {"usr_1", "", 0, "refresh-A", 0}).ok());
  }
  struct Case {
    const char* what;
    json::Json script;
    std::string text;
  };
  std::vector<Case> cases = {
      {"unauthorized with 401", {{"status", 401}, {"json", {{"error", "unauthorized"}, {"message", "Gone."}}}},
       "not signed in"},
      {"unauthorized with 400", {{"status", 400}, {"json", {{"error", "unauthorized"}, {"message", "Gone."}}}},
       "not signed in"},
      {"another code", {{"status", 403}, {"json", {{"error", "suspended"}, {"message", "Your account is paused."}}}},
       "Your account is paused."},
      {"busy", {{"status", 502}, {"body", "Bad gateway"}},
       "Quillmark is busy right now. Try again in a minute. (HTTP 502)"},
  };
  for (const auto& c : cases) {
    // Copied so the path can be added without changing the table.
    json::Json s = c.script;
    s["path"] = "/auth/token";
    platform().script(s);
    auto r = a->access_token();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.text) << c.what;
    AccountStatus st = a->status();
    // The account still reports signed in after every refusal, the "not signed in" answers
    // included.
    EXPECT_TRUE(st.signed_in) << c.what;
    EXPECT_EQ(flaky->inner.get("refresh_token").value(), "refresh-A") << c.what;
    EXPECT_EQ(flaky->inner.get("user_id").value(), "usr_1") << c.what;
  }

  // A reply that cannot be stored: the store's error; the old refresh token is sent next time.
  platform().reset();
  platform().script({{"path", "/auth/token"},
                     {"json", {{"userId", "usr_1"}, {"accessToken", "new-access"},
                               {"accessTokenExpiresAt", 9'999'999'999ULL},
                               {"refreshToken", "refresh-B"}, {"refreshTokenExpiresAt", 1}}}});
  // The new refresh token cannot be stored, so the refresh fails with the store's error and
  // nothing from the reply is kept.
  flaky->fail_set.insert("refresh_token");
  EXPECT_EQ(a->access_token().error().message(), "secret store: No space left on device");
  flaky->fail_set.clear();
  (void)a->access_token();
  auto sent = platform().requests("/auth/token");
  ASSERT_EQ(sent.size(), 2u);
  // The next refresh sends refresh-A again, because refresh-B was never saved.
  EXPECT_EQ(sent[1]["json"]["refreshToken"], "refresh-A");

  // Signed out: no request at all.
  auto b = make_account(std::make_shared<secrets::MemorySecrets>());
  EXPECT_EQ(b->access_token().error().message(), "not signed in");
  // An account with no stored session answers "not signed in" without asking the platform, so the
  // count stays at two.
  EXPECT_EQ(platform().requests("/auth/token").size(), 2u);
}

// sign_out_command posts the refresh token to /auth/logout without a bearer header. It removes
// both keys, drops the pending browser sign-in and lastError, and sends one event.
TEST_F(AccountTest, SignOut) {
  auto a = make_account(store);
  sign_in_by_code(*a, shell);
  std::string refresh = *stored("refresh_token");
  begin_browser_sign_in(*a);
  a->set_last_error("x");
  RecordingShell events;
  AccountStatus st = sign_out_command(*a, events);
  EXPECT_FALSE(st.signed_in);
  EXPECT_FALSE(st.user_id);
  EXPECT_FALSE(st.last_error);
  auto logout = platform().requests("/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0]["body"], R"({"refreshToken":")" + refresh + "\"}");
  EXPECT_FALSE(logout[0]["headers"].contains("authorization"));
  EXPECT_FALSE(stored("refresh_token"));
  EXPECT_FALSE(stored("user_id"));
  EXPECT_FALSE(a->lock().session().pending);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].payload["signedIn"], false);
  // The fake records the refresh token as revoked.
  EXPECT_EQ(platform().state()["revoked"].size(), 1u);

  // Signed out already: no request, still an event.
  sign_out_command(*a, events);
  EXPECT_EQ(platform().requests("/auth/logout").size(), 1u);
  EXPECT_EQ(events.events().size(), 2u);
}

TEST_F(AccountTest, SignOutWhenThePlatformCannotBeReached) {
  for (const char* how : {"drop", "error", "closed"}) {
    auto s = std::make_shared<secrets::MemorySecrets>();
    auto a = make_account(s);
    sign_in_by_code(*a, shell);
    std::shared_ptr<Account> target = a;
    if (std::string(how) == "drop") {
      // times 2 also covers the one retry on a fresh connection, so the logout fails for good.
      platform().script({{"path", "/auth/logout"}, {"drop", true}, {"times", 2}});
    } else if (std::string(how) == "error") {
      platform().script({{"path", "/auth/logout"}, {"status", 500}, {"body", "oops"}});
    } else {
      // The same store, an account whose platform is gone.
      auto o = client_test::options_for(platform());
      o.api.base_url = "https://127.0.0.1:1";
      // A second account over the same store whose base URL has nothing listening; restore_task
      // gives it the session to sign out of.
      target = Account::create(s, o).value();
      restore_task(*target, shell);
    }
    AccountStatus st = sign_out(*target);
    EXPECT_FALSE(st.signed_in) << how;
    EXPECT_FALSE(s->get("refresh_token").value()) << how;
    EXPECT_FALSE(s->get("user_id").value()) << how;
  }
  // Key removals that fail are ignored too.
  auto flaky = std::make_shared<FlakySecrets>();
  auto a = make_account(flaky);
  sign_in_by_code(*a, shell);
  // Every store call now fails, removals included, yet sign_out still reports signed out.
  flaky->fail_all = true;
  EXPECT_FALSE(sign_out(*a).signed_in);
}

}  // namespace
}  // namespace quillmark::account
