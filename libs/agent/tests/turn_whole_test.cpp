// A whole turn with the real pieces around it: the application's host signed in
// to the fake platform, its event channel, approvals answered from another
// thread, the merchant's steering and interrupt, a real repository with the
// commits the send command makes around the turn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/fakes/fake_tools_and_checks.hpp"
#include "../../../tests/fakes/platform_ai.hpp"
#include "../../../tests/fakes/recording_channel.hpp"
#include "../../../tests/fakes/recording_sink.hpp"
#include "../../client/tests/support/client_support.hpp"
#include "agent/planning/plan.hpp"
#include "agent/turn/checkpoints.hpp"
#include "agent/turn/run.hpp"
#include "client/app_host.hpp"
#include "support/call_pairs.hpp"
#include "support/files.hpp"
#include "support/theme_repo.hpp"
#include "workspace/git.hpp"
#include "workspace/notes.hpp"

namespace quillmark::turn {
namespace {

using fakes::FakeAi;
using nlohmann::json;

json delta(const std::string& text) { return FakeAi::delta(text); }

// One streamed reply: the text as a delta, then the message with its tool calls.
json stream(const std::string& text, const std::vector<std::pair<std::string, json>>& calls = {},
            int pause_ms = 0) {
  return FakeAi::reply(text, calls, pause_ms);
}

std::string git(const std::filesystem::path& dir, const std::string& args) {
  std::string out;
  const std::string command = "git -C '" + dir.string() + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

std::vector<std::string> types_of(const std::vector<std::string>& posted) {
  std::vector<std::string> out;
  for (const std::string& text : posted) out.push_back(json::parse(text).at("type").get<std::string>());
  return out;
}

class WholeTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    client_test::platform().reset();
    account = client_test::make_account(std::make_shared<secrets::MemorySecrets>());
    client_test::sign_in_by_code(*account, shell);
    host::AppHostParts parts;
    parts.account = account;
    parts.channel = channel;
    parts.steering = steering;
    parts.interrupt = interrupt;
    parts.approvals = approvals;
    app_host = std::make_unique<host::AppHost>(std::move(parts));
    tools.file_mode = true;
  }

  // A turn as the send command runs it: outside changes saved first, the
  // turn's change committed after.
  void send(const std::string& message) {
    ASSERT_TRUE(checkpoints::save_outside_changes(repo.dir).ok());
    auto before = checkpoints::changed_files(repo.dir);
    ASSERT_TRUE(before.ok());
    TurnInputs in;
    in.project_id = "shop-1";
    in.project_folder = repo.dir;
    in.model_spec = "sonnet@high";
    in.message = message;
    in.permission_mode = agent::PermissionMode::AcceptEdits;
    in.host = app_host.get();
    in.tools = &tools;
    in.interrupt = interrupt;
    in.sink = [this, answer = answering.sink()](const TurnEvent& event) {
      (void)TurnEvent::send(*channel, event);
      answer(event);  // answers approvals from its own thread
    };
    written.clear();
    run(in, conversation, written);
    auto commit = checkpoints::commit_ai_change(repo.dir, message, *before, written);
    ASSERT_TRUE(commit.ok()) << commit.error();
    checkpoint = *commit;
  }

  // The prelude of a normal request: the direction is clear, then the brief.
  void script_prelude(const std::string& goal, const std::string& location, const std::string& done_when) {
    client_test::platform().script(
        {{"path", "/ai/decide"}, {"status", 200}, {"json", {{"answers", {{"open", {{"noul", 0.1}}}}}}}});
    ai.script_chat(stream("", {{"write_brief", {{"kind", "change"},
                                                {"goal", goal},
                                                {"location", location},
                                                {"doneWhen", {done_when}}}}}));
  }

  std::vector<std::string> posted() {
    std::lock_guard l(channel->mutex);
    return channel->posted;
  }

