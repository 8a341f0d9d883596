// ai_levels and ai_feedback through the dispatcher against the fake platform
// over HTTPS, with a manual clock.
#include "../../../tests/fakes/platform_fake.hpp"
#include "base/clock.hpp"
#include "client/account.hpp"
#include "commands/agent/levels.hpp"
#include "commands/agent/state.hpp"
#include "secrets/file_secrets.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using json::Json;
using std::chrono::seconds;

namespace {

// Function-local static, so one fake platform serves the whole test binary; each test's SetUp
// resets it instead of starting a new one.
fakes::FakePlatform& platform() {
  static fakes::FakePlatform p;
  return p;
}

// The list the fake platform serves when nothing is scripted, in the compact form ai_levels
// answers with; tests compare strings exactly, so spacing and key order matter.
const char* const kPlatformLevels =
    R"([{"id":"everyday","label":"Everyday","hint":"Small changes","spec":"sonnet@medium"},)"
    R"({"id":"detailed","label":"Detailed","hint":"Careful work","spec":"sonnet@high>opus@medium"},)"
    R"({"id":"expert","label":"Expert","hint":"The hardest problems","spec":"opus@high"}])";
// The list ai_levels answers when signed out or when no usable list was ever fetched; its hints
// and specs differ from kPlatformLevels, so a test can tell which source answered.
const char* const kBuiltIn =
    R"([{"id":"everyday","label":"Everyday","hint":"Quick edits, text and settings","spec":"sonnet@medium"},)"
    R"({"id":"detailed","label":"Detailed","hint":"Careful design work and new sections","spec":"sonnet@high"},)"
    R"({"id":"expert","label":"Expert","hint":"Redesigns and tricky problems","spec":"opus@medium"}])";

class AiCommands : public CommandTest {
 protected:
  // The fake is reset before the harness sets up, so scripts and recorded requests from an earlier
  // test are gone. The account talks HTTPS to the fake, trusts its CA file and reads time from the
  // test's ManualClock, so cache age and token expiry move only when a test advances or sets the
  // clock.
  void SetUp() override {
    platform().reset();
    CommandTest::SetUp();
    account::AccountOptions o;
    o.api.base_url = platform().base_url();
    o.api.ca_file = platform().ca_file();
    o.clock = &clock;
    account = account::Account::create(std::make_shared<secrets::FileSecrets>(), o).value();
    state->manage(account);
  }
  // Two-step code sign-in: start answers a challenge id, and verify with that id and "123456"
  // signs in against the fake. An ASSERT in a void helper returns only from the helper, not from
  // the calling test.
  void sign_in() {
    Answer start = call("account_code_start", {{"email", "merchant@example.com"}});
    ASSERT_TRUE(start.ok) << start.error;
    ASSERT_TRUE(call("account_code_verify", {{"challengeId", start.value}, {"code", "123456"}}).ok);
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on failure the
  // string is still returned and the comparison fails too.
  std::string levels() {
    Answer a = call("ai_levels");
    EXPECT_TRUE(a.ok) << a.error;
    return json::compact(a.value);
  }
  // How many times ai_levels actually reached the platform, counted from the fake's recorded
  // /ai/tiers requests.
  static std::size_t asked() { return platform().requests("/ai/tiers").size(); }
  // Copies the level cache out under its guard; nullopt means nothing is cached.
  std::optional<commands::agent::CachedLevels> cached() {
    return state->get<commands::agent::LevelCache>().cached.with([](auto& c) { return c; });
  }

  // Declared before account, so it is destroyed after the account that holds a pointer to it.
  ManualClock clock;
  std::shared_ptr<account::Account> account;
};

// First call fetches (1 request); at 299 s the cached list answers with no request; at 300 s it is
// stale and a second request goes out, so a list is fresh only while younger than 300 s.
TEST_F(AiCommands, LevelsAreCachedForLessThan300Seconds) {
  sign_in();
  EXPECT_EQ(levels(), kPlatformLevels);
  EXPECT_EQ(asked(), 1u);
  clock.advance(seconds(299));
  EXPECT_EQ(levels(), kPlatformLevels);
  EXPECT_EQ(asked(), 1u);
  clock.advance(seconds(1));
  EXPECT_EQ(levels(), kPlatformLevels);
  EXPECT_EQ(asked(), 2u);
  // rfind(prefix, 0) == 0 is a starts-with check: the fetch carried a bearer token.
  EXPECT_EQ(platform().requests("/ai/tiers")[0]["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
}

// Signed out, ai_levels neither asks the platform nor fills the cache.
TEST_F(AiCommands, SignedOutGivesTheBuiltInLevelsWithoutAsking) {
  EXPECT_EQ(levels(), kBuiltIn);
  EXPECT_EQ(asked(), 0u);
  EXPECT_FALSE(cached().has_value());
}

// Each answer is unusable: an empty tier list, a tier without spec, a non-string spec, tiers not a
// list of tiers, a bare array, and an HTML 500. Each script answers one request, then the fake
// serves its default list again.
TEST_F(AiCommands, UnusableAnswersFallBackAndLeaveTheCache) {
  sign_in();
  const Json bad[] = {
      {{"json", {{"tiers", Json::array()}}}},
      {{"json", {{"tiers", {{{"id", "a"}, {"label", "A"}, {"hint", "h"}}}}}}},
      {{"json", {{"tiers", {{{"id", "a"}, {"label", "A"}, {"hint", "h"}, {"spec", 5}}}}}}},
      {{"json", {{"tiers", {{"id", "a"}}}}}},
      {{"json", Json::array()}},
      {{"status", 500}, {"body", "<html>oops</html>"}, {"headers", {{"Content-Type", "text/html"}}}},
  };
  // Nothing cached yet: the built-in levels.
  for (const auto& b : bad) {
    // The bad answer becomes a one-off script for the next GET /ai/tiers.
    Json script = b;
    script["method"] = "GET";
    script["path"] = "/ai/tiers";
    platform().script(script);
    EXPECT_EQ(levels(), kBuiltIn) << b.dump();
    // A failed fetch caches nothing, so the next call asks again.
    EXPECT_FALSE(cached().has_value()) << b.dump();
  }
  // A list fetched, then stale: it is answered and kept as it was.
  EXPECT_EQ(levels(), kPlatformLevels);
  // When the good list was cached; failed refreshes below must leave this unchanged.
  const auto fetched = cached()->fetched_at;
  for (const auto& b : bad) {
    // Advancing 300 s makes the cache stale each round, so every call asks (before + 1), still
    // answers the old list and keeps its fetch time.
    clock.advance(seconds(300));
    Json script = b;
    script["method"] = "GET";
    script["path"] = "/ai/tiers";
    platform().script(script);
    const std::size_t before = asked();
    EXPECT_EQ(levels(), kPlatformLevels) << b.dump();
    EXPECT_EQ(asked(), before + 1) << b.dump();
    EXPECT_EQ(cached()->fetched_at, fetched) << b.dump();
  }
}

// At 600 s the cache is stale; three 503s give requests 2, 3 and 4, each answered with the old
// list, so a failure never marks it fresh. Request 5 succeeds and renews the cache, so the last
// call is served from it and the count stays 5.
TEST_F(AiCommands, AnOutageAnswersTheOldListAndEveryCallAsksAgain) {
  sign_in();
  EXPECT_EQ(levels(), kPlatformLevels);
  clock.advance(seconds(600));
  platform().script({{"method", "GET"}, {"path", "/ai/tiers"}, {"status", 503}, {"body", "down"}, {"times", 3}});
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(levels(), kPlatformLevels);
    EXPECT_EQ(asked(), 2 + i);
  }
  // Back again: a fresh list replaces the cache.
  EXPECT_EQ(levels(), kPlatformLevels);
  EXPECT_EQ(asked(), 5u);
  EXPECT_EQ(levels(), kPlatformLevels);
  EXPECT_EQ(asked(), 5u);
}

// --- ai_feedback -------------------------------------------------------------

class AiFeedback : public AiCommands {
 protected:
  // Adds project "p"; folder is its directory, where theme_name writes the schema.
  void SetUp() override {
    AiCommands::SetUp();
    folder = add_project("p").path;
  }
  // Writes config/settings_schema.json as one theme_info entry, with theme_name only when a name
  // is given.
  void theme_name(const std::optional<std::string>& name) {
    Json schema = Json::array({{{"name", "theme_info"}}});
    if (name) schema[0]["theme_name"] = *name;
    write_file(folder / "config/settings_schema.json", schema.dump());
  }
  Answer send(Json feedback, const std::string& project = "p") {
    return call("ai_feedback", {{"projectId", project}, {"feedback", std::move(feedback)}});
  }
  // "extra" is absent from every expected body, so unknown fields are not forwarded.
  static Json feedback(const std::string& reason = "looks_wrong", const std::string& note = "Too big") {
    return {{"reason", reason}, {"note", note}, {"request", "Make the banner taller"},
            {"reply", "Done: the banner is taller."}, {"model", "everyday"}, {"extra", 1}};
  }
  static Json sent() { return platform().requests("/ai/feedback"); }

  stdfs::path folder;
};

// Theme names are trimmed ("  Dawn  " becomes "Dawn"), cut to 60 of 100 characters, or sent as ""
// when absent; an empty note is still sent. The body keys are alphabetical and include appVersion
// from the context identity.
TEST_F(AiFeedback, SendsTheJudgementWithTheThemeAndVersion) {
  sign_in();
  const std::string version = context->identity.version;
  const struct {
    std::optional<std::string> theme;
    std::string note;
    std::string reason;
    std::string sent_theme;
  } cases[] = {
      {"  Dawn  ", "Too big", "looks_wrong", "Dawn"},
      {std::string(100, 'n'), "", "other", std::string(60, 'n')},
      {std::nullopt, "x", "not_what_i_asked", ""},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    theme_name(c.theme);
    Answer a = send(feedback(c.reason, c.note));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());
    ASSERT_EQ(sent().size(), ++n);
    const Json r = sent()[n - 1];
    EXPECT_EQ(r["method"], "POST");
    // Note and theme are spliced in raw, which holds only because the test values need no JSON
    // escaping.
    EXPECT_EQ(r["body"].get<std::string>(),
              R"({"appVersion":")" + version + R"(","model":"everyday","note":")" + c.note + R"(","reason":")" +
                  c.reason + R"(","reply":"Done: the banner is taller.","request":"Make the banner taller","theme":")" +
                  c.sent_theme + R"("})");
    // The fake refuses a token it did not issue, so an answer means the bearer was good.
    EXPECT_EQ(r["headers"]["authorization"].get<std::string>().rfind("Bearer ", 0), 0u);
  }
  // A success whose body is not JSON is still a success.
  platform().script({{"method", "POST"}, {"path", "/ai/feedback"}, {"status", 200}, {"body", "thanks"}});
  Answer plain = send(feedback());
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_TRUE(plain.value.is_null());
}

