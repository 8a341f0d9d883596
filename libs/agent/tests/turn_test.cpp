/*
 * Runs whole turns through run() against a fake host, fake tools and checks, a recording event
 * sink, a manual clock and a throwaway theme repo. The Turn fixture wires these into TurnInputs
 * once. Each test queues the model's replies and tool results, calls run_turn, then reads the
 * events, the request bodies the host saw, the conversation handed back, the request record and
 * the notes. Every queued reply answers one chat request in order, so the number of bodies counts
 * the steps taken. Tests that stop mid-call run the turn on a thread and interrupt it. Free tests
 * at the end cover message forms, continue phrases and model specs.
 */
#include "agent/turn/run.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/fakes/fake_host.hpp"
#include "../../../tests/fakes/fake_tools_and_checks.hpp"
#include "../../../tests/fakes/recording_sink.hpp"
#include "../../base/tests/support/local_server.hpp"
#include "agent/context/history.hpp"
#include "agent/planning/plan.hpp"
#include "agent/tools/table.hpp"
#include "base/http.hpp"
#include "base/text.hpp"
#include "support/call_pairs.hpp"
#include "support/files.hpp"
#include "support/theme_repo.hpp"
#include "workspace/git.hpp"
#include "workspace/notes.hpp"

namespace quillmark::turn {
namespace {

using fakes::FakeHost;
using nlohmann::json;
using Reply = FakeHost::ChatReply;

// A message that runs no prelude (no question, brief or plan) and matches no
// library section or playbook.
constexpr const char* kPlainRequest = "Fix this Theme Check error in the header";

// A reply holding one tool call. Tests that queue several calls give each its own id so every
// answer pairs with its call.
Reply call(const std::string& name, json arguments, const std::string& id = "call_1") {
  return Reply::tool_calls({{{"id", id}, {"name", name}, {"arguments", std::move(arguments)}}});
}

// Content is either a plain string or a list of parts. Merchant messages with attachments take the
// list form, and this reads the first part's text.
std::string text_of(const json& message) {
  const json& content = message.at("content");
  if (content.is_string()) return content.get<std::string>();
  return content.at(0).at("text").get<std::string>();
}

// Empty lines are dropped, so the JSONL file's trailing newline never reaches json::parse.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : text::split(text, '\n'))
    if (!line.empty()) out.emplace_back(line);
  return out;
}

class Turn : public ::testing::Test {
 protected:
  // "sonnet@high" reaches the request as model "sonnet" and effort "high", as the first test
  // shows. The host's interrupt flag is shared with the turn, so host.interrupt() and
  // interrupt_at_request reach it.
  void SetUp() override {
    tools.file_mode = true;
    inputs.project_id = "shop-1";
    inputs.project_folder = repo.dir;
    inputs.model_spec = "sonnet@high";
    inputs.message = kPlainRequest;
    inputs.host = &host;
    inputs.tools = &tools;
    inputs.sink = events.sink();
    inputs.interrupt = host.interrupt_flag;
    inputs.clock = &clock;
  }

  // run appends to conversation, so calling it again continues the same chat, as the later
  // two-turn tests do.
  void run_turn() { run(inputs, conversation); }

  // Queues `n` steps that each list the files.
  void queue_tool_steps(std::size_t n) {
    // Each step pairs one scripted list_files result with one reply calling it under id call_<i>,
    // so n steps take n requests.
    for (std::size_t i = 0; i < n; ++i) {
      tools.script("list_files", {"sections/header.liquid", {}, true});
      host.queue_chat(call("list_files", json::object(), "call_" + std::to_string(i)));
    }
  }

  // One JSON record per line. The tests expect no file content at all when a turn stops or fails.
  std::vector<json> records() const {
    std::vector<json> out;
    for (const std::string& line : lines_of(agent_testing::slurp(repo.dir / ".quillmark/requests.jsonl")))
      out.push_back(json::parse(line));
    return out;
  }

  // Reads all_events, so collect() must have run after the turn. Returns null when the turn ended
  // without a Done event.
  const TurnEvent::Done* done() const {
    for (const auto& event : all_events)
      if (auto d = event.get_if<TurnEvent::Done>()) return d;
    return nullptr;
  }
  void collect() { all_events = events.events(); }
  // The steps at which the checks ran.
  std::vector<std::uint64_t> check_steps() const {
    std::vector<std::uint64_t> out;
    // run_after_answer is the fake's name for the checks call that follows an answer; its step is
    // the request number it followed.
    for (const auto& c : tools.calls())
      if (c.name == "run_after_answer") out.push_back(c.step);
    return out;
  }

  // Members are built in declaration order: repo before inputs uses repo.dir in SetUp, and host
  // before events, which takes host.approvals.
  agent_testing::ThemeRepo repo;
  FakeHost host;
  fakes::FakeToolsAndChecks tools;
  fakes::RecordingSink events{host.approvals};
  // Its time moves only by the turn's own waits, so durations and retry delays come out as exact
  // numbers.
  ManualClock clock;
  TurnInputs inputs;
  std::vector<json> conversation;
  std::vector<TurnEvent> all_events;
};

// The main road: a read of the last change, an edit, a passing answer.
TEST_F(Turn, EditThenPassingAnswerIsDoneWithNoteAndRecord) {
  // An earlier agent change and a saved conversation: the last-change note comes first.
  repo.write({{"sections/footer.liquid", "<footer>new</footer>\n"}});
  // An earlier committed agent change, so the new request opens with a last-change note carrying
  // its diff.
  ASSERT_TRUE(git::commit_all_job(repo.dir, "Agent: Make the footer say new").ok());
  // Two earlier messages, so the first request holds four: system, these two, and the new user
  // message.
  conversation = {json{{"role", "user"}, {"content", "Make the footer say new"}},
                  json{{"role", "assistant"}, {"content", "Done."}, {"tool_calls", nullptr}}};

  host.queue_chat(call("edit_file", {{"path", "sections/header.liquid"},
                                     {"old", "<header class=\"header\">"},
                                     {"new", "<header class=\"header header--sticky\">"}}));
  host.queue_chat(Reply::assistant("  The header now stays at the top while shoppers scroll.  "));
  run_turn();
  collect();

  // edit_file needs approval, so the approval event falls between its use and its result.
  EXPECT_EQ(events.types(), (std::vector<std::string>{"tool_use", "approval", "tool_result", "message", "done"}));
  const TurnEvent::Done* end = done();
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->ok);
  // The Done text is trimmed, while the stored assistant message below keeps the spaces as sent.
  EXPECT_EQ(end->text, "The header now stays at the top while shoppers scroll.");
  // turns counts model requests: the edit call and the answer make 2.
  EXPECT_EQ(end->turns, 2u);
  EXPECT_EQ(end->duration_ms, 0u);  // the manual clock did not move
  EXPECT_NE(agent_testing::slurp(repo.dir / "sections/header.liquid").find("header--sticky"), std::string::npos);

