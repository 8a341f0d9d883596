// The doubles every engine test runs a turn against: the host, the recording
// sink that answers approvals and questions as agent_approve does, and the
// tools-and-checks double with its file mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/fakes/fake_host.hpp"
#include "../../../tests/fakes/fake_tools_and_checks.hpp"
#include "../../../tests/fakes/recording_sink.hpp"
#include "../../base/tests/support/temp_dir.hpp"
#include "agent/planning/plan.hpp"
#include "agent/tools/definitions.hpp"
#include "agent/turn/request_state.hpp"
#include "support/files.hpp"

using namespace quillmark;
using fakes::FakeHost;
using json::Json;
using agent_testing::put;
using agent_testing::slurp;
namespace stdfs = std::filesystem;

// Each chat call takes the next queued reply in order. With the queue empty, the error names the
// request's position counted from 1, including requests that had replies.
TEST(FakeHost, RepliesInOrderAndRecordsBodies) {
  FakeHost host;
  host.queue_chat(FakeHost::ChatReply::assistant("Hi"));
  host.queue_chat(FakeHost::ChatReply::failure("The AI service is busy."));
  auto first = host.chat(Json{{"messages", Json::array()}});
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->message.at("content"), "Hi");
  auto second = host.chat(Json{{"n", 2}});
  ASSERT_TRUE(second && !second->ok());
  EXPECT_EQ(second->error(), "The AI service is busy.");
  auto third = host.chat(Json{{"n", 3}});  // nothing queued: an error naming the request
  ASSERT_TRUE(third && !third->ok());
  EXPECT_EQ(third->error(), "FakeHost: no model reply queued for request 3");

  // A body is recorded for every request, answered or not, with "stream": true added to what was
  // sent.
  auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], (Json{{"n", 2}, {"stream", true}}));
}

TEST(FakeHost, HoldEndsOnlyWhenTheTurnIsInterrupted) {
  FakeHost host;
  host.queue_chat(FakeHost::ChatReply::assistant("one"));
  host.queue_chat(FakeHost::ChatReply::hold());
  // Only the second request is interrupted, so the first one completes normally.
  host.interrupt_at_request(2);
  ASSERT_TRUE(host.chat(Json::object()));
  EXPECT_FALSE(host.interrupted());
  EXPECT_EQ(host.chat(Json::object()), std::nullopt);  // interrupted while held: cancelled, no result
  EXPECT_TRUE(host.interrupted());
  EXPECT_EQ(host.cancelled_holds(), 1u);

  // Interrupted from another thread while the request is held.
  FakeHost later;
  later.queue_chat(FakeHost::ChatReply::hold());
  // The thread waits until the held request has been recorded before it interrupts, so the
  // interrupt lands during the hold and not before chat starts.
  std::thread merchant([&] {
    while (later.chat_bodies().empty()) std::this_thread::yield();
    later.interrupt();
  });
  EXPECT_EQ(later.chat(Json::object(), std::chrono::milliseconds(5)), std::nullopt);
  merchant.join();
  // The hold ended by the other thread counts as cancelled, just as one ended by
  // interrupt_at_request.
  EXPECT_EQ(later.cancelled_holds(), 1u);
}

TEST(FakeHost, SteeringDecisionsAndPlatformRequests) {
  FakeHost host;
  // steer is returned at once; steer_at_request(1) is only returned after the first chat, and
  // take_steering empties the list each time.
  host.steer("now");
  host.steer_at_request(1, "with the first request");
  EXPECT_EQ(host.take_steering(), std::vector<std::string>{"now"});
  host.queue_chat(FakeHost::ChatReply::assistant("x"));
  (void)host.chat(Json::object());
  EXPECT_EQ(host.take_steering(), std::vector<std::string>{"with the first request"});
  EXPECT_TRUE(host.take_steering().empty());

  // One queued decision answers the first call. The second finds none and fails, and both calls
  // are recorded.
  host.queue_decide(Json{{"ask", false}});
  EXPECT_EQ(host.decide(Json("s"), Json("q")).value(), (Json{{"ask", false}}));
  EXPECT_FALSE(host.decide(Json("s"), Json("q")).ok());
  EXPECT_EQ(host.decide_calls().size(), 2u);

  // Answers are keyed by path; a path with no answer fails. Both sends are recorded in order as
  // path and body.
  host.answer_json("/ai/docs", Json{{"results", Json::array()}});
  EXPECT_EQ(host.send_json("/ai/docs", Json{{"query", "x"}}).value(), (Json{{"results", Json::array()}}));
  EXPECT_FALSE(host.send_json("/ai/images/search", Json::object()).ok());
  EXPECT_EQ(host.sent_json().size(), 2u);
  EXPECT_EQ(host.sent_json()[0], (Json{{"path", "/ai/docs"}, {"body", {{"query", "x"}}}}));

  // store_domain is empty until store is set.
  EXPECT_EQ(host.store_domain(), std::nullopt);
  host.store = "shop.myshopify.com";
  EXPECT_EQ(host.store_domain(), "shop.myshopify.com");
}

