// The set-up hook when the data folder cannot be resolved: the cells stay
// unset and the account runs over memory.
#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "client/account.hpp"
#include "protocol/cells.hpp"

using namespace quillmark;

// With no data folder, setup still succeeds and logs one [secrets] line. The cells stay unset, and
// the account is signed out with that reason in parentheses in its last error. spawn drops its
// tasks, so none of them run.
TEST(SetupWithoutDataDir, CellsStayUnsetAndTheMemoryStoreServes) {
  app::SetupShell shell;
  shell.data_dir = [] { return std::optional<std::filesystem::path>(); };
  shell.spawn = [](std::function<void()>) {};
  shell.projects_folder = [] { return std::optional<std::filesystem::path>(); };
  app::AppState state;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app::setup(state, context::generate_context().value(), shell).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[secrets] secret store: the app's data folder isn't ready\n");
  EXPECT_FALSE(secrets::DATA_DIR.get());
  EXPECT_FALSE(runtime::ROOT.get());
  EXPECT_FALSE(shopify::USER_AGENT.get());
  auto status = state.get<account::Account>().status();
  EXPECT_FALSE(status.signed_in);
  ASSERT_TRUE(status.last_error);
  EXPECT_NE(status.last_error->find("(secret store: the app's data folder isn't ready)"), std::string::npos);
}