  // The first request, key for key (messages aside).
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  json first = bodies[0];
  const json messages = first["messages"];
  first.erase("messages");
  json expected_tools = json::array();
  for (const tools::ToolSpec& spec : tools::TOOLS)
    if (spec.need == tools::ToolNeed::None) expected_tools.push_back(spec.definition());
  // Apart from messages, the body is exactly these keys. The host offers no preview, images or
  // store, so only the unconditional tools are sent.
  EXPECT_EQ(first, json({{"model", "sonnet"},
                         {"effort", "high"},
                         {"tools", expected_tools},
                         {"maxTokens", 16000},
                         {"cacheTtl", "1h"},
                         {"webTools", true},
                         {"stream", true}}));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["role"], "system");
  const std::string sent = text_of(messages[3]);
  EXPECT_TRUE(sent.starts_with("[Quillmark] Last change: your previous change (asked: \"Make the footer say "
                               "new\") is saved in the files."))
      << sent;
  EXPECT_NE(sent.find("```diff\n"), std::string::npos);
  EXPECT_TRUE(sent.ends_with("```\n\n[The merchant's new message]\n" + std::string(kPlainRequest))) << sent;

  // The conversation goes back to the caller with the turn's messages.
  ASSERT_EQ(conversation.size(), 6u);
  EXPECT_EQ(conversation[3]["role"], "assistant");
  EXPECT_EQ(conversation[3]["tool_calls"][0]["function"]["name"], "edit_file");
  EXPECT_EQ(conversation[4]["role"], "tool");
  EXPECT_EQ(conversation[5], json({{"role", "assistant"},
                                   {"content", "  The header now stays at the top while shoppers scroll.  "},
                                   {"tool_calls", nullptr}}));

  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["steps"], 2);
  EXPECT_EQ(recs[0]["changed"], 1);
  EXPECT_EQ(recs[0]["big"], false);
  const auto notes = notes::load(repo.dir);
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(notes.notes[0].kind, "built");

  // The checks run last and get the set of files the turn changed.
  ASSERT_EQ(tools.calls().back().name, "run_after_answer");
  EXPECT_EQ(tools.calls().back().changed, (std::set<std::string>{"sections/header.liquid"}));
}

// One request and no change: turns is 1, no note is saved, and the record still counts changed as
// 0.
TEST_F(Turn, AnswerWithoutChangesLeavesNoNote) {
  host.queue_chat(Reply::assistant("Nothing needed changing: the header has no Theme Check error."));
  run_turn();
  collect();
  ASSERT_NE(done(), nullptr);
  EXPECT_EQ(done()->turns, 1u);
  EXPECT_TRUE(notes::load(repo.dir).notes.empty());
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]["changed"], 0);
  // A first message in a new chat is the merchant's text alone.
  EXPECT_EQ(host.chat_bodies()[0]["messages"][1], json({{"role", "user"}, {"content", kPlainRequest}}));
}

// Three busy failures: retries after 2,000 and then 5,000 ms, then failure on the third. The
// manual clock moves 7,000 ms in all, the retried body is identical, and a failed turn writes no
// record.
TEST_F(Turn, BusyPlatformIsRetriedTwiceThenFails) {
  for (int i = 0; i < 3; ++i) host.queue_chat(Reply::failure("Quillmark is busy right now. Try again in a minute."));
  const auto before = clock.unix_millis();
  run_turn();
  collect();
  EXPECT_EQ(events.types(), (std::vector<std::string>{"retry", "retry", "failed"}));
  EXPECT_EQ(all_events[0].get_if<TurnEvent::Retry>()->attempt, 1u);
  EXPECT_EQ(all_events[0].get_if<TurnEvent::Retry>()->delay_ms, 2000u);
  EXPECT_EQ(all_events[1].get_if<TurnEvent::Retry>()->attempt, 2u);
  EXPECT_EQ(all_events[1].get_if<TurnEvent::Retry>()->delay_ms, 5000u);
  EXPECT_EQ(all_events[2].get_if<TurnEvent::Failed>()->message, "Quillmark is busy right now. Try again in a minute.");
  EXPECT_EQ(clock.unix_millis() - before, 7000u);
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], bodies[0]);  // the same request again
  EXPECT_TRUE(records().empty());
}

// A failure other than the busy one is neither retried nor recorded.
TEST_F(Turn, OtherFailureEndsAtOnce) {
  host.queue_chat(Reply::failure("Your session has ended. Sign in again."));
  run_turn();
  EXPECT_EQ(events.types(), std::vector<std::string>{"failed"});
  EXPECT_TRUE(records().empty());
}

// The flag is set during request 1, so the busy reply ends as Stopped with no retry and 0 turns.
TEST_F(Turn, BusyWithTheFlagSetStopsWithoutRetry) {
  host.interrupt_at_request(1);
  host.queue_chat(Reply::failure("Quillmark is busy right now."));
  run_turn();
  collect();
  EXPECT_EQ(events.types(), std::vector<std::string>{"done"});
  EXPECT_EQ(done()->text, "Stopped.");
  EXPECT_EQ(done()->turns, 0u);
  EXPECT_TRUE(records().empty());
}

// A clock whose waits are interrupted by the merchant.
class InterruptingClock final : public Clock {
 public:
  explicit InterruptingClock(agent::InterruptFlag flag) : flag_(std::move(flag)) {}
  std::uint64_t unix_seconds() const override { return inner_.unix_seconds(); }
  std::uint64_t unix_millis() const override { return inner_.unix_millis(); }
  std::chrono::steady_clock::time_point steady_now() const override { return inner_.steady_now(); }
  void sleep_for(std::chrono::milliseconds d) const override {
    inner_.sleep_for(d);
    waited_ += d;
    flag_->store(true);
  }
  // All the time waited so far.
  std::chrono::milliseconds waited() const { return waited_; }

 private:
  mutable std::chrono::milliseconds waited_{0};
  ManualClock inner_;
  agent::InterruptFlag flag_;
};

// Step 1 lists files; request 2 fails busy; the retry wait sets the flag, so the turn stops before
// a third request. The failed request does not count as a turn.
TEST_F(Turn, InterruptDuringRetryWaitStopsBeforeTheNextAttempt) {
  queue_tool_steps(1);
  host.queue_chat(Reply::failure("busy"));
  InterruptingClock interrupting(host.interrupt_flag);
  inputs.clock = &interrupting;
  run_turn();
  collect();
  EXPECT_EQ(events.types(), (std::vector<std::string>{"tool_use", "tool_result", "retry", "done"}));
  EXPECT_EQ(done()->text, "Stopped.");
  EXPECT_EQ(done()->turns, 1u);           // step 2 minus 1
  EXPECT_EQ(host.chat_bodies().size(), 2u);  // the new attempt never went out
  EXPECT_TRUE(records().empty());
}

