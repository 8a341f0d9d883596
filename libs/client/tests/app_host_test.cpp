/*
 * Exercises AppHost against a fake platform and a scripted AI stream. It covers chat streaming and
 * the sentences its failures become, cancellation and interruption, token refresh, the decide and
 * JSON routes, steering, preview looks and event emission. Each fixture test resets the shared
 * fake platform, signs an account in by code, and builds hosts that share one recording channel,
 * interrupt flag and steering queue. Requests the host sent are read back from the platform's log
 * by path. Ordering is checked by marking when a call returned and counting channel posts that
 * came after.
 */
#include "client/app_host.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../../../tests/fakes/platform_ai.hpp"
#include "protocol/turn_event.hpp"
#include "support/client_support.hpp"

namespace quillmark::host {
namespace {

using client_test::platform;
using fakes::FakeAi;

// Prefix shared by every network-failure sentence; tests append the cause and the closing
// parenthesis, as in kNetwork + "the reply was cut off)".
const std::string kNetwork = "Can't reach Quillmark. Check your internet connection and try again. (";

// The turn's channel: records every message and whether the call had
// returned when it arrived.
class RecordingChannel : public turn::EventChannel {
 public:
  // Stores the compact JSON text and counts the post as late if call_returned already ran. It
  // always reports success, so the host never sees a refused post. The notify lets wait_for wake
  // as soon as enough messages arrived.
  bool post(const json::OrderedJson& message) override {
    std::lock_guard l(mutex_);
    texts_.push_back(json::compact(message));
    // A nonzero late count means a delta reached the channel after the chat call had already
    // handed back its step.
    late_ += returned_ ? 1 : 0;
    changed_.notify_all();
    return true;
  }
  // Tests call this right after chat returns, so any post from the streaming side after that point
  // shows up in late().
  void call_returned() {
    std::lock_guard l(mutex_);
    returned_ = true;
  }
  // Returns a copy taken under the lock, so a test can compare it while another thread may still
  // be posting.
  std::vector<std::string> texts() const {
    std::lock_guard l(mutex_);
    return texts_;
  }
  int late() const {
    std::lock_guard l(mutex_);
    return late_;
  }
  // Waits for `n` messages (a bound against a broken test, not a time limit).
  bool wait_for(std::size_t n) {
    std::unique_lock l(mutex_);
    // The predicate guards against spurious wakeups; the result is false only if 20 seconds pass
    // with fewer than n messages recorded.
    return changed_.wait_for(l, std::chrono::seconds(20), [&] { return texts_.size() >= n; });
  }

 private:
  // Mutable so that the const readers texts() and late() can still lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  bool returned_ = false;
  int late_ = 0;
};

// The text the host is expected to post for one streamed delta, built through TurnEvent so tests
// compare against its own serialization.
std::string delta_text(const std::string& t) { return turn::TurnEvent(turn::TurnEvent::TextDelta{t}).to_text(); }
// One scripted stream line of type delta, in the form FakeAi::line renders.
json::Json delta(const std::string& t) { return FakeAi::line({{"type", "delta"}, {"text", t}}); }
// An assistant message saying `text`.
json::Json said(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }

// A final scripted line carrying the reply, finish reason stop, and usage of 120 prompt and 100
// cached tokens, which the first test reads back as AiUsage{120, 100}.
json::Json done_line(const json::Json& message) {
  return FakeAi::line({{"type", "done"}, {"message", message}, {"finishReason", "stop"},
                       {"usage", {{"promptTokens", 120}, {"cachedTokens", 100}}}});
}

// The caller's chat body; stream is false here so a test can check the host sends it with stream
// switched to true.
json::Json request_body() {
  return {{"model", "sonnet"},
          {"messages", json::Json::array({{{"role", "user"}, {"content", "Make the header blue"}}})},
          {"maxTokens", 4000},
          {"toolChoice", "auto"},
          {"stream", false}};
}

class AppHostTest : public ::testing::Test {
 protected:
  // The fake platform is shared, so it is reset first to keep scripts and the request log of
  // earlier tests from leaking in; only then is the fixture account signed in.
  void SetUp() override {
    platform().reset();
    account = client_test::make_account(std::make_shared<secrets::MemorySecrets>());
    client_test::sign_in_by_code(*account, shell);
  }