  agent_testing::ThemeRepo repo;
  std::shared_ptr<account::Account> account;
  client_test::RecordingShell shell;
  std::shared_ptr<fakes::RecordingChannel> channel = std::make_shared<fakes::RecordingChannel>();
  std::shared_ptr<agent::SteeringQueue> steering = std::make_shared<agent::SteeringQueue>();
  agent::InterruptFlag interrupt = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<agent::PendingApprovals> approvals = std::make_shared<agent::PendingApprovals>();
  fakes::RecordingSink answering{*approvals};
  std::unique_ptr<host::AppHost> app_host;
  fakes::FakeToolsAndChecks tools;
  FakeAi ai{client_test::platform()};
  std::vector<json> conversation;
  std::set<std::string> written;  // what the last turn's checkpoint may commit
  std::optional<checkpoints::Checkpoint> checkpoint;
};

TEST_F(WholeTurn, EditsApprovalsSteeringAndCommitsThenAStoppedTurn) {
  const std::string layout = agent_testing::slurp(repo.dir / "layout/theme.liquid");
  agent_testing::put(repo.dir / "templates/page.json", "{\"sections\": {}, \"order\": []}\n");  // outside change

  const std::string request = "Make the header sticky and add the reviews widget to it";
  script_prelude("A sticky header with the reviews widget", "Header", "The header stays on top");
  ai.script_chat(stream("Let me look at the header.", {{"read_file", {{"path", "sections/header.liquid"}}}}));
  ai.script_chat(stream("", {{"edit_file", {{"path", "sections/header.liquid"},
                                            {"old", "<header class=\"header\">"},
                                            {"new", "<header class=\"header header--sticky\">"}}}}));
  ai.script_chat(stream("", {{"edit_file", {{"path", "sections/header.liquid"},
                                            {"old", "</header>"},
                                            {"new", "  <script src=\"https://widgets.reviews.example/w.js\" "
                                                    "defer></script>\n</header>"}}}}));
  // The merchant writes while this reply is still streaming.
  ai.script_chat(stream("Tidying the layout.",
                        {{"edit_file", {{"path", "layout/theme.liquid"}, {"old", "{{ content_for_header }}"}, {"new", ""}}}},
                        1500));
  ai.script_chat(stream("The header is sticky and shows the reviews widget; the cart icon stays green."));

  std::thread merchant([&] {
    // Once the layout reply has begun, the merchant adds a wish.
    for (int i = 0; i < 4000; ++i) {
      bool seen = false;
      for (const std::string& text : posted()) seen |= text.find("Tidying the layout.") != std::string::npos;
      if (seen) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    steering->push("Keep the cart icon green");
  });
  send(request);
  merchant.join();

  // Events in order.
  std::vector<std::string> types = types_of(posted());
  std::vector<std::string> without_deltas;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i] == "message") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(types[i - 1], "text_delta") << "at " << i;
    }
    if (types[i] != "text_delta") without_deltas.push_back(types[i]);
  }
  EXPECT_EQ(without_deltas,
            (std::vector<std::string>{"brief", "message", "tool_use", "tool_result", "tool_use", "tool_result",
                                      "tool_use", "approval", "tool_result", "message", "tool_use", "tool_result",
                                      "message", "done"}));
  for (const std::string& text : posted()) {
    const json event = json::parse(text);
    if (event["type"] == "approval") EXPECT_NE(event["title"].get<std::string>().find("Check this first"), std::string::npos);
    if (event["type"] == "done") EXPECT_EQ(event["turns"], 5);
  }

  // Files: the header edited twice, the layout refused by the guard.
  const std::string new_header = agent_testing::slurp(repo.dir / "sections/header.liquid");
  EXPECT_NE(new_header.find("header--sticky"), std::string::npos);
  EXPECT_NE(new_header.find("widgets.reviews.example"), std::string::npos);
  EXPECT_EQ(agent_testing::slurp(repo.dir / "layout/theme.liquid"), layout);
  const json refused = conversation[conversation.size() - 3];
  ASSERT_EQ(refused["role"], "tool");
  EXPECT_NE(refused["content"].get<std::string>().find("content_for_header"), std::string::npos);

  // The model requests, key for key.
  const json chats = client_test::platform().requests("/ai/chat");
  ASSERT_EQ(chats.size(), 6u);
  for (std::size_t i = 1; i < chats.size(); ++i) {
    const json body = chats[i]["json"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"cacheTtl", "effort", "maxTokens", "messages", "model", "stream",
                                              "tools", "webTools"}));
    EXPECT_EQ(body["model"], "sonnet");
    EXPECT_EQ(body["effort"], "high");
    EXPECT_EQ(body["maxTokens"], 16000);
    EXPECT_EQ(body["cacheTtl"], "1h");
    EXPECT_EQ(body["webTools"], true);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", request}}));
  }
  EXPECT_EQ(chats[5]["json"]["messages"].back(),
            json({{"role", "user"}, {"content", steering_text("Keep the cart icon green")}}));

  // The commits.
  ASSERT_TRUE(checkpoint);
  const std::string log = git(repo.dir, "log --stat --format=%s -3");
  EXPECT_NE(log.find("Agent: Make the header sticky and add the reviews widget to it\n"), std::string::npos) << log;
  const std::string agent_files = git(repo.dir, "show --name-only --format= HEAD");
  EXPECT_EQ(agent_files, ".quillmark/notes.json\nsections/header.liquid\n");
  EXPECT_EQ(git(repo.dir, "log --format=%s -1 HEAD~1"), "Changes made outside Quillmark\n");
  EXPECT_EQ(git(repo.dir, "show --name-only --format= HEAD~1"), "templates/page.json\n");
  EXPECT_EQ(git(repo.dir, "status --porcelain"), "");
  const std::string records = agent_testing::slurp(repo.dir / ".quillmark/requests.jsonl");
  ASSERT_EQ(std::count(records.begin(), records.end(), '\n'), 1);
  const json record = json::parse(records);
  EXPECT_EQ(record["steps"], 5);
  EXPECT_EQ(record["changed"], 1);

  // A second turn, stopped while its reply is held.
  const std::size_t before = posted().size();
  ai.script_chat({{"pieces", {delta("Looking"), FakeAi::stall()}}});
  std::thread stopper([&] {
    ai.wait_until("stalled");
    interrupt->store(true);
  });
  send("Hello again");
  stopper.join();
  EXPECT_TRUE(ai.wait_until("closed"));
  const std::vector<std::string> all = posted();
  const json last = json::parse(all.back());
  EXPECT_EQ(last["type"], "done");
  EXPECT_EQ(last["text"], "Stopped.");
  EXPECT_EQ(last["turns"], 0);
  EXPECT_GT(all.size(), before);
  EXPECT_FALSE(checkpoint);  // nothing to commit
  EXPECT_EQ(agent_testing::slurp(repo.dir / ".quillmark/requests.jsonl"), records);
}


