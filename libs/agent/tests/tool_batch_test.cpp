/*
 * Tests run_batch, which takes the tool calls of one model reply and a step number and runs them
 * against a RequestState. For each call it appends a tool message to the conversation, in reply
 * order, and sends events to the sink. It also updates the request's counters, changed files,
 * glance capture, plan part and follow-up user messages. The ToolBatch fixture wires a FakeHost,
 * FakeToolsAndChecks, RecordingSink and ManualClock into one state over GitTest's repository. That
 * state carries over between run_batch calls within a test, so later batches see what earlier ones
 * counted. The climb_ladder tests then show how those counters move a request to a stronger model.
 */
#include "agent/turn/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "../../../tests/fakes/fake_host.hpp"
#include "../../../tests/fakes/fake_tools_and_checks.hpp"
#include "../../../tests/fakes/recording_sink.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "../../workspace/tests/git_fixture.hpp"
#include "agent/checks/theme_tools_and_checks.hpp"
#include "agent/tools/stock_and_docs.hpp"
#include "agent/turn/checkpoints.hpp"
#include "agent/turn/finish_request.hpp"
#include "base/ids.hpp"
#include "agent/turn/request_state.hpp"
#include "support/files.hpp"

namespace quillmark::turn {
namespace {

using json = nlohmann::json;
using git::testing::git_line;
using git::testing::git_out;

// One tool call as a model reply lists it; `arguments` is sent as given
// (a JSON text, or any other value).
json call(const std::string& id, const std::string& name, const json& arguments) {
  // Arguments are placed as given rather than dumped, so tests can send a JSON array, broken text
  // or null the way a faulty reply might.
  return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}
json call_with(const std::string& id, const std::string& name, const json& args) {
  // Dumping the object yields the JSON text that well-formed replies carry.
  return call(id, name, args.dump());
}

// The ToolOutput fields run text, changed paths, ok, as the brace forms in the tests below use
// them.
tools::ToolOutput ok_output(std::string text = "done") { return {std::move(text), {}, true}; }

class ToolBatch : public git::testing::GitTest {
 protected:
  void SetUp() override {
    GitTest::SetUp();
    state.project_id = "shop-a";
    state.project_folder = repo;
    state.host = &host;
    state.tools = &tools;
    state.clock = &clock;
    state.sink = events.sink();
    state.permission_mode = agent::PermissionMode::Auto;
    tools.file_mode = true;
  }

  // The tool messages and other messages appended, as (role, content) texts.
  std::vector<std::string> tool_texts() const {
    std::vector<std::string> out;
    for (const json& m : state.conversation)
      if (m["role"] == "tool") out.push_back(m["content"].get<std::string>());
    return out;
  }
  // Content that is not a string, such as the picture message's list of parts, is dumped, so
  // picture messages count among the user texts.
  std::vector<std::string> user_texts() const {
    std::vector<std::string> out;
    for (const json& m : state.conversation)
      if (m["role"] == "user") out.push_back(m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump());
    return out;
  }