// A held request stays open until cancelled. The turn runs on its own thread. The loop (at most
// about 10 s) waits until the request has been sent, so the interrupt hits the open request rather
// than ending the turn before it goes out.
TEST_F(Turn, HeldRequestIsCancelledByTheInterrupt) {
  host.queue_chat(Reply::hold());
  std::thread turn([&] { run_turn(); });
  for (int i = 0; i < 2000 && host.chat_bodies().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  host.interrupt();
  turn.join();
  collect();
  EXPECT_EQ(host.cancelled_holds(), 1u);
  EXPECT_EQ(events.types(), std::vector<std::string>{"done"});
  EXPECT_EQ(done()->text, "Stopped.");
  EXPECT_EQ(done()->turns, 0u);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(notes::load(repo.dir).notes.empty());
}

// Stop while a Pixabay photo downloads: the local server holds the download
// for 30 s after its first bytes (an image type, so nothing refuses it); the
// merchant stops once the server has sent them, and the call ends on the stop
// (not on the download's own time limit), having placed nothing. The edit the
// same reply asked for next never runs: it is answered, not made.
TEST_F(Turn, StopWhileAPhotoDownloadsEndsTheDownload) {
  // mkdtemp fills in the XXXXXX of the template in place and creates the directory, which the
  // local server uses for its TLS files, ca.pem among them.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-turn-photo-XXXXXX").string();
  const std::filesystem::path tls = ::mkdtemp(tmpl.data());
  {
    testing::LocalServer server(tls);
    ASSERT_NE(server.port(), 0) << server.error();
    http::Options options;
    options.ca_file = (tls / "ca.pem").string();
    // connect_to sends requests for pixabay.com to the local server's port, so the photo's
    // real-looking URL reaches it, and ca_file lets the client accept its certificate.
    options.connect_to = {"pixabay.com:443:127.0.0.1:" + std::to_string(server.port())};
    const http::Client client(options);
    // The server's count of requests made with the given key. A failed request returns its error
    // in parentheses, which never equals a count.
    auto hits = [&](const std::string& key) {
      http::Request request;
      request.url = "https://pixabay.com/hits?key=" + key;
      auto answer = client.send(request);
      return answer ? answer->body : "(" + answer.error().message + ")";
    };

    // The image search answers one photo whose URL points at the server's stall path, which holds
    // the download after its first bytes.
    host.answer_json("/ai/images/search",
                     json{{"photos",
                           {{{"id", "42"},
                             {"url", "https://pixabay.com/stall?type=image/jpeg&key=photo"},
                             {"alt", "A sofa"},
                             {"width", 1200},
                             {"height", 800},
                             {"photographer", "Bo"},
                             {"profileUrl", "https://pixabay.com/users/bo/"},
                             {"source", "pixabay"}}}}});
    host.queue_chat(call("find_image", {{"query", "sofa"}}, "call_1"));
    // One reply with two calls: use_image starts the held download; edit_file comes after it in
    // the same reply.
    host.queue_chat(Reply::tool_calls({{{"id", "call_2"}, {"name", "use_image"}, {"arguments", {{"id", "42"}}}},
                                       {{"id", "call_3"},
                                        {"name", "edit_file"},
                                        {"arguments",
                                         {{"path", "sections/header.liquid"},
                                          {"old", "<header class=\"header\">"},
                                          {"new", "<header class=\"header header--sticky\">"}}}}}));
    inputs.photo_client = &client;
    std::thread turn([&] { run_turn(); });
    // Until the server holds the download (a safety bound, not a timing).
    for (int i = 0; i < 6000 && hits("photo") != "1"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(hits("photo"), "1");
    host.interrupt();
    turn.join();
  }
  std::filesystem::remove_all(tls);

  collect();
  // The stop lands during use_image, so edit_file gets no tool_use event. It is answered in the
  // conversation instead.
  ASSERT_EQ(events.types(), (std::vector<std::string>{"tool_use", "tool_result", "tool_use", "tool_result", "done"}));
  EXPECT_FALSE(all_events[3].get_if<TurnEvent::ToolResult>()->ok);
  EXPECT_EQ(done()->text, "Stopped.");
  EXPECT_EQ(done()->turns, 2u);
  ASSERT_GE(conversation.size(), 2u);
  EXPECT_EQ(conversation[conversation.size() - 2], json({{"role", "tool"},
                                                         {"tool_call_id", "call_2"},
                                                         {"content", "The merchant stopped the request before the "
                                                                     "photo was downloaded."}}));
  EXPECT_EQ(conversation.back(), json({{"role", "tool"},
                                       {"tool_call_id", "call_3"},
                                       {"content", "The merchant stopped the request before this call ran."}}));
  // Nothing from either call reached the theme: no edit, no saved photo, no snippet.
  EXPECT_EQ(agent_testing::slurp(repo.dir / "sections/header.liquid").find("header--sticky"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(repo.dir / "assets/quillmark-pixabay-42.jpg"));
  EXPECT_FALSE(std::filesystem::exists(repo.dir / "snippets/quillmark-stock-image.liquid"));
}

// Stop while the preview settles: no screenshot is taken, the preview goes
// back to the page it showed, and the call says why it has no picture.
TEST_F(Turn, StopWhileThePreviewSettlesTakesNoScreenshot) {
  // Two cases: no path takes the shot of the current page; "/cart" opens that page first and must
  // come back to "/". Each case uses a fresh host, sink and interrupting clock, whose first wait,
  // while the preview settles, sets the flag.
  for (json args : {json::object(), json{{"path", "/cart"}}}) {
    SCOPED_TRACE(args.dump());
    FakeHost fresh;
    fresh.preview_is_open = true;
    fresh.current_page = "/";
    fresh.snapshot_reply = std::string("\xff\xd8jpeg");
    fresh.queue_chat(call("view_preview", args));
    fakes::RecordingSink seen{fresh.approvals};
    InterruptingClock interrupting(fresh.interrupt_flag);
    inputs.host = &fresh;
    inputs.interrupt = fresh.interrupt_flag;
    inputs.sink = seen.sink();
    inputs.clock = &interrupting;
    // Cleared so that back() below is this case's tool answer.
    conversation.clear();
    run_turn();
    ASSERT_EQ(seen.types(), (std::vector<std::string>{"tool_use", "tool_result", "done"}));
    const auto ended = seen.events();
    EXPECT_FALSE(ended[1].get_if<TurnEvent::ToolResult>()->ok);
    EXPECT_EQ(ended[2].get_if<TurnEvent::Done>()->text, "Stopped.");
    EXPECT_TRUE(fresh.snapshot_widths().empty());
    const std::vector<std::string> opened =
        args.empty() ? std::vector<std::string>() : std::vector<std::string>{"/cart", "/"};
    EXPECT_EQ(fresh.navigated(), opened);
    EXPECT_EQ(fresh.preview_current_url(), "/");
    // The clock sets the flag after its first wait, so a total under 1.5 s shows that no further
    // waits followed the stop.
    EXPECT_LT(interrupting.waited(), std::chrono::milliseconds(1500)) << "the wait went on after the stop";
    EXPECT_EQ(conversation.back()["content"],
              "The merchant stopped the request before the screenshot was taken.");
  }
}

// The note sent when 12 of the 40 steps remain after the current one.
const std::string kTwelveLeft =
    "[Quillmark] 12 steps left in this request. Stop investigating: make the remaining changes now and summarize.";

// 39 listing steps, then a blank reply on step 40. The last step is sent with toolChoice none and
// without web tools, and ends with kLastStepNote. A blank answer there pauses the turn, is stored
// as empty content, and gets no checks.
TEST_F(Turn, LastStepRunsWithoutToolsAndAnEmptyReplyPauses) {
  queue_tool_steps(39);
  host.queue_chat(Reply::assistant("   "));
  run_turn();
  collect();
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 40u);
  // Index 27 is the 28th of 40 requests: 12 remain after it, and the request before it lacks the
  // note.
  EXPECT_EQ(text_of(bodies[27]["messages"].back()), kTwelveLeft);
  for (const json& m : bodies[26]["messages"]) EXPECT_NE(m.value("content", json()), json(kTwelveLeft));
  EXPECT_EQ(bodies[38].value("webTools", json()), true);
  EXPECT_EQ(bodies[39].value("toolChoice", json()), "none");
  EXPECT_FALSE(bodies[39].contains("webTools"));
  EXPECT_EQ(text_of(bodies[39]["messages"].back()), std::string(kLastStepNote));
  ASSERT_NE(done(), nullptr);
  EXPECT_EQ(done()->text, "Paused after 40 steps. Send “continue” to keep going.");
  EXPECT_EQ(done()->turns, 40u);
  EXPECT_EQ(conversation.back(), json({{"role", "assistant"}, {"content", ""}}));
  EXPECT_EQ(tools.call_names().back(), "list_files");  // no checks on the last step
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0]["paused"], true);
  EXPECT_EQ(records()[0]["steps"], 40);
}