// A request that goes on with a paused plan: its first part commit is named
// after the part it builds, not the one an earlier request finished.
TEST_F(WholeTurn, AContinuedPlanNamesItsFirstCheckpointAfterTheOpenPart) {
  planning::plan::save({{"p1", "Hero banner", "new section", "a banner shows", "done", ""},
                        {"p2", "Reviews", "new section", "reviews show", "open", ""}},
                       repo.dir);
  repo.commit();
  ai.script_chat(stream("", {{"write_file", {{"path", "sections/reviews.liquid"}, {"content", "<div>Reviews</div>\n"}}}}));
  ai.script_chat(stream("", {{"update_plan", {{"id", "p2"}, {"status", "done"}}}}));
  ai.script_chat(stream("The reviews are on the home page."));
  send("continue");

  EXPECT_EQ(git(repo.dir, "log --format=%s -3"), "Agent: continue\nAgent: continue: Reviews\nstart\n");
  EXPECT_EQ(git(repo.dir, "show --name-only --format= HEAD~1"), ".quillmark/plan.json\nsections/reviews.liquid\n");
  EXPECT_EQ(git(repo.dir, "show --name-only --format= HEAD"), ".quillmark/notes.json\n");
  EXPECT_EQ(git(repo.dir, "status --porcelain --untracked-files=all"), "");
}