  // The fixture account is used only when the caller gave none, which lets tests pass a signed-out
  // account. Channel, interrupt and steering always come from the fixture, replacing anything set
  // in extra.
  AppHost make_host(AppHostParts extra = {}) {
    extra.account = extra.account ? extra.account : account;
    extra.channel = channel;
    extra.interrupt = interrupt;
    extra.steering = steering;
    return AppHost(std::move(extra));
  }

  std::shared_ptr<account::Account> account;
  client_test::RecordingShell shell;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  // Shared with every host made by make_host; storing true is how a test interrupts a running
  // turn.
  agent::InterruptFlag interrupt = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<agent::SteeringQueue> steering = std::make_shared<agent::SteeringQueue>();
  // Bound to the same platform, so the chats it scripts are served on /ai/chat.
  FakeAi ai{platform()};
};

// With chunk 1 each byte is its own network chunk, so the host must rebuild lines across chunks
// and skip a blank CRLF line. The progress line posts nothing, and the delta after the done line
// is never posted.
TEST_F(AppHostTest, ChatStreamsDeltasInOrderBeforeItsStepAndSendsTheBodyAsGiven) {
  json::Json message = {{"role", "assistant"}, {"content", "Done: the header is blue."}};
  // One byte per network chunk, with pauses between the lines.
  ai.script_chat({{"chunk", 1},
                  {"pieces", {delta("Done: "), FakeAi::pause(5), FakeAi::text("\r\n"), delta("the header \xe2\x80\x9c"),
                              FakeAi::text("{\"type\":\"progress\"}\n"), delta("is blue."), done_line(message),
                              delta("never")}}});
  AppHost host = make_host();
  // chat blocks until the done line arrives; call_returned then marks any later post as late.
  auto result = host.chat(request_body());
  channel->call_returned();
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->ok()) << result->error();
  EXPECT_EQ((*result)->message, message);
  EXPECT_EQ((*result)->finish_reason, "stop");
  EXPECT_EQ((*result)->usage, (AiUsage{120, 100}));
  EXPECT_EQ(channel->texts(), (std::vector<std::string>{delta_text("Done: "), delta_text("the header \xe2\x80\x9c"),
                                                        delta_text("is blue.")}));
  EXPECT_EQ(channel->late(), 0) << "every delta reached the channel before the step was returned";