// An approval and a question wait on channels in PendingApprovals, as the turn
// makes them; the sink answers from its own thread.
TEST(RecordingSink, AnswersApprovalsAndQuestionsLikeAgentApprove) {
  FakeHost host;
  // The sink shares host.approvals, the same table the test fills, so it can find each channel by
  // request id.
  fakes::RecordingSink events(host.approvals);
  // Queued decisions are used first. Once the queue is empty, an approval gets allow and a
  // question gets default_answer.
  events.queue_approval(agent::ApprovalDecision::deny());
  events.default_answer = agent::ApprovalDecision::with_answer("Bold");
  turn::EventSink sink = events.sink();

  auto [approve_tx, approve_rx] = agent::approval_channel();
  // The channel has to be in the table before the event is sent, or the sink finds nothing to
  // answer.
  host.approvals.insert("ai-1", std::move(approve_tx));
  sink(turn::TurnEvent::Approval{"ai-1", "Edit", "Change the header", "sections/header.liquid", "a", "b"});
  EXPECT_EQ(approve_rx.wait(), agent::ApprovalDecision::deny());

  auto [second_tx, second_rx] = agent::approval_channel();
  host.approvals.insert("ai-2", std::move(second_tx));
  sink(turn::TurnEvent::Approval{"ai-2", "Edit", "t", "p", "", ""});
  EXPECT_EQ(second_rx.wait(), agent::ApprovalDecision::allow());  // the default

  auto [ask_tx, ask_rx] = agent::approval_channel();
  host.approvals.insert("ai-3", std::move(ask_tx));
  sink(turn::TurnEvent::Question{"ai-3", "Which style?", {{"Bold", "Big type"}, {"Calm", "Soft colors"}}});
  EXPECT_EQ(ask_rx.wait(), agent::ApprovalDecision::with_answer("Bold"));

  // An approval whose entry is already gone is refused as agent_approve refuses it.
  sink(turn::TurnEvent::Approval{"ai-9", "Edit", "t", "p", "", ""});
  // Every answer is recorded, the refusal included. Each answered entry is removed from the table,
  // so none remain.
  auto answered = events.answered();
  ASSERT_EQ(answered.size(), 4u);
  EXPECT_EQ(answered[3].error(), "This request was already answered.");
  EXPECT_EQ(host.approvals.size(), 0u);
  EXPECT_EQ(events.types(), (std::vector<std::string>{"approval", "approval", "question", "approval"}));
  // A question is serialised with its requestId and its options as label and description objects.
  EXPECT_EQ(events.texts()[2],
            R"({"type":"question","requestId":"ai-3","question":"Which style?","options":)"
            R"([{"label":"Bold","description":"Big type"},{"label":"Calm","description":"Soft colors"}]})");
}

TEST(RecordingSink, LeavesAQuestionWaitingWhenNothingIsQueued) {
  FakeHost host;
  fakes::RecordingSink events(host.approvals);
  auto [tx, rx] = agent::approval_channel();
  host.approvals.insert("ai-1", std::move(tx));
  // No queued decision and no default_answer, so the question is left pending and its entry stays.
  events.sink()(turn::TurnEvent::Question{"ai-1", "Where?", {}});
  EXPECT_TRUE(events.answered().empty());
  EXPECT_EQ(host.approvals.size(), 1u);
  host.approvals.clear();  // as agent_interrupt does
  // Once the table is cleared, wait on the receiver returns empty rather than blocking.
  EXPECT_EQ(rx.wait(), std::nullopt);
}