// The reason, the missing model and the unknown project are all reported before "not signed in",
// and none of the four sends anything. Once signed in, a 500 gives the busy sentence with its
// status, a 422 passes its message through, and a dropped connection gives the reach sentence with
// details in parentheses.
TEST_F(AiFeedback, FailuresSendNothingOrPassTheirSentence) {
  Json no_model = feedback();
  no_model.erase("model");
  // The error lists the five accepted reasons in order.
  EXPECT_EQ(send(feedback("meh")).error,
            "invalid args `feedback` for command `ai_feedback`: unknown variant `meh`, expected one of "
            "`not_what_i_asked`, `looks_wrong`, `broke_something`, `changed_my_mind`, `other`");
  EXPECT_EQ(send(no_model).error, "invalid args `feedback` for command `ai_feedback`: missing field `model`");
  EXPECT_EQ(send(feedback(), "nope").error, "unknown project");
  EXPECT_EQ(send(feedback()).error, "not signed in");
  EXPECT_EQ(sent().size(), 0u);

  sign_in();
  platform().script({{"method", "POST"}, {"path", "/ai/feedback"}, {"status", 500}, {"body", "<html>x</html>"}});
  EXPECT_EQ(send(feedback()).error, "Quillmark is busy right now. Try again in a minute. (HTTP 500)");
  platform().script({{"method", "POST"}, {"path", "/ai/feedback"}, {"status", 422},
                     {"json", {{"error", "too_long"}, {"message", "That note is too long."}}}});
  EXPECT_EQ(send(feedback()).error, "That note is too long.");
  platform().script({{"method", "POST"}, {"path", "/ai/feedback"}, {"drop", true}});
  EXPECT_EQ(send(feedback()).error.rfind("Can't reach Quillmark. Check your internet connection and try again. (", 0), 0u);
  // The fake records all three attempts, the dropped one included.
  EXPECT_EQ(sent().size(), 3u);
}

// The answer is success only when the feedback itself went out: a token
// refresh whose answer cannot be read fails with its sentence, and nothing is sent.
TEST_F(AiFeedback, ARefreshWhoseAnswerCannotBeReadIsAFailure) {
  sign_in();
  // Far past the access token's expiry: the next call refreshes it first.
  clock.set_unix_millis((client::unix_now() + 10 * 365 * 86400ULL) * 1000);
  // An HTML body, and JSON whose accessToken is not a string.
  const Json unreadable[] = {
      {{"status", 200}, {"body", "<html>signed in</html>"}},
      {{"status", 200}, {"json", {{"accessToken", 1}}}},
  };
  for (const auto& answer : unreadable) {
    Json script = answer;
    script["method"] = "POST";
    script["path"] = "/auth/token";
    platform().script(script);
    Answer a = send(feedback());
    EXPECT_FALSE(a.ok) << answer.dump();
    EXPECT_EQ(a.error.rfind("unexpected response: ", 0), 0u) << a.error;
  }
  // Each failed refresh stopped the feedback before it was sent.
  EXPECT_EQ(sent().size(), 0u);
  // A refresh that works sends it.
  Answer a = send(feedback());
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