  // The platform logs the body as a string, so it is compared with the compact form of the
  // expected body.
  auto sent = platform().requests("/ai/chat");
  ASSERT_EQ(sent.size(), 1u);
  json::Json expected = request_body();
  expected["stream"] = true;
  EXPECT_EQ(sent[0]["body"], json::compact(expected)) << "the caller's body, compact, with stream set to true";
  EXPECT_EQ(sent[0]["method"], "POST");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
  // The user agent must equal client::user_agent(), and the bearer token must be the account's
  // current access token.
  EXPECT_EQ(sent[0]["headers"]["user-agent"], client::user_agent());
  auto token = account->access_token();
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer " + token.value());
}

// Each scripted failure must map to one sentence: a stream ending without a done line, a done line
// lacking its line feed, a line that is not JSON, an error line whose later delta is ignored, and
// a dropped connection.
TEST_F(AppHostTest, ChatFailuresBecomeTheirSentences) {
  AppHost host = make_host();
  // Returns the error sentence, or "(no error)" when the call succeeded or gave no result at all.
  auto run = [&] {
    auto r = host.chat(request_body());
    EXPECT_TRUE(r);
    return r && !r->ok() ? r->error() : std::string("(no error)");
  };
  ai.script_chat({{"pieces", {delta("partial")}}});
  EXPECT_EQ(run(), kNetwork + "the reply was cut off)");
  ai.script_chat({{"pieces", {delta("partial"), FakeAi::text("{\"type\":\"done\",\"message\":{}}")}}});
  EXPECT_EQ(run(), kNetwork + "the reply was cut off)") << "a done line needs its line feed";
  ai.script_chat({{"pieces", {FakeAi::text("event: delta\n")}}});
  // Only the prefix of the sentence for an unreadable line is pinned, not the rest of it.
  EXPECT_EQ(run().rfind("unexpected response: ", 0), 0u);
  ai.script_chat({{"pieces", {FakeAi::line({{"type", "error"}, {"message", "The model is overloaded."}}), delta("x")}}});
  EXPECT_EQ(run(), "The model is overloaded.");
  // Closing the connection mid-stream gives a sentence starting with the network prefix; the cause
  // that follows is not pinned.
  ai.script_chat({{"pieces", {delta("partial")}}, {"end", "close"}});
  std::string dropped = run();
  EXPECT_EQ(dropped.rfind(kNetwork, 0), 0u) << dropped;

  // A 503 whose body is not JSON gives the busy sentence with the status code, while a JSON error
  // body's message is passed through as it stands.
  platform().script({{"path", "/ai/chat"}, {"status", 503}, {"body", "<html>busy</html>"}});
  EXPECT_EQ(run(), "Quillmark is busy right now. Try again in a minute. (HTTP 503)");
  platform().script({{"path", "/ai/chat"}, {"status", 402},
                     {"json", {{"error", "no_credits"}, {"message", "You're out of credits."}}}});
  EXPECT_EQ(run(), "You're out of credits.");
  // Seven scripted calls ran above; the array body is rejected before any request, so the count
  // stays at 7.
  auto not_object = host.chat(json::Json::array());
  ASSERT_TRUE(not_object && !not_object->ok());
  EXPECT_EQ(platform().requests("/ai/chat").size(), 7u) << "a body that is no object is never sent";

  // A 300 ms chat_timeout against a stalled stream gives a network sentence naming a timeout;
  // "imeout" matches the word whether or not its first letter is a capital.
  AppHostParts parts;
  parts.chat_timeout = std::chrono::milliseconds(300);
  AppHost quick = make_host(parts);
  ai.script_chat({{"pieces", {delta("slow")}}, {"end", "stall"}});
  auto late = quick.chat(request_body());
  ASSERT_TRUE(late && !late->ok());
  EXPECT_EQ(late->error().rfind(kNetwork, 0), 0u) << late->error();
  EXPECT_NE(late->error().find("imeout"), std::string::npos) << late->error();
  // Lets the stalled fake stream go on so it can end before the next test resets the platform.
  platform().release();
}

// The helper thread waits for the first posted delta and for the fake to report it has stalled,
// then sets the interrupt flag. chat must return an empty result and close the connection, so the
// stream never finishes.
TEST_F(AppHostTest, AnInterruptedTurnStopsWaitingAndTheStreamIsClosed) {
  ai.script_chat({{"pieces", {delta("Working on it"), FakeAi::stall(), delta("never sent"), done_line(said("x"))}}});
  AppHost host = make_host();
  std::thread merchant([&] {
    ASSERT_TRUE(channel->wait_for(1));
    ASSERT_TRUE(ai.wait_until("stalled"));
    interrupt->store(true);
  });
  auto result = host.chat(request_body());
  // Joined before the checks so the helper's own assertions have run and the flag is set.
  merchant.join();
  EXPECT_FALSE(result) << "the turn stopped waiting in the middle of the stream";
  EXPECT_TRUE(ai.wait_until("closed")) << "the fake saw the connection closed";
  EXPECT_EQ(channel->texts(), (std::vector<std::string>{delta_text("Working on it")}));
  EXPECT_FALSE(ai.streams()[0]["finished"].get<bool>());
}

// start_chat returns a handle at once. While its stream is stalled, a second host on the same
// account must finish both a chat and a decide, so the first stream holds nothing that blocks
// other requests.
TEST_F(AppHostTest, AStreamingReplyHoldsNoLockOverOtherRequests) {
  ai.script_chat({{"pieces", {delta("slow"), FakeAi::stall(), done_line(said("first"))}}});
  ai.script_chat({{"pieces", {done_line(said("second"))}}});
  AppHost slow = make_host();
  auto first = slow.start_chat(request_body());
  ASSERT_TRUE(ai.wait_until("stalled"));
  auto other_channel = std::make_shared<RecordingChannel>();
  AppHostParts parts;
  parts.account = account;
  parts.channel = other_channel;
  // Same account but its own channel, used to check that each call posts only on its own turn's
  // channel.
  AppHost other(std::move(parts));
  auto second = other.chat(request_body());
  ASSERT_TRUE(second && second->ok()) << "another turn's request went through while the first streamed";
  EXPECT_EQ((*second)->message, said("second"));
  EXPECT_TRUE(other.decide({{"a", "b"}}, {{"q", {{"type", "noul"}, {"instructions", "Is it?"},
                                                 {"criteria", {{"true", "yes"}, {"false", "no"}}}}}})
                  .ok());
  // A zero wait returns empty while the first stream is still stalled.
  EXPECT_FALSE(first->wait_for(std::chrono::milliseconds(0)));
  platform().release();
  // Once the stall is released the first call completes with its own message.
  auto finished = first->wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(finished && finished->ok());
  EXPECT_EQ((*finished)->message, said("first"));
  EXPECT_EQ(channel->texts(), (std::vector<std::string>{delta_text("slow")}));
  EXPECT_TRUE(other_channel->texts().empty()) << "each call posts on its own turn's channel";
}

TEST_F(AppHostTest, ACancelledCallPostsNothingMore) {
  // With chunk 4 the fake sends four bytes per network chunk. After the first delta arrives the
  // call is cancelled, then the stall is released so the fake tries to send the rest, none of
  // which may reach the channel.
  ai.script_chat({{"chunk", 4}, {"pieces", {delta("first"), FakeAi::stall(), delta("second"), done_line(said("x"))}}});
  AppHost host = make_host();
  auto call = host.start_chat(request_body());
  ASSERT_TRUE(channel->wait_for(1));
  EXPECT_FALSE(call->wait_for(std::chrono::milliseconds(1))) << "still streaming";
  call->cancel();
  platform().release();  // the fake now tries to send the rest
  // The cancelled call still gives no result even though the stream is now free to go on.
  EXPECT_FALSE(call->wait_for(std::chrono::milliseconds(1)));
  // Waits until the fake reports the stream over before counting posts, so a late post could not
  // slip in after the check.
  EXPECT_TRUE(ai.wait_until("over"));
  EXPECT_EQ(channel->texts().size(), 1u);

  // A call dropped before its token was even obtained sends no request.
  ai.script_chat({{"pieces", {done_line(said("y"))}}});
  // Holding the account lock keeps start_chat from obtaining its token, so the cancel lands before
  // any request is made. Only the next chat then reaches /ai/chat, making two in all.
  account::Account::Lock held = account->lock();
  auto early = host.start_chat(request_body());
  early->cancel();
  held.release();
  auto after = host.chat(request_body());  // the next call goes through on its own connection
  ASSERT_TRUE(after && after->ok()) << (after ? after->error() : "none");
  EXPECT_EQ((*after)->message, said("y"));
  EXPECT_EQ(platform().requests("/ai/chat").size(), 2u);
}

TEST_F(AppHostTest, AStaleTokenIsRefreshedBeforeTheRequest) {
  platform().configure({{"accessTtl", 30}});  // every token is stale at once
  // Signing in again after this configuration leaves the account with a token that is already
  // stale, so the chat must first go through /auth/token.
  client_test::sign_in_by_code(*account, shell);
  AppHost host = make_host();
  auto result = host.chat(request_body());
  ASSERT_TRUE(result && result->ok()) << (result ? result->error() : "none");
  auto log = platform().requests();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2]["path"], "/auth/token");
  EXPECT_EQ(log[log.size() - 1]["path"], "/ai/chat");
  EXPECT_TRUE(host.decide({{"a", "b"}}, {{"q", {{"type", "noul"}, {"instructions", "Is it?"},
                                                {"criteria", {{"true", "yes"}, {"false", "no"}}}}}})
                  .ok());
  // Pins the number of token requests made over the whole test, the decide included.
  EXPECT_EQ(platform().requests("/auth/token").size(), 2u);
}