TEST(FakeToolsAndChecks, ScriptedAnswersRecordedCallsAndTheRealDefinitions) {
  fakes::FakeToolsAndChecks tools;
  // Definitions come from the real tool definitions. A name without one, such as make_plan, or a
  // name placed in hidden, gives nullopt.
  EXPECT_EQ(tools.definition("read_file"), tools::definition_of("read_file"));
  EXPECT_EQ(tools.update_plan_definition(), planning::plan::update_plan_definition());
  EXPECT_EQ(tools.definition("make_plan"), std::nullopt);
  tools.hidden.insert("view_preview");
  EXPECT_EQ(tools.definition("view_preview"), std::nullopt);

  tools.script("theme_check", {"Theme Check: 0 errors, 0 warnings, 0 suggestions.\n", {}, true});
  // The token wraps a shared flag, so the test can set it after the call was recorded.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  CancelToken cancel(flag);
  auto out = tools.execute("/p", "theme_check", Json::object(), cancel);
  EXPECT_EQ(out, (tools::ToolOutput{"Theme Check: 0 errors, 0 warnings, 0 suggestions.\n", {}, true}));
  // A tool with no script gets a failed output that names it.
  auto unscripted = tools.execute("/p", "search", Json{{"query", "x"}}, cancel);
  EXPECT_FALSE(unscripted.ok);
  EXPECT_EQ(unscripted.text, "FakeToolsAndChecks: nothing scripted for “search”");

  // A scripted check is returned once: the next call after it returns nullopt.
  tools.script_check("[Quillmark] Fix these.");
  agent::RequestState state;
  EXPECT_EQ(tools.run_after_answer(state, 4), "[Quillmark] Fix these.");
  EXPECT_EQ(tools.run_after_answer(state, 5), std::nullopt);

  // calls holds execute and run_after_answer calls in order, each with its token and step.
  auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(tools.call_names(),
            (std::vector<std::string>{"theme_check", "search", "run_after_answer", "run_after_answer"}));
  ASSERT_TRUE(calls[0].cancel);
  flag->store(true);  // the recorded token is the turn's: setting the flag cancels it
  EXPECT_TRUE(calls[0].cancel->cancelled());
  EXPECT_EQ(calls[3].step, 5u);
}

TEST(FakeToolsAndChecksFiles, ReadWriteEditDeleteInTheProject) {
  quillmark::testing::TempDir dir;
  fakes::FakeToolsAndChecks tools;
  // file_mode makes execute act on real files under the given project path, with the same answer
  // texts as the real tools.
  tools.file_mode = true;
  CancelToken cancel;
  auto run = [&](const char* name, Json args) { return tools.execute(dir.path, name, args, cancel); };

  auto created = run("write_file", {{"path", "sections/a.liquid"}, {"content", "one two two"}});
  EXPECT_EQ(created, (tools::ToolOutput{"Created sections/a.liquid.", {}, true}));
  EXPECT_EQ(slurp(dir.path / "sections/a.liquid"), "one two two");
  EXPECT_EQ(run("read_file", {{"path", "sections/a.liquid"}}).text, "one two two");

  auto twice = run("edit_file", {{"path", "sections/a.liquid"}, {"old", "two"}, {"new", "2"}});
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.text, "The text appears 2 times in sections/a.liquid. Include more surrounding lines, or set replace_all.");
  auto edited = run("edit_file", {{"path", "sections/a.liquid"}, {"old", "two"}, {"new", "2"}, {"replace_all", true}});
  EXPECT_EQ(edited.text, "Edited sections/a.liquid (2 replacements).");
  EXPECT_EQ(slurp(dir.path / "sections/a.liquid"), "one 2 2");
  EXPECT_EQ(run("write_file", {{"path", "sections/a.liquid"}, {"content", "x"}}).text, "Replaced sections/a.liquid.");

  EXPECT_EQ(run("delete_file", {{"path", "sections/a.liquid"}}).text, "Deleted sections/a.liquid.");
  EXPECT_FALSE(stdfs::exists(dir.path / "sections/a.liquid"));
  EXPECT_EQ(run("delete_file", {{"path", "sections/a.liquid"}}).text, "sections/a.liquid doesn't exist");
  // The write stops at the missing argument, before touching the file.
  EXPECT_EQ(run("write_file", {{"path", "sections/b.liquid"}}).text, "missing “content”");
}

