/*
 * Makes the application's shared state: each of the eight objects is newly built with its default
 * constructor and handed to AppState::manage in a fixed order.
 */
#include "app/state.hpp"

#include <memory>

#include "commands/agent/state.hpp"
#include "preview/state.hpp"
#include "protocol/approvals.hpp"
#include "pty/pty_manager.hpp"
#include "updater/pending_update.hpp"

namespace quillmark::app {

void register_shared_state(AppState& state) {
  // The order of these calls follows the list in state.hpp, which should be kept matching.
  state.manage(std::make_shared<pty::PtyManager>());
  state.manage(std::make_shared<commands::agent::RunningTurns>());
  state.manage(std::make_shared<commands::agent::AiSessions>());
  state.manage(std::make_shared<commands::agent::LevelCache>());
  state.manage(std::make_shared<updater::PendingUpdate>());
  state.manage(std::make_shared<agent::PendingApprovals>());
  state.manage(std::make_shared<preview::PreviewServer>());
  state.manage(std::make_shared<preview::PickArmed>());
}

}  // namespace quillmark::app