TEST_F(AppHostTest, SignedOutCallsSendNothing) {
  // A fresh account that was never signed in: both calls give "not signed in" and nothing reaches
  // /ai/chat or /ai/decide.
  auto signed_out = client_test::make_account(std::make_shared<secrets::MemorySecrets>());
  AppHostParts parts;
  parts.account = signed_out;
  AppHost host = make_host(parts);
  auto chat = host.chat(request_body());
  ASSERT_TRUE(chat && !chat->ok());
  EXPECT_EQ(chat->error(), "not signed in");
  auto decision = host.decide(json::Json::object(), json::Json::object());
  ASSERT_FALSE(decision.ok());
  EXPECT_EQ(decision.error(), "not signed in");
  EXPECT_TRUE(platform().requests("/ai/chat").empty());
  EXPECT_TRUE(platform().requests("/ai/decide").empty());
}

TEST_F(AppHostTest, DecideSendsStateAndQuestionsAndReturnsTheReply) {
  AppHost host = make_host();
  json::Json state = {{"request", "Make the header blue"}, {"brief", ""}};
  // Two question kinds, a yes-or-no noul and a choice, each with instructions and criteria; the
  // fake answers ask_first with 1 and kind with big.
  json::Json questions = {
      {"ask_first", {{"type", "noul"}, {"instructions", "Should the agent ask before working?"},
                     {"criteria", {{"true", "It should ask"}, {"false", "It can start"}}}}},
      {"kind", {{"type", "choice"}, {"instructions", "What kind of request is it?"},
                {"criteria", {{"small", "A small change"}, {"big", "A redesign"}}}}}};
  auto reply = host.decide(state, questions);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, (json::Json{{"answers", {{"ask_first", {{"noul", 1}}}, {"kind", {{"choice", "big"}}}}}}));
  auto sent = platform().requests("/ai/decide");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], json::compact(json::Json{{"questions", questions}, {"state", state}}));
  // The prefix check pins that questions comes before state in the compact body.
  EXPECT_EQ(sent[0]["body"].get<std::string>().rfind("{\"questions\":", 0), 0u);
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer " + account->access_token().value());

  // An empty 200 body gives a null reply rather than an error, a 500 gives the busy sentence with
  // its code, and an empty question set is refused with the platform's message.
  platform().script({{"path", "/ai/decide"}, {"status", 200}, {"body", ""}});
  auto empty = host.decide(state, questions);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_null());
  platform().script({{"path", "/ai/decide"}, {"status", 500}, {"body", "oops"}});
  EXPECT_EQ(host.decide(state, questions).error(), "Quillmark is busy right now. Try again in a minute. (HTTP 500)");
  EXPECT_EQ(host.decide(state, json::Json::object()).error(), "Ask 1 to 8 questions.") << "the platform's own sentence";
}

