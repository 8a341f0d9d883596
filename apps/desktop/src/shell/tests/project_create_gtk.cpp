// project_create in the browser test host: a page connected over the host's
// WebSocket hears every step of the set-up as "setup:progress" (clone, git,
// check, context, each running then done) before the call's answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "../../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "support/harness.hpp"
#include "support/ws_client.hpp"
#include "testhost/testhost.hpp"

namespace {

using namespace quillmark;

// HOME points at a temporary folder, so the project is created under it in Quillmark/aurora.
TEST(ProjectCreateInTheHost, ThePageHearsEveryStepBeforeTheAnswer) {
  const auto home = qmtest::temp_dir("create-home");
  ::setenv("HOME", home.c_str(), 1);
  testhost::HostOptions options;
  options.data_dir = qmtest::temp_dir("create-data");
  auto started = testhost::Host::start(options);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& host = *started.value();
  // The command-line tool answers theme pull with a small theme and theme check with an empty
  // report, so every step succeeds.
  auto cli = fakes::FakeCli::seed(options.data_dir);
  cli.answer("theme pull", {{"theme", "small"}});
  cli.answer("theme check", {{"report", nlohmann::json::array()}});

  qmtest::WsClient page;
  // The host's own origin is sent with the connection, as the page would send it.
  ASSERT_TRUE(page.connect("ws://127.0.0.1:" + std::to_string(host.port()) + "/ipc/main", host.origin().c_str()))
      << page.error;
  // Listening starts before the call, so no progress push can arrive unheard.
  ASSERT_EQ(page.call(1, "plugin:event|listen", {{"event", "setup:progress"}})["ok"], true);
  nlohmann::json request = {{"name", "aurora"},
                            {"storeDomain", "aurora-coffee.myshopify.com"},
                            {"sourceTheme", {{"id", 15}, {"name", "Main"}, {"role", "live"}}}};
  auto answer = page.call(2, "project_create", {{"request", request}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  // Compared against the canonical home, since the temporary folder may be reached through a
  // symlink.
  EXPECT_EQ(answer["value"]["path"], (std::filesystem::canonical(home) / "Quillmark" / "aurora").string());

  // The pushes in arrival order, then the reply.
  std::vector<std::string> seen;
  // frames holds every frame received, pushes and replies, in arrival order; a frame that fails to
  // parse is dropped instead of throwing.
  for (const auto& f : page.frames) {
    auto j = nlohmann::json::parse(f, nullptr, false);
    if (j.contains("push") && j["push"]["payload"].contains("step"))
      seen.push_back(j["push"]["payload"]["step"].get<std::string>() + " " +
                     j["push"]["payload"]["status"].get<std::string>());
    // Frames with no reply field read as -1, so only the answer to call 2 is marked.
    if (j.value("reply", -1) == 2) seen.push_back("answer");
  }
  // Each step reports running and then done, and all eight pushes come before the answer.
  EXPECT_EQ(seen, (std::vector<std::string>{"clone running", "clone done", "git running", "git done", "check running",
                                            "check done", "context running", "context done", "answer"}));
}

}  // namespace