// A chat whose saved history is full, and a big request whose replies each
// list more calls than run, for over a hundred steps: every request the
// platform gets stays within its 400 messages with each call answered, and
// the next request of the chat still reaches the model.
TEST_F(WholeTurn, ALongRequestOfManyCallsOnAFullChatStaysWithinThePlatformsLimit) {
  for (int i = 0; i < 120; ++i) {
    conversation.push_back({{"role", "user"}, {"content", "Question " + std::to_string(i)}});
    conversation.push_back({{"role", "assistant"}, {"content", "Answer " + std::to_string(i)}});
  }
  client_test::platform().script(
      {{"path", "/ai/decide"}, {"status", 200}, {"json", {{"answers", {{"open", {{"noul", 0.1}}}}}}}});
  ai.script_chat(stream(""));  // the plan request: no plan
  constexpr std::size_t kSteps = 115;
  const std::string read = json{{"path", "layout/theme.liquid"}}.dump();
  for (std::size_t step = 0; step < kSteps; ++step) {
    json calls = json::array();
    for (int i = 0; i < 51; ++i)
      calls.push_back({{"id", "s" + std::to_string(step) + "_" + std::to_string(i)},
                       {"type", "function"},
                       {"function", {{"name", "read_file"}, {"arguments", read}}}});
    ai.script_chat({{"pieces", {FakeAi::done({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}})}}});
  }
  ai.script_chat(stream("Read it all."));
  send("Redesign my whole home page in a calmer style");
  json last = json::parse(posted().back());
  EXPECT_EQ(last["type"], "done");
  EXPECT_EQ(last["text"], "Read it all.");

  ai.script_chat(stream("Yes."));
  send("Fix this Theme Check error in the header");
  last = json::parse(posted().back());
  EXPECT_EQ(last["type"], "done");
  EXPECT_EQ(last["text"], "Yes.");

  const json chats = client_test::platform().requests("/ai/chat");
  ASSERT_EQ(chats.size(), kSteps + 3);
  for (std::size_t i = 0; i < chats.size(); ++i) {
    SCOPED_TRACE(i);
    const json& messages = chats[i]["json"]["messages"];
    EXPECT_GE(messages.size(), 1u);
    EXPECT_LE(messages.size(), 400u);
    EXPECT_TRUE(agent_testing::calls_paired(messages));
  }
  EXPECT_TRUE(chats.back()["json"]["messages"].back()["content"].get<std::string>().ends_with(
      "Fix this Theme Check error in the header"));
}

// A library section installed for a request that then stops or fails is
// removed as at a normal end; one that a page uses stays and is committed
// with the request, though the checks never count it as a changed file.
TEST_F(WholeTurn, ALibrarySectionIsRemovedWhenTheRequestStopsOrFailsAndKeptWhenUsed) {
  const std::string request = "Add a testimonials section to the home page";
  const std::filesystem::path installed = repo.dir / "sections/qm-testimonials.liquid";
  auto prelude = [&] { script_prelude("Testimonials on the home page", "Home page", "Three quotes show"); };

  // Stopped while the first step's reply is held.
  prelude();
  ai.script_chat({{"pieces", {delta("Placing"), FakeAi::stall()}}});
  bool there_while_held = false;
  std::thread stopper([&] {
    ai.wait_until("stalled");
    there_while_held = std::filesystem::exists(installed);
    interrupt->store(true);
  });
  send(request);
  stopper.join();
  EXPECT_TRUE(there_while_held);
  EXPECT_EQ(json::parse(posted().back())["text"], "Stopped.");
  EXPECT_FALSE(std::filesystem::exists(installed));
  EXPECT_FALSE(checkpoint);
  EXPECT_EQ(git(repo.dir, "status --porcelain --untracked-files=all"), "");

  // Failed: the platform answers the step with an error.
  interrupt->store(false);
  prelude();
  ai.script_chat({{"pieces", {FakeAi::line({{"type", "error"}, {"message", "Model overloaded."}})}}});
  send(request);
  EXPECT_EQ(json::parse(posted().back()), json({{"type", "failed"}, {"message", "Model overloaded."}}));
  EXPECT_FALSE(std::filesystem::exists(installed));
  EXPECT_FALSE(checkpoint);
  EXPECT_EQ(git(repo.dir, "status --porcelain --untracked-files=all"), "");

  // Used by the home page: kept, and committed with the request.
  prelude();
  ai.script_chat(stream("", {{"write_file", {{"path", "templates/page.reviews.json"},
                                             {"content", "{\"sections\": {\"t\": {\"type\": \"qm-testimonials\"}}, "
                                                         "\"order\": [\"t\"]}\n"}}}}));
  ai.script_chat(stream("Added testimonials to your home page."));
  send(request);
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(git(repo.dir, "show --name-only --format= HEAD"),
            ".quillmark/notes.json\nsections/qm-testimonials.liquid\ntemplates/page.reviews.json\n");
  EXPECT_EQ(git(repo.dir, "status --porcelain --untracked-files=all"), "");
  const json record = json::parse(agent_testing::slurp(repo.dir / ".quillmark/requests.jsonl"));
  EXPECT_EQ(record["changed"], 1) << "the section and the note are no changed files of the request";
}