// Holds the fake platform to the request forms it accepts, so other tests only pass when the host
// sends bodies the platform would take.
TEST_F(AppHostTest, TheFakePlatformHoldsRequestsToTheFormsThePlatformAccepts) {
  AppHost host = make_host();
  json::Json noul = {{"type", "noul"}, {"instructions", "Is the banner shown?"},
                     {"criteria", {{"true", "It is"}, {"false", "It is not"}}}};
  std::string png = "data:image/png;base64,iVBORw0KGgo=";
  struct Decision {
    const char* what;
    json::Json state, questions;
    bool accepted;
  };
  // A 65-character state name, a 40001-character state value, an image that is not a data URL, a
  // blank criterion and an option name with a capital are refused; text and data-URL images pass.
  const std::vector<Decision> decisions = {
      {"texts", {{"page", "…"}}, {{"shown", noul}}, true},
      {"a text and an image",
       json::Json::array({"Before", {{"type", "image_url"}, {"image_url", {{"url", png}}}}}),
       {{"shown", noul}}, true},
      {"a state name over 64 characters", {{std::string(65, 's'), "x"}}, {{"shown", noul}}, false},
      {"a state value over 40000 characters", {{"page", std::string(40001, 'x')}}, {{"shown", noul}}, false},
      {"an image that is no data URL",
       json::Json::array({{{"type", "image_url"}, {"image_url", {{"url", "https://shop.example/a.png"}}}}}),
       {{"shown", noul}}, false},
      {"a blank criterion", {{"page", "x"}},
       {{"shown", {{"type", "noul"}, {"instructions", "Is it?"}, {"criteria", {{"true", " "}, {"false", "no"}}}}}},
       false},
      {"an option named in capitals", {{"page", "x"}},
       {{"kind", {{"type", "choice"}, {"instructions", "Which?"}, {"criteria", {{"Small", "a"}, {"big", "b"}}}}}},
       false},
  };
  for (const auto& d : decisions) {
    auto reply = host.decide(d.state, d.questions);
    // A failing case prints its name and the error sentence.
    EXPECT_EQ(reply.ok(), d.accepted) << d.what << ": " << (reply.ok() ? "" : reply.error());
  }

  struct Chat {
    const char* what;
    json::Json changes;
    bool accepted;
  };
  // Each change is merged onto request_body. A lowercase retired model id passes, while a capital,
  // an @ spec, an effort outside the catalog or a non-boolean webTools is refused.
  const std::vector<Chat> chats = {
      {"a retired model id", {{"model", "gpt-sol"}}, true},
      {"a model id with a capital", {{"model", "Sonnet"}}, false},
      {"a model spec", {{"model", "sonnet@high"}}, false},
      {"an effort of the catalog", {{"effort", "high"}}, true},
      {"an unknown effort", {{"effort", "max"}}, false},
      {"webTools that is no boolean", {{"webTools", "yes"}}, false},
  };
  for (const auto& c : chats) {
    json::Json body = request_body();
    body.update(c.changes);
    // Each case scripts a done line so an accepted body has a reply to finish on.
    ai.script_chat({{"pieces", {done_line(said("ok"))}}});
    auto result = host.chat(body);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->ok(), c.accepted) << c.what << ": " << (result->ok() ? "" : result->error());
  }
}