// The answer on step 39 fails the checks. The failure goes into step 40, just before the last-step
// note. The fix answer on step 40 is final with no second check, because the checks ran only on
// step 39.
TEST_F(Turn, FixRoundAskedOnStep39EndsOnTheLastStep) {
  queue_tool_steps(38);
  host.queue_chat(Reply::assistant("All fixed."));
  tools.script_check("[Quillmark] Theme Check found 1 error in sections/header.liquid.");
  host.queue_chat(Reply::assistant("Fixed the remaining error."));
  run_turn();
  collect();
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 40u);
  const json& last_messages = bodies[39]["messages"];
  EXPECT_EQ(text_of(last_messages[last_messages.size() - 2]),
            "[Quillmark] Theme Check found 1 error in sections/header.liquid.");
  EXPECT_EQ(bodies[39]["toolChoice"], "none");
  EXPECT_EQ(check_steps(), std::vector<std::uint64_t>{39});
  EXPECT_EQ(done()->text, "Fixed the remaining error.");
  EXPECT_EQ(done()->turns, 40u);
  ASSERT_GE(all_events.size(), 2u);
  EXPECT_EQ(all_events[all_events.size() - 2].get_if<TurnEvent::Message>()->text, "Fixed the remaining error.");
}

// A message that arrives during request 5 is first sent in request 6. One that arrives during
// request 6 makes that answer not final, so request 7 ends with it. Only then do the checks run,
// once, on step 7.
TEST_F(Turn, MerchantMessagesComeBeforeTheNextRequestAndBeforeTheChecks) {
  host.steer_at_request(5, "Make it blue too");
  queue_tool_steps(5);
  host.steer_at_request(6, "And the footer");
  host.queue_chat(Reply::assistant("Done."));
  host.queue_chat(Reply::assistant("Done, footer too."));
  run_turn();
  collect();
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 7u);
  const std::string blue = steering_text("Make it blue too");
  EXPECT_EQ(blue,
            "[The merchant, while you were working] Make it blue too\n(Take this into account from now on: adjust "
            "or extend what you're doing. If it changes the request, follow it.)");
  // Matches only string content equal to the text, so a message whose content is a list never
  // matches.
  auto holds = [](const json& body, const std::string& text) {
    for (const json& m : body["messages"])
      if (m.value("content", json()) == text) return true;
    return false;
  };
  EXPECT_FALSE(holds(bodies[4], blue));
  EXPECT_TRUE(holds(bodies[5], blue));
  EXPECT_EQ(text_of(bodies[6]["messages"].back()), steering_text("And the footer"));
  // The answer of step 6 was not final: the checks ran once, on step 7.
  EXPECT_EQ(check_steps(), std::vector<std::uint64_t>{7});
  EXPECT_EQ(done()->text, "Done, footer too.");
  EXPECT_EQ(done()->turns, 7u);
}

// A message sent while the checks after the final answer run is read: the
// model goes back to work with it and its next answer is checked again. Once
// the turn has taken its messages for the last time, a message is refused
// (it goes as the next request).
TEST_F(Turn, AMessageSentWhileTheChecksRunSendsTheModelBackToWork) {
  host.queue_chat(Reply::assistant("Done."));
  host.queue_chat(Reply::assistant("Done, footer too."));
  std::vector<bool> accepted;
  // Steers during the checks after step 1. The turn accepts it, sends it as the last message of
  // request 2, and checks step 2's answer too.
  tools.while_checking = [&](std::uint64_t step) {
    if (step == 1) accepted.push_back(host.steer("And the footer"));
  };
  run_turn();
  collect();
  EXPECT_EQ(accepted, std::vector<bool>{true});
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(text_of(bodies[1]["messages"].back()), steering_text("And the footer"));
  EXPECT_EQ(check_steps(), (std::vector<std::uint64_t>{1, 2}));
  ASSERT_NE(done(), nullptr);
  EXPECT_EQ(done()->text, "Done, footer too.");
  EXPECT_EQ(done()->turns, 2u);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"message", "message", "done"}));
  // After the turn has returned, steering is refused and recorded as refused.
  EXPECT_FALSE(host.steer("And the header"));
  EXPECT_EQ(host.refused_steering(), std::vector<std::string>{"And the header"});
}

