// The theme development server's terminal in the running program: started
// through the dispatcher with the program's own runtime lookup (a seeded
// runtime whose CLI is the fake), its address announced to the listening
// page through the shell, and its whole group ended by pty_kill.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "../../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "protocol/cells.hpp"
#include "pty/pty_manager.hpp"
#include "shell/preview_view_gtk.hpp"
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

qmtest::Reply command(const std::string& name, json::Json args, std::shared_ptr<dispatch::Channel> channel = nullptr) {
  std::shared_ptr<OneChannel> channels;
  if (channel) {
    channels = std::make_shared<OneChannel>();
    channels->channel = std::move(channel);
  }
  return qmtest::command(name, std::move(args), channels);
}

std::string page_events(shell::Shell& s) {
  return qmtest::run_js(s.main_view(), "return window.__themeDev;").json;
}

// The page listens for the two theme events and keeps them in window.__themeDev.
void listen_for_theme_events(shell::Shell& s) {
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
}

// A project "shop" without a store in the data folder, and the seeded runtime's fake CLI.
fakes::FakeCli shop_with_fake_cli(const std::filesystem::path& folder) {
  auto data = secrets::DATA_DIR.get();
  EXPECT_TRUE(data);
  auto cli = fakes::FakeCli::seed(*data);
  EXPECT_TRUE(projects::upsert(*data / "projects.json", {"shop", "shop", folder.string(), std::nullopt, 1}).ok());
  return cli;
}

json::Json spawn_args() {
  return {{"projectId", "shop"}, {"kind", {{"kind", "theme_dev"}}}, {"cols", 100}, {"rows", 30},
          {"onEvent", "__CHANNEL__:1"}};
}

// True when nothing listens on 127.0.0.1:`port`.
bool port_free(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

TEST(ThemeDevTerminal, AnnouncedToThePageAndEndedWithItsGroup) {
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    auto folder = qmtest::temp_dir("shop");
    auto cli = shop_with_fake_cli(folder);
    cli.answer("theme dev", {{"grandchild", true}});
    ASSERT_NO_FATAL_FAILURE(listen_for_theme_events(s));
    auto page = std::make_shared<Page>();
    auto spawned = command("pty_spawn", spawn_args(), page);
    ASSERT_TRUE(spawned.ok) << spawned.error;
    ASSERT_TRUE(qmtest::spin_until([&] { return page_events(s) != "[]"; })) << page_events(s);
    EXPECT_EQ(json::Json::parse(page_events(s)),
              json::Json::parse(R"([["theme-dev:ready",{"projectId":"shop","url":"http://127.0.0.1:9292"}]])"));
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

// The fake CLI serves the store's pages on 9292 as the real server does; the
// preview loads its announced address, and the kill leaves the port free.
TEST(ThemeDevTerminal, ServedPagesArePreviewedAndThePortIsFreedByTheKill) {
  ASSERT_TRUE(port_free(9292)) << "something else serves 127.0.0.1:9292";
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    std::mutex m;
    std::vector<std::string> loaded;
    shell::register_preview(*qmtest::core().state, s, {}, [&](std::string_view event, const json::OrderedJson& p) {
      std::lock_guard l(m);
      loaded.push_back(std::string(event) + " " + p.value("path", ""));
    });
    auto cli = shop_with_fake_cli(qmtest::temp_dir("shop"));
    cli.answer("theme dev", {{"serve", true}});
    ASSERT_NO_FATAL_FAILURE(listen_for_theme_events(s));
    auto page = std::make_shared<Page>();
    auto spawned = command("pty_spawn", spawn_args(), page);
    ASSERT_TRUE(spawned.ok) << spawned.error;
    ASSERT_TRUE(qmtest::spin_until([&] { return page_events(s) != "[]"; })) << page_events(s);
    auto ready = json::Json::parse(page_events(s))[0];
    ASSERT_EQ(ready[0], "theme-dev:ready");
    std::string url = ready[1]["url"];
    EXPECT_FALSE(port_free(9292));

    auto opened = command("preview_open", {{"url", url}, {"bounds", {{"x", 0}, {"y", 40}, {"width", 900}, {"height", 600}}}});
    ASSERT_TRUE(opened.ok) << opened.error;
    ASSERT_TRUE(qmtest::spin_until([&] {
      std::lock_guard l(m);
      return !loaded.empty();
    }));
    EXPECT_EQ(loaded.front(), "preview:loaded /");
    EXPECT_TRUE(command("preview_close", json::Json::object()).ok);

    ASSERT_TRUE(command("pty_kill", {{"id", spawned.value.get<int>()}}).ok);
    ASSERT_TRUE(qmtest::spin_until([&] { return page->done(); }));
    // The server was a grandchild in the session's group: the port is let go.
    EXPECT_TRUE(qmtest::spin_until([] { return port_free(9292); }));
  });
}