  // host is declared before events because events is built from host.approvals, and members are
  // initialised in declaration order.
  fakes::FakeHost host;
  fakes::FakeToolsAndChecks tools;
  fakes::RecordingSink events{host.approvals};
  ManualClock clock;
  agent::RequestState state;
};

TEST_F(ToolBatch, EventsAndToolMessagesInReplyOrder) {
  tools.script("theme_check", ok_output("Theme Check: 0 errors, 0 warnings, 0 suggestions.\n"));
  tools.script("update_plan", tools::ToolOutput::failed("There's no plan for this request."));
  run_batch(state,
            {call_with("c1", "theme_check", json::object()), call("c2", "update_plan", R"({"id":"p1"})"),
             call("c3", "read_file", "[1]"), call("c4", "read_file", "{not json"), call("c5", "theme_check", nullptr)},
            1);
  // The expected event list means update_plan shows only a result and the two malformed calls show
  // no events at all. Both theme_check calls show a use and a result.
  EXPECT_EQ(events.types(),
            (std::vector<std::string>{"tool_use", "tool_result", "tool_result", "tool_use", "tool_result"}));
  const std::vector<TurnEvent> seen = events.events();
  const auto* use = seen[0].get_if<TurnEvent::ToolUse>();
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->id, "c1");
  EXPECT_EQ(use->name, "Theme Check");
  const auto* plan_result = seen[2].get_if<TurnEvent::ToolResult>();
  ASSERT_NE(plan_result, nullptr);
  EXPECT_EQ(plan_result->id, "c2");
  EXPECT_FALSE(plan_result->ok);
  // Every call, even a malformed one, still gets its own tool message, so the five messages line
  // up with the five calls.
  ASSERT_EQ(state.conversation.size(), 5u);
  EXPECT_EQ(state.conversation[2], (json{{"role", "tool"}, {"tool_call_id", "c3"}, {"content", "Arguments must be a JSON object."}}));
  EXPECT_EQ(state.conversation[3]["content"], "Arguments must be a JSON object.");
  EXPECT_EQ(tools.calls().size(), 3u) << "skipped calls never run";
  EXPECT_EQ(tools.calls()[2].args, json::object()) << "null arguments are an empty object";
  // The counter reads 2 because the malformed calls add nothing. It goes 0 after c1, 1 after the
  // failed plan and 2 after c5.
  EXPECT_EQ(state.consecutive_failures, 2u) << "the unscripted theme_check failed after the plan";
  EXPECT_EQ(state.look_arounds, 0u);
}

TEST_F(ToolBatch, ChangedPathIsTheOneTheRuleResolved) {
  std::filesystem::create_directories(repo / "sections");
  // The path is resolved by the rule first, so " ./sections/x.liquid" is stored as
  // "sections/x.liquid". The escaping w2 writes nothing anywhere.
  run_batch(state,
            {call_with("w1", "write_file", {{"path", " ./sections/x.liquid"}, {"content", "<p>x</p>"}}),
             call_with("w2", "write_file", {{"path", "../outside.liquid"}, {"content", "x"}}),
             call_with("r1", "read_file", {{"path", "sections/x.liquid"}})},
            1);
  EXPECT_EQ(agent_testing::slurp(repo / "sections/x.liquid"), "<p>x</p>");
  EXPECT_EQ(state.changed_files, (std::set<std::string>{"sections/x.liquid"}));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "outside.liquid"));
  // The write does not count as a look-around. Only the read after the change brings the count to
  // 1.
  EXPECT_EQ(state.look_arounds, 1u);

  // Paths the call reports are recorded too, and a change resets the look-arounds.
  tools.script("add_section", {"Added", {"templates/index.json", "sections/qm-hero.liquid"}, true});
  // The paths a tool reports in its output are merged into the set, and the set keeps them sorted.
  run_batch(state, {call_with("a1", "add_section", {{"type", "hero"}})}, 2);
  EXPECT_EQ(state.changed_files,
            (std::set<std::string>{"sections/qm-hero.liquid", "sections/x.liquid", "templates/index.json"}));
  EXPECT_EQ(state.look_arounds, 0u);
}

TEST_F(ToolBatch, NinthPhotoSearchIsRefusedAndNotSent) {
  host.answer_json("/ai/images/search", json{{"photos", json::array()}});
  std::vector<json> calls;
  for (int i = 0; i < 9; ++i) calls.push_back(call_with("f" + std::to_string(i), "find_image", {{"query", "sofa " + std::to_string(i)}}));
  // Eight searches reach the host. The ninth is answered with a refusal instead, and the
  // photo_searches count stays at 8.
  run_batch(state, calls, 1);
  EXPECT_EQ(host.sent_json().size(), 8u);
  EXPECT_EQ(tool_texts().back(),
            "[Quillmark] That's 8 photo searches in this request. Use the photos already found (each search returned "
            "several), or leave the remaining image settings for the merchant and say so.");
  EXPECT_EQ(state.photo_searches, 8u);
  // The eight searches with empty results are not failures, so only the refusal counts.
  EXPECT_EQ(state.consecutive_failures, 1u);
}