// The last step of a request takes the merchant's messages for the last time:
// the model reads what came before it, and what comes after is refused.
TEST_F(Turn, TheLastStepTakesTheMessagesForTheLastTime) {
  // 39 listing steps. The message arriving during request 39 is read in request 40 before the
  // last-step note. The one arriving during request 40 is refused, so none is left to come back as
  // queued.
  queue_tool_steps(39);
  host.steer_at_request(39, "Make it blue");
  host.steer_at_request(40, "And the footer");
  host.queue_chat(Reply::assistant("Made it blue."));
  run_turn();
  collect();
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 40u);
  const json& last = bodies[39]["messages"];
  EXPECT_EQ(text_of(last[last.size() - 2]), steering_text("Make it blue"));
  EXPECT_EQ(text_of(last.back()), std::string(kLastStepNote));
  EXPECT_EQ(host.refused_steering(), std::vector<std::string>{"And the footer"});
  ASSERT_NE(done(), nullptr);
  EXPECT_EQ(done()->text, "Made it blue.");
  const std::vector<std::string> types = events.types();
  EXPECT_EQ(types.back(), "done");
  EXPECT_EQ(std::count(types.begin(), types.end(), "queued"), 0);
}

// Messages the turn accepted but never read, because it stopped or failed
// first, go back to the interface as queued, with the turn's last event.
TEST_F(Turn, MessagesNeverReadComeBackAsQueued) {
  // arrange sets up one way of ending before the messages are read; last is the turn's expected
  // final event as sent.
  struct Case {
    const char* name;
    std::function<void(FakeHost&, fakes::FakeToolsAndChecks&)> arrange;
    std::string last;  // the turn's last event
  };
  const std::string stopped = R"({"type":"done","ok":true,"text":"Stopped.","durationMs":0,"turns":0})";
  const std::vector<Case> cases = {
      {"stopped while the request runs",
       [](FakeHost& h, fakes::FakeToolsAndChecks&) {
         h.steer_at_request(1, "Make it blue");
         h.steer_at_request(1, "And the footer");
         h.interrupt_at_request(1);
         h.queue_chat(Reply::hold());
       },
       stopped},
      {"failed",
       [](FakeHost& h, fakes::FakeToolsAndChecks&) {
         h.steer_at_request(1, "Make it blue");
         h.steer_at_request(1, "And the footer");
         h.queue_chat(Reply::failure("The platform refused the request."));
       },
       R"({"type":"failed","message":"The platform refused the request."})"},
      {"stopped while the checks run",
       [](FakeHost& h, fakes::FakeToolsAndChecks& t) {
         h.queue_chat(Reply::assistant("Done."));
         t.while_checking = [&h](std::uint64_t) {
           h.steer("Make it blue");
           h.steer("And the footer");
           h.interrupt();
         };
       },
       R"({"type":"done","ok":true,"text":"Stopped.","durationMs":0,"turns":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost h;
    fakes::FakeToolsAndChecks t;
    fakes::RecordingSink e{h.approvals};
    // A copy of the fixture's inputs keeps the repo and clock and swaps in this case's host,
    // tools, sink and flag.
    TurnInputs in = inputs;
    in.host = &h;
    in.tools = &t;
    in.sink = e.sink();
    in.interrupt = h.interrupt_flag;
    c.arrange(h, t);
    std::vector<json> conv;
    run(in, conv);
    const std::vector<std::string> texts = e.texts();
    ASSERT_GE(texts.size(), 2u);
    // Both accepted messages come back, in order, in one queued event just before the final event.
    EXPECT_EQ(texts[texts.size() - 2], R"({"type":"queued","texts":["Make it blue","And the footer"]})");
    EXPECT_EQ(texts.back(), c.last);
    // A message that was never read must not enter the saved conversation.
    for (const json& m : conv) EXPECT_EQ(m.dump().find("Make it blue"), std::string::npos);
    EXPECT_FALSE(h.steer("Later"));
  }
}

// `n` read_file calls in one reply, with ids "<prefix>0", "<prefix>1", ...
Reply many_reads(std::size_t n, const std::string& prefix) {
  std::vector<json> calls;
  for (std::size_t i = 0; i < n; ++i)
    calls.push_back({{"id", prefix + std::to_string(i)}, {"name", "read_file"}, {"arguments", {{"path", "layout/theme.liquid"}}}});
  return Reply::tool_calls(calls);
}

// The platform takes 1 to 400 messages per request. A reply with more calls
// than that runs a fixed number of them and says how many did not run; every
// request of the turn, and of the next turn in the same chat, stays within
// 400 messages, even with a single merchant message to cut at.
TEST_F(Turn, RepliesWithManyCallsKeepEveryRequestWithinFourHundredMessages) {
  host.queue_chat(many_reads(450, "a"));
  for (int i = 0; i < 8; ++i) host.queue_chat(many_reads(60, "b" + std::to_string(i) + "_"));
  host.queue_chat(Reply::assistant("Read everything."));
  run_turn();
  collect();
  auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 10u);
  for (const json& body : bodies) {
    EXPECT_GE(body["messages"].size(), 1u);
    EXPECT_LE(body["messages"].size(), 400u);
  }
  ASSERT_NE(done(), nullptr);
  EXPECT_EQ(done()->text, "Read everything.");

  // The stored reply holds only the calls that ran, each answered, the last
  // answer with the note, so that the note goes wherever its round goes.
  const json& second = bodies[1]["messages"];
  // The first message with tool_calls is the stored 450-call reply. System and user messages come
  // before it.
  std::size_t at = 0;
  while (at < second.size() && !second[at].contains("tool_calls")) ++at;
  ASSERT_LT(at, second.size());
  const json& kept = second[at]["tool_calls"];
  ASSERT_GT(kept.size(), 0u);
  ASSERT_LT(kept.size(), 450u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]["id"], "a" + std::to_string(i));
    EXPECT_EQ(second[at + 1 + i]["role"], "tool");
    EXPECT_EQ(second[at + 1 + i]["tool_call_id"], kept[i]["id"]);
  }
  // If k calls ran, the note reads "only the first k ran. The other 450−k didn't run". It ends the
  // last kept answer so that it is kept or dropped with its round.
  const std::string note = "[Quillmark] Your reply had 450 tool calls; only the first " + std::to_string(kept.size()) +
                           " ran. The other " + std::to_string(450 - kept.size()) +
                           " didn't run: make them in a later step if you still need them.";
  EXPECT_TRUE(text_of(second[at + kept.size()]).ends_with("\n\n" + note));
  for (std::size_t i = at + 1 + kept.size(); i < second.size(); ++i)
    EXPECT_EQ(text_of(second[i]).find("Your reply had"), std::string::npos);
  // Only the calls that ran were shown to the merchant as tool uses.
  std::size_t shown = 0;
  for (const auto& event : all_events)
    if (auto use = event.get_if<TurnEvent::ToolUse>(); use && use->id.starts_with("a")) ++shown;
  EXPECT_EQ(shown, kept.size());

  // The next request in the same chat reaches the model within the limit.
  host.queue_chat(Reply::assistant("Yes."));
  run_turn();
  bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 11u);
  EXPECT_LE(bodies.back()["messages"].size(), 400u);
  EXPECT_TRUE(text_of(bodies.back()["messages"].back()).ends_with(kPlainRequest));
  const std::vector<TurnEvent> after = events.events();
  const auto* answered = after.back().get_if<TurnEvent::Done>();
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(answered->text, "Yes.");
}

