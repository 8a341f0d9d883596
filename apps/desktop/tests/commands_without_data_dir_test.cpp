// Commands that read the application's files while the data folder is not
// known (the set-up hook could not resolve it): each answers the folder's error.
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/shell_port.hpp"
#include "projects/lookup.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;

TEST(CommandsWithoutDataDir, AnswerTheFoldersError) {
  auto context = std::make_shared<const context::Context>(context::generate_context().value());
  auto state = std::make_shared<app::AppState>();
  app::register_shared_state(*state);
  dispatch::Dispatcher::Options opts;
  opts.spawn = [](std::function<void()> task) { task(); };
  dispatch::Dispatcher d(state, context, opts);
  ASSERT_TRUE(dispatch::register_modules(d).ok());
  d.seal();
  auto call = [&](const std::string& name, json::Json args) {
    return testing_support::call_command(d, name, std::move(args)).error;
  };
  const std::string missing = commands::kNoDataDir;
  EXPECT_EQ(call("projects_list", json::Json::object()), missing);
  EXPECT_EQ(call("project_set_store", {{"projectId", "p"}, {"store", "aurora"}}), missing);
  EXPECT_EQ(call("project_open_file", {{"projectId", "p"}, {"path", "layout/theme.liquid"}}), missing);
  EXPECT_EQ(call("deploy_history", {{"projectId", "p"}}), missing);
  EXPECT_EQ(call("deploy_open", {{"projectId", "p"}, {"url", "https://a.myshopify.com/"}}), missing);
  EXPECT_EQ(call("store_notes", {{"projectId", "p"}}), missing);
  EXPECT_EQ(call("chat_list", {{"projectId", "p"}}), missing);
  EXPECT_EQ(call("chat_load", {{"projectId", "p"}, {"chatId", "chat-0001"}}), missing);
  // A command without files is unaffected.
  EXPECT_EQ(call("runtime_status", json::Json::object()), "");
  // The stand-in shell port: no opener.
  EXPECT_EQ(call("open_shopify_login", {{"url", "https://admin.shopify.com/"}}), std::string(app::kNoOpener));
}
