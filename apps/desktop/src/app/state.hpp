#pragma once
// Which shared state objects the application holds (the bag itself is
// dispatch/state.hpp's AppState).
//
// At start `register_shared_state` registers, in this order:
//   pty::PtyManager, commands::agent::RunningTurns, commands::agent::AiSessions,
//   commands::agent::LevelCache, updater::PendingUpdate, agent::PendingApprovals,
//   preview::PreviewServer, preview::PickArmed.
// The set-up hook registers the account (account::Account and
// commands::account::AccountSeam) later; the shell registers its ports
// (app::ShellPort, preview::Backend, preview::PreviewPort). Each type is
// registered once.
#include "dispatch/state.hpp"

namespace quillmark::app {

// Registers the eight shared state objects, fresh and empty, in their order.
void register_shared_state(AppState& state);

}  // namespace quillmark::app
