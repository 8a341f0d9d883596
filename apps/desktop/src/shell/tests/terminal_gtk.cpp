// The theme development server's terminal in the running program: started
// through the dispatcher with the program's own runtime lookup (a seeded
// runtime whose CLI is the fake), its address announced to the listening
// page through the shell, and its whole group ended by pty_kill.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "../../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "../../../tests/support/command_harness.hpp"
#include "protocol/cells.hpp"
#include "pty/pty_manager.hpp"
#include "support/harness.hpp"
#include "workspace/projects.hpp"

namespace {

using namespace quillmark;

struct Page : dispatch::Channel {
  std::mutex m;
  std::string text;
  bool exited = false;
  bool post(const json::OrderedJson& message) override {
    std::lock_guard l(m);
    if (message["type"] == "data") text += message["data"].get<std::string>();
    if (message["type"] == "exit") exited = true;
    return true;
  }
  bool done() {
    std::lock_guard l(m);
    return exited;
  }
};

struct OneChannel : dispatch::ChannelResolver {
  std::shared_ptr<dispatch::Channel> channel;
  Result<std::shared_ptr<dispatch::Channel>> resolve(const json::Json&) override { return channel; }
};

// A synchronous command from the main view, answered on return.
testing_support::Answer command(const std::string& name, json::Json args,
                                std::shared_ptr<dispatch::Channel> channel = nullptr) {
  std::shared_ptr<OneChannel> channels;
  if (channel) {
    channels = std::make_shared<OneChannel>();
    channels->channel = std::move(channel);
  }
  return testing_support::call_command(*qmtest::core().dispatcher, name, std::move(args), channels);
}

std::string page_events(shell::Shell& s) {
  return qmtest::run_js(s.main_view(), "return window.__themeDev;").json;
}

}  // namespace

TEST(ThemeDevTerminal, AnnouncedToThePageAndEndedWithItsGroup) {
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    auto data = secrets::DATA_DIR.get();
    ASSERT_TRUE(data);
    auto cli = fakes::FakeCli::seed(*data);
    cli.answer("theme dev", {{"grandchild", true}});
    auto folder = qmtest::temp_dir("shop");
    ASSERT_TRUE(projects::upsert(*data / "projects.json", {"shop", "shop", folder.string(), std::nullopt, 1}).ok());

    for (const char* event : {"theme-dev:ready", "theme-dev:needs-password"}) {
      auto listen = qmtest::call(s.main_view(), "plugin:event|listen", json::compact(json::Json{{"event", event}}));
      ASSERT_NE(listen.find("\"ok\":true"), std::string::npos) << listen;
    }
    qmtest::run_js(s.main_view(), R"(
      window.__themeDev = [];
      window.__QUILLMARK_SHELL__.attach((p) => {
        if (p.kind === 'event' && p.event.startsWith('theme-dev:')) window.__themeDev.push([p.event, p.payload]);
      });
      return 1;)");

    auto page = std::make_shared<Page>();
    auto spawned = command("pty_spawn", {{"projectId", "shop"}, {"kind", {{"kind", "theme_dev"}}}, {"cols", 100},
                                         {"rows", 30}, {"onEvent", "__CHANNEL__:1"}}, page);
    ASSERT_TRUE(spawned.ok) << spawned.error;
    ASSERT_TRUE(qmtest::spin_until([&] { return page_events(s) != "[]"; })) << page_events(s);
    EXPECT_EQ(page_events(s), R"([["theme-dev:ready",{"projectId":"shop","url":"http://127.0.0.1:9292"}]])");
    EXPECT_EQ(qmtest::core().state->get<pty::PtyManager>().dev_server_origin("shop"), "http://127.0.0.1:9292");
    auto calls = cli.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["cwd"], folder.string());
    EXPECT_EQ(calls[0]["argv"][1], "dev");

    // The fake keeps a grandchild holding the terminal: the session ends only
    // once the kill has reached the whole group.
    ASSERT_TRUE(command("pty_kill", {{"id", spawned.value.get<int>()}}).ok);
    ASSERT_TRUE(qmtest::spin_until([&] { return page->done(); }));
    EXPECT_EQ(qmtest::core().state->get<pty::PtyManager>().dev_server_origin("shop"), std::nullopt);
    EXPECT_EQ(page_events(s).find("needs-password"), std::string::npos);
  });
}