// The three routes return the fake's canned results, and each request must carry a Bearer
// authorization header.
TEST_F(AppHostTest, PhotoAndDocsSearchesReachTheirRoutesWithTheToken) {
  AppHost host = make_host();
  auto photos = host.send_json("/ai/images/search", {{"query", "linen sofa"}, {"orientation", "portrait"}});
  ASSERT_TRUE(photos.ok()) << photos.error();
  ASSERT_EQ(photos->at("photos").size(), 2u);
  EXPECT_EQ(photos->at("photos")[1]["source"], "pixabay");
  EXPECT_EQ(photos->at("photos")[1]["url"], "https://cdn.pixabay.com/photo/linen-sofa.jpg");
  EXPECT_EQ(photos->at("photos")[0]["height"], 1600);
  auto used = host.send_json("/ai/images/use", {{"id", "p-linen-sofa"}});
  ASSERT_TRUE(used.ok()) << used.error();
  auto docs = host.send_json("/ai/docs", {{"query", " image_url "}});
  ASSERT_TRUE(docs.ok()) << docs.error();
  EXPECT_EQ(docs->at("results")[0]["title"], "About image_url");

  for (const char* path : {"/ai/images/search", "/ai/images/use", "/ai/docs"}) {
    auto sent = platform().requests(path);
    ASSERT_EQ(sent.size(), 1u) << path;
    EXPECT_TRUE(sent[0]["headers"].at("authorization").get<std::string>().starts_with("Bearer ")) << path;
  }
  // The use route receives its body exactly as given.
  EXPECT_EQ(platform().requests("/ai/images/use")[0]["json"], (json::Json{{"id", "p-linen-sofa"}}));

  // Bodies outside the accepted forms, and scripted answers.
  auto wide = host.send_json("/ai/images/search", {{"query", "sofa"}, {"orientation", "wide"}});
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error(), "orientation must be landscape, portrait or squarish.");
  EXPECT_FALSE(host.send_json("/ai/docs", {{"query", "x"}}).ok());
  // A scripted empty result list comes back unchanged.
  platform().script({{"path", "/ai/docs"}, {"status", 200}, {"json", {{"results", json::Json::array()}}}});
  EXPECT_EQ(host.send_json("/ai/docs", {{"query", "nothing here"}}).value(), (json::Json{{"results", json::Json::array()}}));

  // Parts with approvals but no account, so send_json gives "not signed in".
  AppHostParts signed_out;
  signed_out.approvals = std::make_shared<agent::PendingApprovals>();
  AppHost nobody(std::move(signed_out));
  auto refused = nobody.send_json("/ai/images/search", {{"query", "sofa"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not signed in");
}

TEST_F(AppHostTest, SteeringComesOutOldestFirstAndOnce) {
  AppHost host = make_host();
  // take_steering drains the queue oldest first and leaves it empty. close_steering returns what
  // was left, and later pushes are refused. interrupted() reads the shared flag.
  EXPECT_TRUE(host.take_steering().empty());
  steering->push("Use the brand blue");
  steering->push("And make it bold");
  EXPECT_EQ(host.take_steering(), (std::vector<std::string>{"Use the brand blue", "And make it bold"}));
  EXPECT_TRUE(host.take_steering().empty());
  steering->push("Last one");
  EXPECT_EQ(host.close_steering(false), std::vector<std::string>{"Last one"});
  EXPECT_FALSE(steering->push("Too late"));
  EXPECT_FALSE(host.interrupted());
  interrupt->store(true);
  EXPECT_TRUE(host.interrupted());
}

// A preview that records what it was asked.
class FakePreview : public preview::PreviewPort {
 public:
  // Fields the tests change between cases; url starts at "/", which is where a failed look
  // navigates back to.
  bool open = true;
  std::optional<std::string> url = std::string("/");
  bool fail_desktop = false;
  // Returned with every capture; a test sets it to text that is not JSON to check the probe
  // becomes null.
  std::string probe = R"({"width":1024,"height":3000,"overflow":[],"broken":[],"placeholders":[],"liquid":[]})";
  std::vector<std::string> calls;

  bool is_open() override { return open; }
  std::optional<std::string> current_url() override { return url; }
  // Records the call, then refuses an empty path, one not starting with a slash, or one starting
  // with //. Only an accepted path becomes the current url.
  Status navigate(const std::string& path) override {
    calls.push_back("navigate " + path);
    if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0)
      return err("Enter a path on the store, like /products/my-product");
    url = path;
    return {};
  }
  // With fail_desktop only the desktop capture fails, so a test can see the phone capture still
  // runs.
  Result<preview::PageCapture> capture(bool phone) override {
    calls.push_back(phone ? "capture phone" : "capture desktop");
    if (!phone && fail_desktop) return err("The preview didn't answer");
    // Two shots per view named by view, plus the probe text, so tests can tell desktop from phone.
    return preview::PageCapture{{phone ? "phone-1" : "desk-1", phone ? "phone-2" : "desk-2"}, probe};
  }
  Result<std::string> snapshot(double) override { return std::string("jpeg"); }
  std::optional<json::Json> fingerprint(bool) override { return json::Json::object(); }
  std::optional<std::string> section_shot(const preview::ShotTarget&) override { return std::nullopt; }
};

// preview_current_url passes the port's url through, and is empty when the port has none or the
// host has no preview.
TEST_F(AppHostTest, PreviewCurrentUrlIsThePortsPage) {
  auto port = std::make_shared<FakePreview>();
  port->url = "/collections/all?page=2";
  AppHostParts parts;
  parts.preview = port;
  AppHost host = make_host(parts);
  EXPECT_EQ(host.preview_current_url(), "/collections/all?page=2");
  port->url.reset();
  EXPECT_EQ(host.preview_current_url(), std::nullopt);
  EXPECT_EQ(make_host().preview_current_url(), std::nullopt) << "no preview";
}

TEST_F(AppHostTest, LookCapturesBothViewsAndPutsThePageBack) {
  // Each row gives the page shown, the path asked for, the expected port calls, the simulated wait
  // and whether a look comes back.
  struct Row {
    std::string name;
    std::optional<std::string> shown;
    std::optional<std::string> path;
    std::vector<std::string> calls;
    long waited_ms;
    bool look;
  };
  // The same path means no navigation and 1500 ms. A different path, even one differing only by
  // its query, navigates, waits 3000 ms and navigates back. With no url noted there is nothing to
  // return to. A refused path stops before any capture or wait.
  const std::vector<Row> rows = {
      {"no path", "/", std::nullopt, {"capture desktop", "capture phone"}, 1500, true},
      {"the page shown", "/collections/all", "/collections/all", {"capture desktop", "capture phone"}, 1500, true},
      {"same path with a query shown",
       "/collections/all?page=2",
       "/collections/all",
       {"navigate /collections/all", "capture desktop", "capture phone", "navigate /collections/all?page=2"},
       3000,
       true},
      {"nothing noted", std::nullopt, "/products/hat", {"navigate /products/hat", "capture desktop", "capture phone"}, 3000, true},
      {"refused path", "/", "products/hat", {"navigate products/hat"}, 0, false},
  };
  for (const auto& row : rows) {
    auto port = std::make_shared<FakePreview>();
    port->url = row.shown;
    // A fresh ManualClock per row, so waits only advance simulated time and each row's elapsed
    // time stands alone.
    ManualClock clock;
    AppHostParts parts;
    parts.preview = port;
    parts.clock = &clock;
    AppHost host = make_host(parts);
    auto start = clock.unix_millis();
    auto look = host.look(row.path);
    EXPECT_EQ(port->calls, row.calls) << row.name;
    // The host waits through the given clock, so the change in its milliseconds shows how long the
    // look paused.
    EXPECT_EQ(static_cast<long>(clock.unix_millis() - start), row.waited_ms) << row.name;
    ASSERT_EQ(look.has_value(), row.look) << row.name;
    if (look) {
      EXPECT_EQ(look->desktop_shots, (std::vector<std::string>{"desk-1", "desk-2"}));
      EXPECT_EQ(look->phone_shots, (std::vector<std::string>{"phone-1", "phone-2"}));
      EXPECT_EQ(look->desktop_probe["width"], 1024);
    }
  }

  auto port = std::make_shared<FakePreview>();
  AppHostParts parts;
  ManualClock clock;
  parts.preview = port;
  parts.clock = &clock;
  AppHost host = make_host(parts);
  port->probe = "not json";
  auto unreadable = host.look(std::nullopt);
  ASSERT_TRUE(unreadable) << "a probe that is not JSON still gives a look";
  // The unreadable probe text gives null probes for both views rather than failing the look.
  EXPECT_TRUE(unreadable->desktop_probe.is_null());
  EXPECT_TRUE(unreadable->phone_probe.is_null());

  port->calls.clear();
  // The desktop capture fails, so the look gives none; the navigate back goes to "/", the url the
  // port started with.
  port->fail_desktop = true;
  EXPECT_FALSE(host.look(std::string("/pages/about")));
  EXPECT_EQ(port->calls, (std::vector<std::string>{"navigate /pages/about", "capture desktop", "capture phone",
                                                   "navigate /"}))
      << "both captures run and the page is put back even when one fails";

  port->calls.clear();
  // With a closed preview, look makes no port calls and lets no clock time pass.
  port->open = false;
  auto before = clock.unix_millis();
  EXPECT_FALSE(host.look(std::string("/pages/about")));
  EXPECT_TRUE(port->calls.empty());
  EXPECT_EQ(clock.unix_millis(), before) << "a closed preview gives none at once";

  // A host without a preview gives no look, reports the preview closed, and snapshot returns the
  // not-open sentence.
  AppHost without = make_host();
  EXPECT_FALSE(without.look(std::nullopt));
  EXPECT_FALSE(without.preview_open());
  EXPECT_EQ(without.snapshot(1024).error(), "The preview isn't open");
}

}  // namespace
}  // namespace quillmark::host