// The undo of a request as the undo command runs it: outside changes saved
// first, then the revert.
Result<std::string> undo(const std::filesystem::path& project, const std::string& sha) {
  if (auto saved = checkpoints::save_outside_changes(project); !saved) return err(saved.error());
  return git::revert(project, sha).get();
}

// The notes file as the last commit holds it, read by a JSON reader of its
// own; the texts in order (a file that does not parse fails the test).
std::vector<std::string> committed_note_texts(const std::filesystem::path& project) {
  std::vector<std::string> texts;
  const std::string file = git(project, "show HEAD:.quillmark/notes.json");
  const json list = json::parse(file, nullptr, false);
  EXPECT_TRUE(list.is_array()) << file;
  if (!list.is_array()) return texts;
  for (const json& note : list) texts.push_back(note.at("text").get<std::string>());
  EXPECT_EQ(notes::load(project).notes.size(), texts.size());
  return texts;
}

// Three requests, each changing a section of its own and leaving a built note,
// the last two also remembering a note and making a plan. Each of them can be
// undone although every request rewrote the notes file after the one before;
// an undone store-notes save comes back; a later edit of the same lines still
// refuses an undo.
TEST_F(WholeTurn, EachRequestCanBeUndoneOnItsOwnThoughTheyAllWroteTheNotes) {
  client_test::platform().script(
      {{"path", "/ai/decide"}, {"status", 200}, {"times", 2}, {"json", {{"answers", {{"open", {{"noul", 0.1}}}}}}}});
  const auto edit = [](const std::string& path, const std::string& old_text, const std::string& new_text) {
    return std::pair<std::string, json>{"edit_file", {{"path", path}, {"old", old_text}, {"new", new_text}}};
  };
  // One request: a plan of one part when `part` is given, then the edit (with
  // a note to remember, when given) and the final answer. Its checkpoint's id.
  const auto request = [&](const std::string& message, const std::string& part, std::pair<std::string, json> change,
                           const std::string& note, const std::string& answer) {
    if (!part.empty())
      ai.script_chat(stream(
          "", {{"make_plan", {{"items", {{{"part", part}, {"approach", "new section"}, {"done_when", part}}}}}}}));
    std::vector<std::pair<std::string, json>> calls = {std::move(change)};
    if (!note.empty()) calls.push_back({"remember", {{"note", note}}});
    ai.script_chat(stream("", calls));
    ai.script_chat(stream(answer));
    send(message);
    EXPECT_TRUE(checkpoint) << message;
    return checkpoint ? checkpoint->sha : std::string();
  };
  const std::string footer = agent_testing::slurp(repo.dir / "sections/footer.liquid");
  const std::string header = agent_testing::slurp(repo.dir / "sections/header.liquid");

  const std::string first =
      request("Thank buyers", "", edit("sections/footer.liquid", "</footer>", "  <p>Thanks for shopping</p>\n</footer>"),
              "", "Added a thank-you line to the footer.");
  const std::string second = request(
      "Redesign the header", "A bold header",
      edit("sections/header.liquid", "<header class=\"header\">", "<header class=\"header header--bold\">"),
      "The brand colour is forest green", "Made the header bold.");
  const std::string third =
      request("Revamp the hero", "A taller hero",
              edit("sections/hero.liquid", "<section class=\"hero\">", "<section class=\"hero hero--tall\">"),
              "Headings use sentence case", "Made the hero taller.");
  ASSERT_FALSE(HasFailure());

  EXPECT_EQ(git(repo.dir, "show --name-only --format= " + first), ".quillmark/notes.json\nsections/footer.liquid\n");
  for (const auto& [sha, section] : {std::pair{second, "header"}, std::pair{third, "hero"}})
    EXPECT_EQ(git(repo.dir, "show --name-only --format= " + sha),
              std::string(".quillmark/notes.json\n.quillmark/plan.json\nsections/") + section + ".liquid\n");
  const std::string plan_now = agent_testing::slurp(repo.dir / ".quillmark/plan.json");
  EXPECT_NE(plan_now.find("A taller hero"), std::string::npos);
  const std::vector<std::string> all = {"Added a thank-you line to the footer.", "The brand colour is forest green",
                                        "Made the header bold.", "Headings use sentence case",
                                        "Made the hero taller."};
  ASSERT_EQ(committed_note_texts(repo.dir), all);

  // The oldest first: its section and its note go; everything later stays.
  auto undone = undo(repo.dir, first);
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(agent_testing::slurp(repo.dir / "sections/footer.liquid"), footer);
  EXPECT_NE(agent_testing::slurp(repo.dir / "sections/header.liquid").find("header--bold"), std::string::npos);
  EXPECT_EQ(committed_note_texts(repo.dir), std::vector<std::string>(all.begin() + 1, all.end()));
  EXPECT_EQ(git(repo.dir, "status --porcelain"), "");

  // Then the second: its note, its remembered note and its section go; the
  // later plan keeps its text.
  undone = undo(repo.dir, second);
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(agent_testing::slurp(repo.dir / "sections/header.liquid"), header);
  EXPECT_NE(agent_testing::slurp(repo.dir / "sections/hero.liquid").find("hero--tall"), std::string::npos);
  EXPECT_EQ(committed_note_texts(repo.dir), std::vector<std::string>(all.begin() + 3, all.end()));
  EXPECT_EQ(agent_testing::slurp(repo.dir / ".quillmark/plan.json"), plan_now);
  EXPECT_EQ(git(repo.dir, "status --porcelain"), "");
  EXPECT_EQ(git(repo.dir, "log --format=%s -2"),
            "Revert \"Agent: Redesign the header\"\nRevert \"Agent: Thank buyers\"\n");

  // A store-notes save: one note edited, one dropped, one added; then a
  // request that edits the hero's line again and leaves its own note.
  std::vector<notes::Note> saved = notes::load(repo.dir).notes;
  ASSERT_EQ(saved.size(), 2u);
  const std::vector<notes::Note> before_save = saved;
  saved[0].text = "Headings use title case";
  saved[0].by = "you";
  saved[1] = notes::Note{notes::new_id(), "Free shipping over 50 euros", "preference", "you", 1700000000};
  ASSERT_TRUE(notes::save(repo.dir, saved).ok());
  auto notes_commit = git::commit_all(repo.dir, "Updated store notes").get();
  ASSERT_TRUE(notes_commit.ok() && notes_commit->has_value());
  const std::string save = **notes_commit;

  request("Darken hero", "",
          edit("sections/hero.liquid", "<section class=\"hero hero--tall\">", "<section class=\"hero hero--dark\">"),
          "", "Gave the hero a dark background.");
  ASSERT_TRUE(checkpoint);
  const std::string head = git(repo.dir, "rev-parse HEAD");

  // The third request's line was edited again: refused with the sentence,
  // nothing written.
  auto refused = undo(repo.dir, third);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "This change can't be undone on its own: later changes edited the same lines.");
  EXPECT_EQ(git(repo.dir, "rev-parse HEAD"), head);
  EXPECT_EQ(git(repo.dir, "status --porcelain"), "");

  // The store-notes save is undone: its edit and its drop come back, its new
  // note goes, the later built note stays.
  undone = undo(repo.dir, save);
  ASSERT_TRUE(undone.ok()) << undone.error();
  std::vector<notes::Note> expected = before_save;
  const std::vector<notes::Note> now = notes::load(repo.dir).notes;
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[2].text, "Gave the hero a dark background.");
  expected.push_back(now[2]);
  EXPECT_EQ(now, expected);
  EXPECT_EQ(committed_note_texts(repo.dir), (std::vector<std::string>{"Headings use sentence case",
                                                                      "Made the hero taller.",
                                                                      "Gave the hero a dark background."}));
  EXPECT_NE(agent_testing::slurp(repo.dir / "sections/hero.liquid").find("hero--dark"), std::string::npos);
  EXPECT_EQ(git(repo.dir, "status --porcelain"), "");
  EXPECT_EQ(git(repo.dir, "fsck --strict --no-dangling"), "");
}

}  // namespace
}  // namespace quillmark::turn