TEST(FakeToolsAndChecksFiles, RefusesWhatTheGuardRefusesAndPathsLeavingTheProject) {
  quillmark::testing::TempDir dir;
  const std::string layout = "<head>{{ content_for_header }}</head><body>{{ content_for_layout }}</body>";
  put(dir.path / "project/layout/theme.liquid", layout);
  put(dir.path / "outside/secret.liquid", "kept");
  // The project's snippets folder is a link to a folder outside the project.
  stdfs::create_directory_symlink(dir.path / "outside", dir.path / "project/snippets");
  fakes::FakeToolsAndChecks tools;
  tools.file_mode = true;
  CancelToken cancel;
  auto run = [&](const char* name, Json args) { return tools.execute(dir.path / "project", name, args, cancel); };

  auto dropped = run("write_file", {{"path", "layout/theme.liquid"}, {"content", "<head></head>"}});
  EXPECT_FALSE(dropped.ok);
  // The refusal equals guard::check_edit's message for the same old and new content.
  EXPECT_EQ(dropped.text, *guard::check_edit("layout/theme.liquid", layout, "<head></head>"));
  // The edit gives the same refusal text as the write above.
  auto edit = run("edit_file", {{"path", "layout/theme.liquid"}, {"old", "{{ content_for_header }}"}, {"new", ""}});
  EXPECT_FALSE(edit.ok);
  EXPECT_EQ(edit.text, dropped.text);
  EXPECT_EQ(slurp(dir.path / "project/layout/theme.liquid"), layout);

  // Every tool is refused the same way through the linked folder; content is only read by
  // write_file.
  for (const char* name : {"read_file", "write_file", "delete_file"}) {
    auto out = run(name, {{"path", "snippets/secret.liquid"}, {"content", "changed"}});
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.text, "path leaves the project folder: snippets/secret.liquid") << name;
  }
  // A relative escape with ".." is refused too, and the outside file keeps its content.
  EXPECT_FALSE(run("read_file", {{"path", "../outside/secret.liquid"}}).ok);
  EXPECT_EQ(slurp(dir.path / "outside/secret.liquid"), "kept");

  // A file that is a link to a place outside that does not exist yet.
  stdfs::create_directories(dir.path / "project/sections");
  // The link points at a file that does not exist yet, so writing through it would create a file
  // outside the project.
  stdfs::create_symlink(dir.path / "outside/new.liquid", dir.path / "project/sections/new.liquid");
  auto planted = run("write_file", {{"path", "sections/new.liquid"}, {"content", "x"}});
  EXPECT_FALSE(planted.ok);
  EXPECT_EQ(planted.text, "path leaves the project folder: sections/new.liquid");
  EXPECT_FALSE(stdfs::exists(dir.path / "outside/new.liquid"));
}

TEST(FakeToolsAndChecksFiles, UpdatePlanClosesTheItemSavesAndEmits) {
  quillmark::testing::TempDir dir;
  fakes::FakeToolsAndChecks tools;
  tools.file_mode = true;
  std::optional<std::vector<planning::PlanItem>> plan = std::vector<planning::PlanItem>{
      {"p1", "Hero", "", "A big photo", "open", ""}, {"p2", "Reviews", "", "Stars", "open", ""}};
  std::set<std::string> nudges;
  std::vector<turn::TurnEvent> sent;
  turn::EventSink emit = [&](const turn::TurnEvent& e) { sent.push_back(e); };

  // The note is trimmed. The answer is progress_text of the updated plan, one plan_item event is
  // sent, and the plan is saved, so load returns the same plan.
  auto out = tools.apply_update(dir.path, Json{{"id", "p1"}, {"status", "done"}, {"note", " Added it "}}, plan, nudges,
                                false, emit);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, planning::plan::progress_text(*plan));
  EXPECT_EQ((*plan)[0].status, "done");
  EXPECT_EQ((*plan)[0].note, "Added it");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to_text(), R"({"type":"plan_item","id":"p1","status":"done","note":"Added it"})");
  EXPECT_EQ(planning::plan::load(dir.path), plan);

  // An unknown id is refused with the range of known ids.
  EXPECT_EQ(tools.apply_update(dir.path, Json{{"id", "p9"}, {"status", "done"}, {"note", ""}}, plan, nudges, false, emit)
                .text,
            "There's no plan item \"p9\". Items: p1 to p2.");
  std::optional<std::vector<planning::PlanItem>> none;
  EXPECT_EQ(tools.apply_update(dir.path, Json{{"id", "p1"}, {"status", "done"}}, none, nudges, false, emit).text,
            "There's no plan for this request.");
  // Neither refusal sent an event.
  EXPECT_EQ(sent.size(), 1u);
}