TEST_F(ToolBatch, ThirdIdenticalFailureIsRefusedWithoutCountingItself) {
  const json missing = call_with("r", "read_file", {{"path", "sections/missing.liquid"}});
  // The two identical calls run and fail, the third is refused without running, and the call with
  // a different path runs.
  run_batch(state, {missing, missing, missing, call_with("r4", "read_file", {{"path", "sections/other.liquid"}})}, 1);
  EXPECT_EQ(tools.calls().size(), 3u) << "the third identical call never ran; the different one did";
  EXPECT_EQ(tool_texts()[2], "[Quillmark] This exact call failed twice. Change what you ask for, or do something else.");
  // The signature is the tool name, a space and the compact JSON of its arguments. The refusal
  // leaves its count at 2.
  EXPECT_EQ(state.signature_failures.at(R"(read_file {"path":"sections/missing.liquid"})"), 2u);
  EXPECT_EQ(state.consecutive_failures, 4u) << "a refusal counts as a failed call";
  // All four calls, refusals included, count as consecutive failures and as look-arounds.
  EXPECT_EQ(state.look_arounds, 4u);
}

TEST_F(ToolBatch, FailedServiceRefusesTheToolForTheRestOfTheTurn) {
  fakes::FakeCli cli(tmp_ / "cli");
  cli.write_program(tmp_ / "bin" / "shopify");
  // The fake CLI is written as a program named shopify in tmp_/bin, and cli_search points the tool
  // there.
  state.cli_search = (tmp_ / "bin").string();
  state.store_domain = "shop.myshopify.com";
  const json query = call_with("q", "read_store_data", {{"query", "{ shop { name } }"}});

  // An ok result with the same words is no failure.
  cli.answer("store execute", {{"stdout", R"({"data":{"note":"This ISN'T AVAILABLE"}})"}});
  // The phrase appears only inside a successful result, so both calls run and no service is
  // marked.
  run_batch(state, {query, query}, 1);
  EXPECT_EQ(cli.calls().size(), 2u);
  EXPECT_TRUE(state.failed_services.empty());

  cli.answer("store execute", {{"stderr", R"({"error":{"message":"The Admin API ISN'T AVAILABLE right now"}})"}});
  // The error on stderr marks read_store_data as failed. The q2 call with a different query is
  // then refused without reaching the CLI, which leaves three CLI calls in total.
  run_batch(state, {query, call_with("q2", "read_store_data", {{"query", "{ products(first: 1) { nodes { id } } }"}})}, 2);
  EXPECT_EQ(cli.calls().size(), 3u);
  EXPECT_EQ(tool_texts().back(),
            "[Quillmark] read_store_data isn't available for the rest of this request (its service failed). Don't call "
            "it again: continue without it, and say in your summary what's left for the merchant.");

  // The same for the platform's searches; a "[Quillmark]" text never marks a service.
  host.answer_json("/ai/docs", err(std::string("Too many requests. Try again in a minute.")));
  // A failed host answer marks search_docs, so only the first of the two searches is sent.
  run_batch(state, {call_with("d1", "search_docs", {{"query", "image_url"}}), call_with("d2", "search_docs", {{"query", "x y"}})}, 3);
  EXPECT_EQ(host.sent_json().size(), 1u);
  EXPECT_EQ(state.failed_services, (std::set<std::string>{"read_store_data", "search_docs"}));

  // A "[Quillmark]" text never counts against its call: at the reading limit
  // the same search is refused by the limit each time, never as failed twice.
  state.failed_services.clear();
  // Setting the counter to the limit makes every following read-type call refused by the limit.
  // The default limits' reading_limit is 35, as the expected text shows.
  state.look_arounds = state.limits.reading_limit;
  const json docs = call_with("d", "search_docs", {{"query", "image_url filter"}});
  run_batch(state, {docs, docs, docs}, 4);
  EXPECT_TRUE(tool_texts().back().starts_with("[Quillmark] Reading limit reached: 35 look-arounds"));
  // Refusals by the limit add no signature failure, so the three identical searches never trigger
  // the "failed twice" refusal.
  EXPECT_EQ(state.signature_failures.count(R"(search_docs {"query":"image_url filter"})"), 0u);
  EXPECT_EQ(host.sent_json().size(), 1u);
}

TEST_F(ToolBatch, GlanceCaptureBeforeTheFirstChangeOnlyUnderItsConditions) {
  struct Case {
    bool brief, big, open;
    bool taken;
  };
  // A capture is taken only when a brief exists, the normal limits apply and the preview is open.
  // Each case switches off one of these conditions.
  const Case cases[] = {{true, false, true, true}, {false, false, true, false}, {true, true, true, false},
                        {true, false, false, false}};
  for (const auto& c : cases) {
    fakes::FakeHost fresh;
    fresh.preview_is_open = c.open;
    fresh.fingerprint_reply = json{{"scrollY", 420.5}, {"sections", json::array()}};
    fresh.section_shot_reply = std::string("shot");
    state.host = &fresh;
    // The capture and the changed files are reset so each case starts before its first change. A
    // fresh host per case keeps the shot counts apart.
    state.before_capture.reset();
    state.changed_files.clear();
    state.brief = c.brief ? std::optional<Brief>(Brief{"Bigger logo", "", {}, {}}) : std::nullopt;
    state.limits = c.big ? planning::kBigLimits : planning::kNormalLimits;
    tools.script("edit_file", ok_output());
    tools.script("edit_file", ok_output());
    run_batch(state,
              {call_with("r", "read_file", {{"path", "sections/a.liquid"}}),
               call_with("e1", "edit_file", {{"path", "sections/a.liquid"}, {"old", "a"}, {"new", "b"}}),
               call_with("e2", "edit_file", {{"path", "sections/b.liquid"}, {"old", "a"}, {"new", "b"}})},
              1);
    EXPECT_EQ(state.before_capture.has_value(), c.taken);
    EXPECT_EQ(fresh.shot_targets().size(), c.taken ? 1u : 0u) << "once, before the first change";
    if (c.taken) {
      // The shot is aimed at the scrollY the fingerprint reported (420.5).
      EXPECT_EQ(fresh.shot_targets()[0], preview::ShotTarget(420.5));
      EXPECT_EQ(state.before_capture->shot, "shot");
      EXPECT_EQ(state.before_capture->fingerprint["scrollY"], 420.5);
    }
  }
}

// A capture that fails is absent, and is not tried again at the later change
// calls of the request (here each edit fails, so nothing has changed yet).
TEST_F(ToolBatch, AFailedGlanceCaptureIsAbsentAndTriedOnce) {
  struct Case {
    const char* name;
    std::optional<json> fingerprint;
    std::optional<std::string> shot;
    std::size_t shots;
  };
  const Case cases[] = {
      {"the fingerprint fails", std::nullopt, std::string("shot"), 0},
      {"the section shot fails", json{{"scrollY", 0}, {"sections", json::array()}}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    fakes::FakeHost fresh;
    fresh.preview_is_open = true;
    // A nullopt reply makes that step of the capture fail. When the fingerprint fails no shot is
    // asked for, so the expected shots are 0 and then 1.
    fresh.fingerprint_reply = c.fingerprint;
    fresh.section_shot_reply = c.shot;
    // Each case gets its own RequestState, so an attempt made in one case cannot suppress the
    // attempt in the next.
    agent::RequestState request;
    request.project_id = "shop-a";
    request.project_folder = repo;
    request.host = &fresh;
    request.tools = &tools;
    request.clock = &clock;
    request.permission_mode = agent::PermissionMode::Auto;
    request.brief = Brief{"Bigger logo", "", {}, {}};
    request.limits = planning::kNormalLimits;
    // Three failing edits are scripted, one for each edit call across the two batches. Identical
    // failed calls run up to twice, so both e calls run.
    for (int i = 0; i < 3; ++i) tools.script("edit_file", {"Couldn't find that text.", {}, false});
    const json edit = call_with("e", "edit_file", {{"path", "sections/a.liquid"}, {"old", "a"}, {"new", "b"}});
    run_batch(request, {edit, edit}, 1);
    run_batch(request, {call_with("e3", "edit_file", {{"path", "sections/b.liquid"}, {"old", "x"}, {"new", "y"}})}, 2);
    EXPECT_TRUE(request.changed_files.empty()) << c.name;
    EXPECT_FALSE(request.before_capture.has_value()) << c.name;
    // The fingerprint is asked for exactly once, at the first edit call. Later edit calls do not
    // retry it even though nothing has changed yet.
    EXPECT_EQ(fresh.fingerprint_waits(), std::vector<bool>{false}) << c.name;
    EXPECT_EQ(fresh.shot_targets().size(), c.shots) << c.name;
  }
}

TEST_F(ToolBatch, PicturesAndTheReadingNudgeFollowTheBatch) {
  // The two snapshot bytes base64-encode to "/9g=": 0xFF 0xD8 splits into the sextets 63, 61 and
  // 32, followed by one pad.
  host.snapshot_reply = std::string("\xff\xd8");
  std::vector<json> reads;
  // Each read has a different offset, so no two calls share a signature and none is refused as a
  // repeat.
  for (int i = 0; i < 15; ++i) reads.push_back(call_with("r" + std::to_string(i), "read_file", {{"path", "sections/m.liquid"}, {"offset", i}}));
  reads.push_back(call_with("v", "view_preview", json::object()));
  run_batch(state, reads, 1);
  ASSERT_EQ(user_texts().size(), 2u);
  // After the tool messages, the batch appends the picture message first and the nudge last. That
  // puts the pictures second to last in the conversation.
  const json& pictures = state.conversation[state.conversation.size() - 2];
  EXPECT_EQ(pictures["content"][0], (json{{"type", "text"}, {"text", "[Quillmark] The store preview as it looks now:"}}));
  EXPECT_EQ(pictures["content"][1]["image_url"]["url"], "data:image/jpeg;base64,/9g=");
  EXPECT_TRUE(state.next_images.empty());
  EXPECT_EQ(user_texts()[1],
            "[Quillmark] You've looked at 15 files without changing anything. You have the theme map and enough "
            "context: if the request needs a change, make it now and read more only if one specific detail is "
            "missing; if it's a question, answer it now.");
  run_batch(state, {call_with("r", "read_file", {{"path", "sections/n.liquid"}})}, 2);
  EXPECT_EQ(user_texts().size(), 2u) << "the nudge is sent once";
}

// Files that tools of other kinds write are the request's changed files too:
// the photo and snippet of use_image (a photo already written when the
// snippet's path is then refused) and the image save_image saves. They are
// committed with the turn's records.
TEST_F(ToolBatch, PlacedPhotosAndSavedImagesAreChangedFilesAndCommitted) {
  git::testing::write_file(repo, "layout/theme.liquid", "<html></html>\n");
  commit("start");
  auto before = checkpoints::changed_files(repo);
  ASSERT_TRUE(before.ok());
  // The real theme tools replace the fake here, so use_image and save_image write actual files
  // into repo.
  agent::ThemeToolsAndChecks theme_tools;
  state.tools = &theme_tools;
  host.answer_json("/ai/images/use", json(nullptr));
  state.photo_download = [](const std::string&) { return Result<std::string>(std::string("\xff\xd8jpeg")); };
  // Each photo is registered in found_photos, as a find_image search would have done. The lambda
  // returns the asset path the tool is expected to write for it.
  auto pixabay = [&](const std::string& id) {
    stock::StockPhoto photo{id, "https://pixabay.com/get/" + id + ".jpg", "A sofa", 800, 600, "Bo",
                            "https://pixabay.com/users/bo", "pixabay"};
    state.found_photos[id] = photo;
    return "assets/" + stock::asset_file_name(photo);
  };
  const std::string first = pixabay("sofa1"), second = pixabay("sofa2");
  attachments::Attachment logo;
  logo.name = "logo.png";
  logo.kind = attachments::AttachmentKind::Image;
  logo.mime = "image/png";
  // The attachment is the PNG file signature followed by 24 filler bytes. The length 8 is given so
  // exactly the signature's bytes are taken.
  logo.data = ids::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, 'p'));
  state.attachments = {logo};

  // The snippets folder leads out of the project: the photo is written, the snippet refused.
  std::filesystem::create_directories(tmp_ / "elsewhere");
  // The link takes the snippets folder out of the project. use_image writes the photo, then fails
  // on the snippet path, yet the photo still counts as changed.
  std::filesystem::create_directory_symlink(tmp_ / "elsewhere", repo / "snippets");
  run_batch(state, {call_with("u1", "use_image", {{"id", "sofa1"}})}, 1);
  EXPECT_EQ(state.consecutive_failures, 1u) << tool_texts().back();
  EXPECT_TRUE(std::filesystem::exists(repo / first));
  EXPECT_EQ(state.changed_files, (std::set<std::string>{first}));
  std::filesystem::remove(repo / "snippets");

  // With the link removed, sofa2 brings its photo and the shared snippet, and save_image adds the
  // logo.
  run_batch(state,
            {call_with("u2", "use_image", {{"id", "sofa2"}}),
             call_with("s1", "save_image", {{"image", "logo.png"}, {"path", "assets/logo.png"}})},
            2);
  ASSERT_TRUE(tool_texts().back().starts_with("Saved assets/logo.png")) << tool_texts().back();
  EXPECT_EQ(state.changed_files,
            (std::set<std::string>{"assets/logo.png", first, second, "snippets/quillmark-stock-image.liquid"}));

  // checkpoint_paths adds the request's records to the changed files. That is why
  // .quillmark/images.json is committed even though it is not in changed_files. The clean status
  // afterwards shows nothing was left out.
  auto made = checkpoints::commit_ai_change(repo, "Add photos", *before, turn::checkpoint_paths(state));
  ASSERT_TRUE(made.ok() && made->has_value()) << (made.ok() ? "nothing committed" : made.error());
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}),
            ".quillmark/images.json\nassets/logo.png\n" + first + "\n" + second +
                "\nsnippets/quillmark-stock-image.liquid\n");
  EXPECT_EQ(git_out(repo, {"status", "--porcelain", "--untracked-files=all"}), "");
}

class PlanParts : public ToolBatch {
 protected:
  void SetUp() override {
    ToolBatch::SetUp();
    git::testing::write_file(repo, "sections/a.liquid", "a\n");
    commit("start");
    auto before = checkpoints::changed_files(repo);
    ASSERT_TRUE(before.ok());
    state.before = before.value();
    state.request = "Build my new home page";
    // p1 is the first open item, so it is the part the batches below build.
    state.plan = std::vector<planning::PlanItem>{{"p1", "Hero banner", "new section", "a banner shows", "open", ""},
                                                 {"p2", "Reviews", "", "reviews show", "open", ""}};
  }
  // The content is the path itself, and every write reuses the id "w".
  json write(const std::string& path) { return call_with("w", "write_file", {{"path", path}, {"content", path}}); }
};

TEST_F(PlanParts, AFinishedPartIsCommittedWithItsCheckpoint) {
  // The first change of the request starts the part.
  run_batch(state, {write("sections/hero.liquid")}, 1);
  EXPECT_TRUE(state.part.started);
  // Synced from the theme editor while the part is built: not the agent's.
  git::testing::write_file(repo, "config/settings_data.json", "{\"current\": {}}\n");
  // Marking p1 done in the same batch as a write closes the part and commits it. The commit
  // subject is "Agent: " followed by the request and the part's title.
  run_batch(state, {write("sections/hero2.liquid"), call_with("u", "update_plan", {{"id", "p1"}, {"status", "done"}})}, 2);
  EXPECT_EQ(git_line(repo, {"log", "-1", "--format=%s"}), "Agent: Build my new home page: Hero banner");
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}),
            ".quillmark/plan.json\nsections/hero.liquid\nsections/hero2.liquid\n");
  // Only the part's files and the plan file are committed. The file synced from the editor stays
  // untracked.
  EXPECT_EQ(git_out(repo, {"status", "--porcelain", "--untracked-files=all"}), "?? config/settings_data.json\n");
  std::vector<std::string> types = events.types();
  // The part's close sends exactly one checkpoint event, and it is the last event of the batch.
  EXPECT_EQ(std::count(types.begin(), types.end(), "checkpoint"), 1);
  EXPECT_EQ(types.back(), "checkpoint");
  EXPECT_EQ(state.part.closed_at_start, 1u);
  EXPECT_EQ(state.part.start_step, 2u);
}

