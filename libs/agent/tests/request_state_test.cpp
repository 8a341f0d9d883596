// The request's permission mode as the interface names it, and the turn's
// cancel token over its interrupt flag.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "agent/turn/request_state.hpp"

using namespace quillmark;
using agent::PermissionMode;
using json::Json;

TEST(PermissionModeJson, FourNamesBothWays) {
  const std::pair<PermissionMode, const char*> cases[] = {
      {PermissionMode::Supervised, "supervised"},
      {PermissionMode::AcceptEdits, "accept_edits"},
      {PermissionMode::Auto, "auto"},
      {PermissionMode::FullAccess, "full_access"},
  };
  for (const auto& [mode, name] : cases) {
    EXPECT_EQ(agent::to_json(mode), Json(name));
    auto read = agent::permission_mode_from_json(Json(name));
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read.value(), mode);
  }
  auto unknown = agent::permission_mode_from_json(Json("Auto"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "unknown variant `Auto`, expected one of `supervised`, `accept_edits`, `auto`, `full_access`");
  auto number = agent::permission_mode_from_json(Json(2));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: integer `2`, expected enum PermissionMode");
}

TEST(CancelToken, SharesTheInterruptFlag) {
  agent::RequestState state;
  state.interrupt = std::make_shared<std::atomic<bool>>(false);
  state.cancel = CancelToken(state.interrupt);
  CancelToken copy = state.cancel;  // what a running child process holds
  EXPECT_FALSE(copy.cancelled());
  state.interrupt->store(true);  // agent_interrupt sets the flag
  EXPECT_TRUE(copy.cancelled());

  CancelToken own(nullptr);  // no flag: a token of its own
  EXPECT_FALSE(own.cancelled());
  own.cancel();
  EXPECT_TRUE(own.cancelled());
}
