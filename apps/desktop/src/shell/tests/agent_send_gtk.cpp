// One merchant request end to end through the test host, as the page sends it:
// agent_send with the real turn, tools and checks, signed in to the fake
// platform whose model replies are scripted, the fake store CLI of the seeded
// runtime, approvals and steering from the page, the commits checked with the
// `git` command; then the undo of the change, and a request stopped while its
// reply is held.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../../../libs/workspace/tests/git_fixture.hpp"
#include "../../../../../tests/fakes/platform_ai.hpp"
#include "../../../../../tests/fakes/platform_fake.hpp"
#include "../../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "support/harness.hpp"
#include "support/ws_client.hpp"
#include "testhost/testhost.hpp"
#include "workspace/git.hpp"
#include "workspace/projects.hpp"

namespace {

using namespace quillmark;
using fakes::FakeAi;
using nlohmann::json;
using git::testing::git_out;
namespace stdfs = std::filesystem;

// Must match the `__CHANNEL__:7` that `send` passes as `onEvent`, since `events()` reads only this
// channel number from the page.
constexpr int kChannel = 7;

// Reads the whole file as raw bytes, so later comparisons are exact. A file that cannot be opened
// gives an empty string.
std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Maps each message to its `type`, or to "" when the key is absent, so the result stays
// index-aligned with the messages.
std::vector<std::string> types_of(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("type", ""));
  return out;
}

// Each test gets a fresh temp home holding a committed copy of the classic theme, registered as
// project "shop". It also gets a seeded store CLI, a host pointed at the scripted platform, and a
// page socket that is signed in before the test body runs.
class AgentSendThroughTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const stdfs::path home = qmtest::temp_dir("agent-send");
    data = home / "data";
    folder = home / "shop";
    git::testing::isolate_git_config();
    stdfs::copy(stdfs::path(QM_SOURCE_ROOT) / "tests/fixtures/themes/classic", folder, stdfs::copy_options::recursive);
    // The "Start" commit is the oldest entry the test later expects in `git log`.
    ASSERT_TRUE(git::init_job(folder).ok());
    ASSERT_TRUE(git::commit_all_job(folder, "Start").ok());
    // Every later page call names this project id, "shop".
    ASSERT_TRUE(projects::upsert(data / "projects.json", {"shop", "shop", folder.string(), std::nullopt, 1700000000}).ok());
    cli.emplace(fakes::FakeCli::seed(data));
    // Every `theme check` the turn runs gets a report with an empty array.
    cli->answer("theme check", {{"report", json::array()}});

    testhost::HostOptions options;
    options.data_dir = data;
    options.platform_base_url = platform.base_url();
    options.ca_file = platform.ca_file();
    auto started = testhost::Host::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    host = std::move(started).value();
    // The page must connect with the host's own origin.
    ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(host->port()) + "/ipc/main", host->origin().c_str()))
        << page.error;
    // The code flow hands back a challenge id in `value`, and the verify call below must pass that
    // id back.
    auto start = page.call(next++, "account_code_start", {{"email", "merchant@example.com"}});
    ASSERT_EQ(start["ok"], true) << start.dump();
    auto verified = page.call(next++, "account_code_verify", {{"challengeId", start["value"]}, {"code", "123456"}});
    ASSERT_EQ(verified["ok"], true) << verified.dump();
  }

  // Starts agent_send; its answer comes later.
  int send(const std::string& prompt) {
    // Ids come from the same counter as `page.call`, so no two requests share an id. The call does
    // not wait, which leaves the test free to react to channel pushes before the answer arrives.
    const int id = next++;
    page.send(id, "agent_send",
              {{"projectId", "shop"}, {"chatId", "chat-0001"}, {"prompt", prompt}, {"onEvent", "__CHANNEL__:7"}});
    return id;
  }
  json wait_answer(int id) {
    json got;
    // Polls for up to 120000 ms. On timeout the expectation fails and the returned json stays
    // null.
    EXPECT_TRUE(qmtest::spin_until([&] { return !(got = page.answer(id)).is_null(); }, 120000));
    return got;
  }
  // Waits on another thread for the fake's stream state while the host keeps turning.
  bool wait_stream(const std::string& until) {
    return qmtest::off_main([&] { return ai.wait_until(until); });
  }
  // Returns a fresh copy of every message on channel 7 so far, in arrival order.
  std::vector<json> events() const { return page.channel_messages(kChannel); }

  // Declared before `ai` because `ai` is built from it, and members are initialised in declaration
  // order.
  fakes::FakePlatform platform;
  FakeAi ai{platform};
  // Optional because seeding needs `data`, which is only known inside SetUp.
  std::optional<fakes::FakeCli> cli;
  stdfs::path data, folder;
  std::unique_ptr<testhost::Host> host;
  qmtest::WsClient page;
  int next = 1;
};