TEST_F(PlanParts, ReminderAtFourChangeBatchesAndBlockedAfterFourteenSteps) {
  // Five change batches at steps 1 to 5 give a single reminder naming the part and its done-when
  // text.
  for (std::uint64_t step = 1; step <= 5; ++step) run_batch(state, {write("sections/s" + std::to_string(step) + ".liquid")}, step);
  const std::string reminder =
      "[Quillmark] You're building p1: Hero banner. Done when: a banner shows. Build one part at a time: if this part "
      "is in the theme now, call update_plan with done before starting the next.";
  EXPECT_EQ(user_texts(), std::vector<std::string>{reminder});
  // A further change batch, even at step 14, adds no second reminder for the same part.
  run_batch(state, {write("sections/s6.liquid")}, 14);
  EXPECT_EQ(user_texts().size(), 1u) << "one reminder per part";

  // At step 15 the part, started at step 1, has run too long. The batch marks it blocked, tells
  // the model, sends a plan_item event and saves the note in the plan file.
  run_batch(state, {call_with("r", "read_file", {{"path", "sections/a.liquid"}})}, 15);
  EXPECT_EQ((*state.plan)[0].status, "blocked");
  EXPECT_EQ(user_texts().back(),
            "[Quillmark] p1 took too many steps, so it's marked blocked. Move on. " +
                planning::plan::progress_text(*state.plan));
  EXPECT_NE(events.texts().back().find(R"("type":"plan_item")"), std::string::npos);
  auto saved = planning::plan::load(repo);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)[0].note, "Took too long; left for later. Ask for it again on its own.");

  // The next batch finds the part closed: its work is committed and p2 starts.
  run_batch(state, {call_with("r", "read_file", {{"path", "sections/a.liquid"}})}, 16);
  EXPECT_EQ(git_line(repo, {"log", "-1", "--format=%s"}), "Agent: Build my new home page: Hero banner");
  EXPECT_EQ((*state.plan)[1].status, "open");
  EXPECT_EQ(state.part.start_step, 16u);
}

