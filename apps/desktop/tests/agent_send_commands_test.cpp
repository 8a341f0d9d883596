// agent_send through the dispatcher with a scripted turn, in real repositories
// checked with the `git` command, and its checks one by one.
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "agent/turn/run.hpp"
#include "base/ids.hpp"
#include "client/account.hpp"
#include "client/app_host.hpp"
#include "client/secret_store.hpp"
#include "commands/agent/send.hpp"
#include "commands/agent/state.hpp"
#include "protocol/host.hpp"
#include "support/command_harness.hpp"
#include "workspace/chats.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using git::testing::git_line;
using git::testing::git_out;
using json::Json;
namespace ca = quillmark::commands::agent;

namespace {

// The page's end of the onEvent channel.
class PageChannel : public dispatch::Channel {
 public:
  bool post(const json::OrderedJson& message) override {
    std::lock_guard l(m);
    posted.push_back(json::compact(message));
    return open;
  }
  std::vector<std::string> types() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (const auto& p : posted) out.push_back(Json::parse(p).at("type").get<std::string>());
    return out;
  }
  std::mutex m;
  bool open = true;
  std::vector<std::string> posted;
};

class PageChannels : public dispatch::ChannelResolver {
 public:
  explicit PageChannels(std::shared_ptr<PageChannel> c) : channel(std::move(c)) {}
  Result<std::shared_ptr<dispatch::Channel>> resolve(const Json&) override {
    return std::shared_ptr<dispatch::Channel>(channel);
  }
  std::shared_ptr<PageChannel> channel;
};

// What the scripted turn saw.
struct SeenTurn {
  turn::TurnInputs inputs;
  std::vector<Json> history;
};

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, 'p');
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(24, 'j');
const std::string kChat = "chat-0001";

Json image(const std::string& name, const std::string& bytes, const std::string& mime = "image/png") {
  return {{"name", name}, {"kind", "image"}, {"mime", mime}, {"data", ids::base64_encode(bytes)}};
}
Json text_file(const std::string& name, const std::string& data) {
  return {{"name", name}, {"kind", "text"}, {"mime", "text/markdown"}, {"data", data}};
}

class AgentSend : public CommandTest {
 protected:
  void SetUp() override {
    git::testing::isolate_git_config();
    CommandTest::SetUp();
    // Signed out: the levels come from the cache or the catalog, no request leaves.
    account::AccountOptions o;
    o.api.base_url = "https://127.0.0.1:9";
    state->manage(account::Account::create(std::make_shared<secrets::MemorySecrets>(), o).value());
    state->manage(std::make_shared<ca::TurnRunner>(ca::TurnRunner{
        [this](const turn::TurnInputs& in, std::vector<Json>& history) {
          {
            std::lock_guard l(seen_mutex);
            seen.push_back({in, history});
          }
          if (script) script(in, history);
        }}));
    folder = add_project("shop").path;
    EXPECT_TRUE(git::init_job(folder).ok());
    write_file(folder / "layout/theme.liquid", "<html>{{ content_for_header }}</html>\n");
    write_file(folder / "sections/header.liquid", "<header>Old</header>\n");
    EXPECT_TRUE(git::commit_all_job(folder, "Start").ok());
  }

  Answer send(Json args, std::shared_ptr<PageChannel> to = nullptr) {
    if (!args.contains("projectId")) args["projectId"] = "shop";
    if (!args.contains("chatId")) args["chatId"] = kChat;
    if (!args.contains("prompt")) args["prompt"] = "Make the header say Hello";
    args["onEvent"] = "__CHANNEL__:1";
    return call_command(*dispatcher, "agent_send", std::move(args),
                        std::make_shared<PageChannels>(to ? to : page));
  }

  std::optional<chats::Chat> chat_file(const std::string& id = kChat) {
    auto c = chats::load(data() / "chats", "shop", id);
    EXPECT_TRUE(c.ok()) << c.error();
    return c.ok() ? *c : std::nullopt;
  }

  // Nothing of a turn is left behind.
  void expect_released() {
    EXPECT_TRUE(state->get<ca::RunningTurns>().projects.with([](auto& s) { return s.empty(); }));
    EXPECT_TRUE(state->get<ca::AiSessions>().interrupt_flags.with([](auto& m) { return m.empty(); }));
    EXPECT_TRUE(state->get<ca::AiSessions>().steering_queues.with([](auto& m) { return m.empty(); }));
  }

  std::string subjects() { return git_out(folder, {"log", "--format=%s"}); }

  stdfs::path folder;
  std::shared_ptr<PageChannel> page = std::make_shared<PageChannel>();
  std::function<void(const turn::TurnInputs&, std::vector<Json>&)> script;
  std::mutex seen_mutex;
  std::vector<SeenTurn> seen;
};

TEST_F(AgentSend, TurnEventsThenTheCheckpointAfterTheOutsideChangesCommit) {
  write_file(folder / "templates/page.json", "{}\n");  // the merchant's own edit
  script = [this](const turn::TurnInputs& in, std::vector<Json>& history) {
    in.sink(turn::TurnEvent::TextDelta{"Done"});
    in.sink(turn::TurnEvent::Message{"Done"});
    write_file(in.project_folder / "sections/header.liquid", "<header>Hello</header>\n<p>x</p>\n");
    history.push_back({{"role", "user"}, {"content", in.message}});
    history.push_back({{"role", "assistant"}, {"content", "Done"}});
  };
  Answer a = send({});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(page->types(), (std::vector<std::string>{"text_delta", "message", "checkpoint"}));
  EXPECT_EQ(page->posted.back(), R"({"type":"checkpoint","sha":")" + git_line(folder, {"rev-parse", "--short=7", "HEAD"}) +
                                     R"(","files":[{"path":"sections/header.liquid","added":2,"removed":1}]})");
  EXPECT_EQ(subjects(), "Agent: Make the header say Hello\nChanges made outside Quillmark\nStart\n");
  EXPECT_EQ(git_out(folder, {"show", "--format=", "--name-only", "HEAD~1"}), "templates/page.json\n");

  ASSERT_EQ(seen.size(), 1u);
  const turn::TurnInputs& in = seen[0].inputs;
  EXPECT_EQ(in.project_id, "shop");
  EXPECT_EQ(in.project_folder, folder);
  EXPECT_EQ(in.model_spec, "sonnet@medium");  // "everyday" of the built-in levels
  EXPECT_EQ(in.permission_mode, agent::PermissionMode::AcceptEdits);
  EXPECT_EQ(in.message, "Make the header say Hello");
  ASSERT_NE(in.host, nullptr);
  ASSERT_NE(in.tools, nullptr);
  ASSERT_TRUE(in.interrupt);
  EXPECT_TRUE(seen[0].history.empty());

  auto chat = chat_file();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->title, "Make the header say Hello");
  EXPECT_EQ(chat->ai_history.size(), 2u);
  expect_released();

  // The next request in the same chat gets the saved conversation; a turn
  // that changes nothing sends no checkpoint and makes no commit.
  page->posted.clear();
  script = nullptr;
  Answer b = send({{"prompt", "And now?"}});
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_TRUE(page->posted.empty());
  EXPECT_EQ(seen[1].history.size(), 2u);
  EXPECT_EQ(git_line(folder, {"rev-list", "--count", "HEAD"}), "3");
  EXPECT_EQ(chat_file()->title, "Make the header say Hello");
}

}  // namespace