TEST_F(AgentSendThroughTheHost, ARequestWithApprovalSteeringAndCheckpointThenUndoAndStop) {
  // Captures the layout before the turn, so the guard's refusal can be checked byte for byte.
  const std::string layout = slurp(folder / "layout/theme.liquid");
  // This uncommitted edit, made before the request, becomes the separate "Changes made outside
  // Quillmark" commit that holds only this file.
  std::ofstream(folder / "templates/page.json", std::ios::binary) << "{\"sections\": {}, \"order\": []}\n";

  const std::string request = "Add the reviews widget to the header";
  platform.script({{"path", "/ai/decide"}, {"status", 200}, {"json", {{"answers", {{"open", {{"noul", 0.1}}}}}}}});
  // Chat replies are consumed in script order: brief, read header, edit header, the held layout
  // edit, then the closing message.
  ai.script_chat(FakeAi::reply("", {{"write_brief", {{"kind", "change"},
                                              {"goal", "The reviews widget in the header"},
                                              {"location", "Header"},
                                              {"doneWhen", {"The header shows the widget"}}}}}));
  ai.script_chat(FakeAi::reply("Let me look at the header.", {{"read_file", {{"path", "sections/header.liquid"}}}}));
  ai.script_chat(FakeAi::reply("", {{"edit_file", {{"path", "sections/header.liquid"},
                                            {"old", "</header>"},
                                            {"new", "  <script src=\"https://widgets.reviews.example/w.js\" "
                                                    "defer></script>\n</header>"}}}}));
  // Held while the merchant writes.
  ai.script_chat(FakeAi::reply("Tidying the layout.",
                        {{"edit_file", {{"path", "layout/theme.liquid"}, {"old", "{{ content_for_header }}"}, {"new", ""}}}},
                        0, true));
  ai.script_chat(FakeAi::reply("The header shows the reviews widget."));

  const int sent = send(request);
  // The page answers the approval when it comes.
  json approval;
  // Also stops early if the answer arrives without an approval, so the assert below prints that
  // answer instead of waiting out the full timeout.
  ASSERT_TRUE(qmtest::spin_until([&] {
    for (const auto& e : events())
      if (e["type"] == "approval") approval = e;
    return !approval.is_null() || !page.answer(sent).is_null();
  }, 120000));
  ASSERT_FALSE(approval.is_null()) << page.answer(sent).dump();
  EXPECT_NE(approval["title"].get<std::string>().find("Check this first"), std::string::npos) << approval.dump();
  // Approves using the `requestId` carried by the approval push.
  auto allowed = page.call(next++, "agent_approve", {{"requestId", approval["requestId"]}, {"decision", "allow"}});
  EXPECT_EQ(allowed["ok"], true) << allowed.dump();

  // While the layout reply is held, the merchant adds a wish.
  ASSERT_TRUE(wait_stream("stalled"));
  // The steer is sent while the fourth reply is stalled. That is why the fifth chat request,
  // `chats[4]`, is expected to carry its text.
  auto steered = page.call(next++, "agent_steer", {{"projectId", "shop"}, {"text", "Keep the cart icon green"}});
  EXPECT_EQ(steered["value"], true) << steered.dump();
  // The release is sent off the main thread with a 10 s limit, so the host keeps running while the
  // held reply is let go.
  qmtest::off_main([&] { return platform.call("POST", "/__fake/release", json::object(), std::chrono::milliseconds(10000)); });

  const json answer = wait_answer(sent);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  // agent_send answers with a null value; everything the turn produced arrives through the
  // channel.
  EXPECT_TRUE(answer["value"].is_null());

  // The pushes in order, a text_delta before each message, the checkpoint last.
  const std::vector<std::string> types = types_of(events());
  std::vector<std::string> without_deltas;
  // A `message` at index 0 would have no `text_delta` before it, so the assert guards the `i - 1`
  // read.
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i] == "message") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(types[i - 1], "text_delta") << "at " << i;
    }
    if (types[i] != "text_delta") without_deltas.push_back(types[i]);
  }
  // The header edit shows `tool_use`, then `approval`, then its `tool_result`. The held layout
  // edit's `tool_result` is followed by the closing message, then `done`, and last `checkpoint`.
  EXPECT_EQ(without_deltas, (std::vector<std::string>{"brief", "message", "tool_use", "tool_result", "tool_use",
                                                      "approval", "tool_result", "message", "tool_use", "tool_result",
                                                      "message", "done", "checkpoint"}));
  // The checkpoint push carries the commit sha that the undo below needs.
  const json checkpoint = events().back();

  // The guard kept the layout; the header has the widget.
  EXPECT_EQ(slurp(folder / "layout/theme.liquid"), layout);
  EXPECT_NE(slurp(folder / "sections/header.liquid").find("widgets.reviews.example"), std::string::npos);

  // The model requests, key for key, the effort from the level's model choice.
  const json chats = platform.requests("/ai/chat");
  ASSERT_GE(chats.size(), 5u);
  // Starts at 1, so the first chat request is exempt from these checks.
  for (std::size_t i = 1; i < chats.size(); ++i) {
    const json body = chats[i]["json"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    // nlohmann::json objects keep their keys sorted, so this compares the exact set of keys, not
    // the order in which they were sent.
    EXPECT_EQ(keys, (std::vector<std::string>{"cacheTtl", "effort", "maxTokens", "messages", "model", "stream",
                                              "tools", "webTools"}));
    EXPECT_EQ(body["model"], "sonnet");
    EXPECT_EQ(body["effort"], "medium");
    // Index 1 of every request's messages holds the merchant's request, unchanged.
    EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", request}}));
  }
  EXPECT_NE(chats[4]["json"]["messages"].back()["content"].get<std::string>().find("Keep the cart icon green"),
            std::string::npos);

  // The commits: the outside edit, then the turn's files only.
  EXPECT_EQ(git_out(folder, {"log", "--format=%s"}), "Agent: " + request + "\nChanges made outside Quillmark\nStart\n");
  // The layout file is absent from HEAD because the guard left it unchanged, and page.json belongs
  // to HEAD~1.
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), ".quillmark/notes.json\nsections/header.liquid\n");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD~1"}), "templates/page.json\n");
  // Only the first 7 characters are compared, matching the short form that rev-parse prints.
  EXPECT_EQ(checkpoint["sha"], git_out(folder, {"rev-parse", "--short=7", "HEAD"}).substr(0, 7));
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "");
  const std::string records = slurp(folder / ".quillmark/requests.jsonl");
  // One request has run so far, so the record file must hold exactly one line.
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 1);

  // The chat as the page reloads it.
  auto loaded = page.call(next++, "chat_load", {{"projectId", "shop"}, {"chatId", "chat-0001"}});
  ASSERT_EQ(loaded["ok"], true) << loaded.dump();
  ASSERT_TRUE(loaded["value"].is_array());
  EXPECT_FALSE(loaded["value"].empty());

  // Undo the change; the history marks it undone.
  auto undone = page.call(next++, "checkpoint_undo", {{"projectId", "shop"}, {"sha", checkpoint["sha"]}});
  ASSERT_EQ(undone["ok"], true) << undone.dump();
  auto history = page.call(next++, "history_list", {{"projectId", "shop"}});
  ASSERT_EQ(history["ok"], true);
  // Index 1 is the checkpoint, which implies the revert made by the undo now sits at index 0.
  EXPECT_EQ(history["value"][1]["sha"], checkpoint["sha"]);
  EXPECT_EQ(history["value"][1]["undone"], true);

  // The next request knows of the undo, and is stopped while its reply is held.
  const std::size_t before = events().size();
  const std::size_t requests_before = platform.requests("/ai/chat").size();
  // The second turn streams one delta and then holds, leaving a window to interrupt it.
  ai.script_chat({{"pieces", {FakeAi::delta("Looking"), FakeAi::stall()}}});
  const int second = send("Try again with a smaller widget");
  ASSERT_TRUE(wait_stream("stalled"));
  EXPECT_EQ(page.call(next++, "agent_interrupt", {{"projectId", "shop"}})["ok"], true);
  // The interrupt must close the held stream, not just stop waiting on it.
  EXPECT_TRUE(wait_stream("closed"));
  const json stopped = wait_answer(second);
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  const std::vector<json> all = events();
  ASSERT_GT(all.size(), before);
  EXPECT_EQ(all.back()["type"], "done");
  EXPECT_EQ(all.back()["text"], "Stopped.");
  const json later = platform.requests("/ai/chat");
  ASSERT_GT(later.size(), requests_before);
  // The first chat request of the second turn must tell the model about the undo.
  EXPECT_NE(later[requests_before]["json"]["messages"].dump().find("the merchant undid your previous change"),
            std::string::npos);
  // The stopped turn made no commit, so the revert from the undo is still the latest one.
  EXPECT_EQ(git_out(folder, {"log", "-1", "--format=%s"}), "Revert \"Agent: " + request + "\"\n");
  // The project is free again.
  auto free = page.call(next++, "chat_delete", {{"projectId", "shop"}, {"chatId", "chat-0002"}});
  EXPECT_EQ(free["ok"], true) << free.dump();
}

}  // namespace