// The merchant's messages of one request can outgrow what leaving old tool
// rounds out frees: the oldest earlier exchanges of the chat go too, and
// every request still carries the merchant's request.
TEST_F(Turn, MessagesPastWhatRoundsFreeCutTheOldestExchanges) {
  // 120 earlier exchanges are 240 messages. With system and request, request 1 holds 242.
  for (int i = 0; i < 120; ++i) {
    conversation.push_back({{"role", "user"}, {"content", "Question " + std::to_string(i)}});
    conversation.push_back({{"role", "assistant"}, {"content", "Answer " + std::to_string(i)}});
  }
  // 250 messages arrive during request 1. Together with the tool rounds they push later requests
  // past 400, more than dropping old rounds frees.
  for (int i = 0; i < 250; ++i) host.steer_at_request(1, "Also this " + std::to_string(i));
  tools.script("list_files", {"sections/header.liquid", {}, true});
  host.queue_chat(call("list_files", json::object(), "l1"));
  tools.script("list_files", {"sections/header.liquid", {}, true});
  host.queue_chat(call("list_files", json::object(), "l2"));
  host.queue_chat(Reply::assistant("Done."));
  run_turn();
  collect();
  ASSERT_NE(done(), nullptr);
  EXPECT_EQ(done()->text, "Done.");
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["messages"].size(), 242u);
  for (std::size_t b = 1; b < bodies.size(); ++b) {
    SCOPED_TRACE(b);
    const json& messages = bodies[b]["messages"];
    EXPECT_LE(messages.size(), 400u);
    EXPECT_GE(messages.size(), 390u);
    // Dropping the oldest exchanges leaves a note in slot 1, followed by the oldest question still
    // kept.
    EXPECT_EQ(messages[1], json({{"role", "user"}, {"content", history::kDroppedEarlierNote}}));
    EXPECT_TRUE(text_of(messages[2]).starts_with("Question "));
    EXPECT_NE(std::find(messages.begin(), messages.end(), json({{"role", "user"}, {"content", kPlainRequest}})),
              messages.end());
    // Cutting never separates a tool call from its answer.
    EXPECT_TRUE(agent_testing::calls_paired(messages));
  }
  // The last request ends with the second listing's answer.
  EXPECT_EQ(bodies[2]["messages"].back()["tool_call_id"], "l2");
}

// A big request's plan call with an id too long for the requests and the chat
// file gets a short one, in the call and its answer alike.
TEST_F(Turn, APlanCallsLongIdIsReplacedByAShortOne) {
  // A request this broad goes through the plan prelude, so the first chat reply is the make_plan
  // call.
  inputs.message = "Redesign my whole home page in a calmer style";
  const std::string long_id(100'000, 'p');
  // The decide reply the prelude reads before the plan request.
  host.queue_decide(json{{"answers", {{"open", {{"noul", 0.1}}}}}});
  host.queue_chat(Reply::tool_calls(
      {{{"id", long_id}, {"name", "make_plan"}, {"arguments", {{"items", {{{"part", "A calmer hero"}}}}}}}}));
  tools.script("list_files", {"sections/header.liquid", {}, true});
  host.queue_chat(call("list_files", json::object(), "c1"));
  host.queue_chat(Reply::assistant("Calmer now."));
  run_turn();
  collect();
  ASSERT_NE(done(), nullptr);
  EXPECT_EQ(done()->text, "Calmer now.");

  // The next request in the same chat carries the saved conversation.
  inputs.message = kPlainRequest;
  host.queue_chat(Reply::assistant("Yes."));
  run_turn();
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 4u);
  // Bodies 1 and 2 are this turn's steps after the plan and body 3 is the next turn. All must
  // carry the plan call with a short id and keep every call paired.
  for (std::size_t b = 1; b < bodies.size(); ++b) {
    SCOPED_TRACE(b);
    const json& messages = bodies[b]["messages"];
    EXPECT_EQ(messages.dump().find(std::string(1000, 'p')), std::string::npos);
    EXPECT_TRUE(agent_testing::calls_paired(messages));
    bool planned = false;
    for (const json& m : messages)
      planned |= m.contains("tool_calls") && m["tool_calls"].is_array() &&
                 m["tool_calls"][0]["function"]["name"] == "make_plan";
    EXPECT_TRUE(planned);
  }
  EXPECT_EQ(json(conversation).dump().find(std::string(1000, 'p')), std::string::npos);
  EXPECT_TRUE(agent_testing::calls_paired(json(conversation)));
}