namespace quillmark::host {
namespace {

// An emitter whose every send fails.
class ThrowingEmitter : public client::EventEmitter {
 public:
  // Every emit throws, so the test can check that emit_event keeps emitter failures from escaping.
  void emit(std::string_view, const json::OrderedJson&) override { throw std::runtime_error("window gone"); }
};

// emit_event forwards the name and payload to the emitter given in parts; neither a throwing
// emitter nor the lack of one may let an exception out.
TEST(AppHostEvents, SentThroughTheApplicationsEmitterAndAFailureIsIgnored) {
  auto shell = std::make_shared<client_test::RecordingShell>();
  AppHostParts parts;
  parts.events = shell;
  AppHost host(std::move(parts));
  json::OrderedJson payload = {{"store", "shop.myshopify.com"}};
  host.emit_event("store-data:needed", payload);
  auto events = shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "store-data:needed");
  EXPECT_EQ(events[0].payload, payload);

  AppHostParts failing;
  failing.events = std::make_shared<ThrowingEmitter>();
  AppHost quiet(std::move(failing));
  EXPECT_NO_THROW(quiet.emit_event("store-data:needed", payload));
  // A host built from empty parts has no emitter at all.
  AppHost none{AppHostParts{}};
  EXPECT_NO_THROW(none.emit_event("store-data:needed", payload));
}

}  // namespace
}  // namespace quillmark::host