TEST(ModelLadder, ClimbsWhenStuck) {
  // Each block starts from a two-rung ladder on its lowest rung.
  auto fresh = [] {
    agent::RequestState state;
    state.ladder.rungs = {"fast", "strong"};
    state.model = "fast";
    return state;
  };
  {
    agent::RequestState state = fresh();
    // Three consecutive failures are not enough to climb. Four are, and a climb moves to the next
    // rung, records its step and resets the failure count.
    state.consecutive_failures = 3;
    EXPECT_FALSE(climb_ladder(state, 2));
    state.consecutive_failures = 4;
    EXPECT_TRUE(climb_ladder(state, 3));
    EXPECT_EQ(state.model, "strong");
    EXPECT_EQ(state.ladder.rung, 1u);
    EXPECT_EQ(state.ladder.entered_step, 3u);
    EXPECT_EQ(state.consecutive_failures, 0u);
    state.consecutive_failures = 9;
    EXPECT_FALSE(climb_ladder(state, 4)) << "no higher rung";
  }
  {
    agent::RequestState state = fresh();
    // A single Theme Check fix round is enough to climb, and the number of rounds at that moment
    // is recorded.
    state.fix_rounds.theme_check = 1;
    EXPECT_TRUE(climb_ladder(state, 2));
    EXPECT_EQ(state.ladder.entered_theme_check_rounds, 1u);
  }
  {
    agent::RequestState state = fresh();
    // With no file changed, step 11 does not climb but step 12 does, and any changed file prevents
    // it.
    EXPECT_FALSE(climb_ladder(state, 11));
    state.changed_files.insert("sections/a.liquid");
    EXPECT_FALSE(climb_ladder(state, 12)) << "a file changed";
    state.changed_files.clear();
    EXPECT_TRUE(climb_ladder(state, 12));
  }
  {
    agent::RequestState state;
    // An empty ladder never climbs, however many failures there are.
    state.consecutive_failures = 10;
    EXPECT_FALSE(climb_ladder(state, 20)) << "no ladder";
  }
}

TEST_F(ToolBatch, RefusalsAmongFourFailuresMoveTheNextRequestUp) {
  state.ladder.rungs = {"fast", "strong"};
  state.model = "fast";
  const json missing = call_with("r", "read_file", {{"path", "sections/missing.liquid"}});
  // Two failing reads and one refusal make three failures, which is one short of a climb.
  run_batch(state, {missing, missing, missing}, 1);
  EXPECT_FALSE(climb_ladder(state, 2));
  // The fourth identical call is refused again without running, so only two calls ever reach the
  // tools. Yet the count reaches 4 and the request climbs.
  run_batch(state, {missing}, 2);
  EXPECT_EQ(tools.calls().size(), 2u);
  EXPECT_TRUE(climb_ladder(state, 3));
  EXPECT_EQ(state.model, "strong");
}

}  // namespace
}  // namespace quillmark::turn