// A call id longer than the platform and the chat file should carry is
// replaced by a short id, unique in the request, wherever the call shows.
TEST_F(Turn, LongCallIdsAreReplacedByShortOnes) {
  // Two long ids that differ only in their last character must still get different short ids.
  const std::string long_a(100'000, 'x');
  const std::string long_b = std::string(99'999, 'x') + "y";
  Reply reply = Reply::tool_calls({{{"id", long_a}, {"name", "read_file"}, {"arguments", {{"path", "layout/theme.liquid"}}}},
                                   {{"id", "call_2"}, {"name", "read_file"}, {"arguments", {{"path", "config/settings_schema.json"}}}},
                                   {{"id", long_b}, {"name", "read_file"}, {"arguments", {{"path", "nope.liquid"}}}}});
  // The native blocks repeat long_a, and the short id must replace it there too.
  reply.step.message["native"] = json::array({{{"type", "tool_use"}, {"id", long_a}, {"name", "read_file"}, {"input", {{"path", "layout/theme.liquid"}}}}});
  host.queue_chat(reply);
  host.queue_chat(Reply::assistant("Read them."));
  run_turn();
  collect();
  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].dump().find(std::string(1000, 'x')), std::string::npos);
  const json& messages = bodies[1]["messages"];
  std::size_t at = 0;
  while (at < messages.size() && !messages[at].contains("tool_calls")) ++at;
  ASSERT_LT(at + 3, messages.size());
  const json& calls = messages[at]["tool_calls"];
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> ids;
  for (const json& c : calls) ids.push_back(c["id"].get<std::string>());
  EXPECT_LE(ids[0].size(), 64u);
  EXPECT_EQ(ids[1], "call_2");
  EXPECT_LE(ids[2].size(), 64u);
  EXPECT_NE(ids[0], ids[2]);
  EXPECT_NE(ids[0], ids[1]);
  // Renaming reaches the native block, so it keeps naming the same call.
  EXPECT_EQ(messages[at]["native"][0]["id"], ids[0]);
  std::vector<std::string> shown;
  for (const auto& event : all_events) {
    if (auto use = event.get_if<TurnEvent::ToolUse>()) shown.push_back(use->id);
    if (auto result = event.get_if<TurnEvent::ToolResult>()) shown.push_back(result->id);
  }
  // Each call shows as a use and then a result under its short id, in reply order.
  EXPECT_EQ(shown, (std::vector<std::string>{ids[0], ids[0], ids[1], ids[1], ids[2], ids[2]}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(messages[at + 1 + i]["tool_call_id"], ids[i]);
  EXPECT_EQ(json(conversation).dump().find(std::string(1000, 'x')), std::string::npos);
}

TEST_F(Turn, AttachedImageMakesTheRequestBigWithoutPlaybookOrLibrary) {
  // The same words without an image get the library's section.
  struct Case {
    bool image;
    std::vector<std::string> steps_shown;
  };
  // The same words without an image show the library section as a tool use. With an image, the
  // request is big: no library step, big limits, save_image offered, and the image sent as a data
  // URL part.
  for (const Case& c : {Case{false, {"template-testimonials"}}, Case{true, {}}}) {
    SCOPED_TRACE(c.image);
    agent_testing::ThemeRepo project;
    FakeHost h;
    fakes::FakeToolsAndChecks t;
    fakes::RecordingSink e{h.approvals};
    TurnInputs in = inputs;
    in.project_folder = project.dir;
    in.host = &h;
    in.tools = &t;
    in.sink = e.sink();
    in.interrupt = h.interrupt_flag;
    in.message = "Add a testimonials section to the home page";
    if (c.image) in.attachments.push_back({"design.png", attachments::AttachmentKind::Image, "image/png", "iVBORw0K"});
    // The prelude's request fails, and the turn goes on to its step request all the same.
    h.queue_chat(Reply::failure("no brief or plan today"));  // the prelude's request
    h.queue_chat(Reply::assistant("Done."));
    std::vector<json> conv;
    run(in, conv);
    std::vector<std::string> shown;
    for (const auto& event : e.events())
      if (auto use = event.get_if<TurnEvent::ToolUse>()) shown.push_back(use->id);
    EXPECT_EQ(shown, c.steps_shown);
    EXPECT_EQ(e.types().back(), "done");
    // Exactly one call reaches the fake tools, and it carries the limits the turn chose.
    ASSERT_EQ(t.calls().size(), 1u);
    EXPECT_EQ(t.calls()[0].limits, c.image ? planning::kBigLimits : planning::kNormalLimits);
    const json step_body = h.chat_bodies().back();
    bool save_image = false;
    for (const json& d : step_body["tools"]) save_image |= d["function"]["name"] == "save_image";
    EXPECT_EQ(save_image, c.image);
    if (c.image) {
      const json& content = conv[0]["content"];
      ASSERT_EQ(content.size(), 2u);
      EXPECT_TRUE(content[0]["text"].get<std::string>().ends_with(
          "\n\n[Attached images: design.png. To use one in the theme, save it with save_image.]"));
      EXPECT_EQ(content[1], json({{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw0K"}}}}));
    }
  }
}

TEST_F(Turn, WebSearchesShowAsToolCalls) {
  host::AiStep step;
  // Server-side web tool blocks are shown as tool use and result pairs: an error block gives a
  // failed result, and a fetch result a successful one.
  step.message = {
      {"role", "assistant"},
      {"content", "Found it."},
      {"native",
       {{{"type", "server_tool_use"}, {"id", "srv_1"}, {"name", "web_search"}, {"input", {{"query", "sticky header"}}}},
        {{"type", "web_search_tool_result"},
         {"tool_use_id", "srv_1"},
         {"content", {{"type", "web_search_tool_result_error"}, {"error_code", "unavailable"}}}},
        {{"type", "server_tool_use"},
         {"id", "srv_2"},
         {"name", "web_fetch"},
         {"input", {{"url", "https://shopify.dev/docs/" + std::string(200, 'a')}}}},
        {{"type", "web_fetch_tool_result"}, {"tool_use_id", "srv_2"}, {"content", {{"type", "web_fetch_result"}}}}}}};
  host.queue_chat(Reply::of(step));
  run_turn();
  collect();
  ASSERT_EQ(events.types(),
            (std::vector<std::string>{"tool_use", "tool_result", "tool_use", "tool_result", "message", "done"}));
  const auto* search = all_events[0].get_if<TurnEvent::ToolUse>();
  EXPECT_EQ(search->id, "srv_1");
  EXPECT_EQ(search->name, "Web search");
  EXPECT_EQ(search->summary, "sticky header");
  EXPECT_FALSE(all_events[1].get_if<TurnEvent::ToolResult>()->ok);
  const auto* fetch = all_events[2].get_if<TurnEvent::ToolUse>();
  EXPECT_EQ(fetch->name, "Read a web page");
  // The fetched URL is far longer than 120 characters, so the summary is clipped to 120
  // characters.
  EXPECT_EQ(text::char_count(fetch->summary), 120u);
  EXPECT_TRUE(all_events[3].get_if<TurnEvent::ToolResult>()->ok);
  // The native blocks are stored unchanged in the conversation.
  EXPECT_EQ(conversation.back()["native"], step.message["native"]);
}

TEST_F(Turn, ContinueGoesOnWithThePausedPlan) {
  // A saved plan with one item done and one open, which a continue message picks up.
  std::vector<planning::PlanItem> plan = {
      {"p1", "Hero banner", "image-banner", "Banner shows", "done", "ok"},
      {"p2", "Testimonials", "new section", "Three quotes show", "open", ""},
  };
  planning::plan::save(plan, repo.dir);
  // Surrounding spaces and trailing punctuation still make this read as a continue phrase.
  inputs.message = "  Continue.!  ";
  host.queue_chat(Reply::assistant("Built the testimonials."));
  run_turn();
  collect();
  EXPECT_EQ(events.types(), (std::vector<std::string>{"plan", "message", "done"}));
  const auto bodies = host.chat_bodies();
  // Going on with a saved plan runs no prelude. The single request ends with kGoingOnNote followed
  // by each item line and its status in brackets.
  ASSERT_EQ(bodies.size(), 1u);  // no prelude
  EXPECT_EQ(text_of(bodies[0]["messages"].back()),
            std::string(kGoingOnNote) + planning::plan::item_line(plan[0]) + " [done]\n" +
                planning::plan::item_line(plan[1]) + " [open]");
  // update_plan is offered after the table's tools, and the turn uses big limits.
  EXPECT_EQ(bodies[0]["tools"].back()["function"]["name"], "update_plan");
  EXPECT_EQ(tools.calls().back().limits, planning::kBigLimits);
}

TEST_F(Turn, StopWhileThemeCheckRunsEndsAtOnce) {
  // theme_check blocks until its cancel token is cancelled. wait_for_hold returns once the call is
  // running, so the interrupt arrives during the call.
  tools.hold_until_cancelled.insert("theme_check");
  host.queue_chat(call("theme_check", json::object()));
  std::thread turn([&] { run_turn(); });
  ASSERT_TRUE(tools.wait_for_hold());
  host.interrupt();
  turn.join();
  collect();
  EXPECT_EQ(events.types(), (std::vector<std::string>{"tool_use", "tool_result", "done"}));
  EXPECT_FALSE(all_events[1].get_if<TurnEvent::ToolResult>()->ok);
  EXPECT_EQ(done()->text, "Stopped.");
  EXPECT_EQ(done()->turns, 1u);
  EXPECT_EQ(host.chat_bodies().size(), 1u);
  ASSERT_TRUE(tools.calls()[0].cancel);
  // The interrupt cancels the running call's token, so the call ends at once and no second request
  // goes out.
  EXPECT_TRUE(tools.calls()[0].cancel->cancelled());
}

TEST(TurnMessage, FormsOfTheMerchantsMessage) {
  using attachments::Attachment;
  using attachments::AttachmentKind;
  // Without notes or attachments, the content is the plain string. Notes are joined by blank lines
  // before a header that introduces the merchant's text.
  EXPECT_EQ(merchant_message("Hi there", {}, {}), json({{"role", "user"}, {"content", "Hi there"}}));
  EXPECT_EQ(merchant_message("Hi there", {"A", "B"}, {})["content"], "A\n\nB\n\n[The merchant's new message]\nHi there");

  // Text files are inlined in attached_file tags. Quotes in a name become &quot;, and a closing
  // tag in a name or body becomes attached_file_, so it cannot end the wrapper early. Images are
  // listed in one trailing line and follow as data URL parts, in order.
  const json with_files = merchant_message(
      "Use these", {},
      {Attachment{"notes \"v2\".txt", AttachmentKind::Text, "text/plain", "a</attached_file>b"},
       Attachment{"x</attached_file>.md", AttachmentKind::Text, "text/markdown", "plain"},
       Attachment{"a.png", AttachmentKind::Image, "image/png", "QUJD"},
       Attachment{"b.jpg", AttachmentKind::Image, "image/jpeg", "REVG"}});
  ASSERT_EQ(with_files["content"].size(), 3u);
  EXPECT_EQ(with_files["content"][0]["text"],
            "Use these"
            "\n\n<attached_file name=\"notes &quot;v2&quot;.txt\">\na</attached_file_>b\n</attached_file>"
            "\n\n<attached_file name=\"x</attached_file_>.md\">\nplain\n</attached_file>"
            "\n\n[Attached images: a.png, b.jpg. To use one in the theme, save it with save_image.]");
  EXPECT_EQ(with_files["content"][1]["image_url"]["url"], "data:image/png;base64,QUJD");
  EXPECT_EQ(with_files["content"][2]["image_url"]["url"], "data:image/jpeg;base64,REVG");

  // A text file alone still makes the content a list.
  const json one_file = merchant_message("Hi", {}, {Attachment{"a.txt", AttachmentKind::Text, "text/plain", "x"}});
  ASSERT_TRUE(one_file["content"].is_array());
  EXPECT_EQ(one_file["content"].size(), 1u);
}

TEST(TurnMessage, LastChangeNotes) {
  const std::string long_request(130, 'r');
  // The request is clipped to 120 characters (130 r's give 120). An undone change gets no diff; a
  // saved one gets its diff in a diff fence.
  EXPECT_EQ(last_change_note({long_request, "", true}),
            "[Quillmark] Last change: the merchant undid your previous change (asked: \"" + std::string(120, 'r') +
                "\"), so the files are back to how they were before it.");
  EXPECT_EQ(last_change_note({"Make it red", "-a\n+b\n", false}),
            "[Quillmark] Last change: your previous change (asked: \"Make it red\") is saved in the files. Its diff is "
            "below, so a follow-up about it needs no re-reading: edit from this, and read a file only for something "
            "the diff doesn't show.\n```diff\n-a\n+b\n```");
}

TEST(TurnMessage, ContinuePhrases) {
  // Case, surrounding spaces and trailing periods, ellipses and exclamation marks are ignored.
  for (const char* yes : {"continue", "Continue.", " KEEP GOING! ", "go on...", "Resume", "carry on", "Finish it!",
                          "finish the rest"})
    EXPECT_TRUE(is_continue_phrase(yes)) << yes;
  // A question mark, any extra words, empty text and a lone period do not count.
  for (const char* no : {"continue?", "please continue", "go on and add a banner", "", "."})
    EXPECT_FALSE(is_continue_phrase(no)) << no;
}

TEST(TurnModel, SpecsGiveTheModelAndTheLadder) {
  catalog::Catalog cat;
  cat.helpers.auto_start = "fast-1";
  cat.helpers.auto_second = "mid-2";
  struct Case {
    const char* spec;
    std::string model;
    std::vector<std::string> rungs;
  };
  // A plain spec is the model with no ladder. "ladder:" splits on '>' and drops empty pieces.
  // "auto" uses the catalog's two helpers, and "auto:X" adds X unless it is already a rung. The
  // model is always the first rung, and the ladder starts at rung 0.
  for (const Case& c : {Case{"sonnet@high", "sonnet@high", {}},
                        Case{"ladder:a@low>>b>c@high>", "a@low", {"a@low", "b", "c@high"}},
                        Case{"auto", "fast-1", {"fast-1", "mid-2"}},
                        Case{"auto:big-3@max", "fast-1", {"fast-1", "mid-2", "big-3@max"}},
                        Case{"auto:mid-2", "fast-1", {"fast-1", "mid-2"}}}) {
    SCOPED_TRACE(c.spec);
    const ModelChoice choice = read_model_spec(c.spec, cat);
    EXPECT_EQ(choice.model, c.model);
    EXPECT_EQ(choice.ladder.rungs, c.rungs);
    EXPECT_EQ(choice.ladder.rung, 0u);
  }
}

}  // namespace
}  // namespace quillmark::turn
