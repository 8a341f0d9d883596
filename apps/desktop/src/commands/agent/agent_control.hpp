#pragma once
// The merchant's controls of a running turn: agent_interrupt, agent_steer,
// agent_approve. They meet the turn only in shared state (PendingApprovals,
// AiSessions); each lock is held for one map operation.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/agent/state.hpp"
#include "protocol/approvals.hpp"

namespace quillmark::commands::agent {

inline constexpr const char* kAgentBusy = "Wait for the agent to finish this turn.";
inline constexpr const char* kAlreadyAnswered = "This request was already answered.";
inline constexpr const char* kAgentStopped = "The agent stopped before this was answered.";
// A steering message keeps at most this many characters.
inline constexpr std::size_t kMaxSteerChars = 4000;

// Success unless a turn of the project is running: "Wait for the agent to
// finish this turn.".
Status ensure_idle(RunningTurns& running, std::string_view project_id);

// Closes every waiting approval and question (of every project), then sets the
// project's interrupt flag when its turn runs. Never fails, never waits.
void interrupt(quillmark::agent::PendingApprovals& approvals, AiSessions& sessions, const std::string& project_id);

// Trims the text, keeps its first 4000 characters and queues it for the
// project's running turn. False (nothing queued) for a blank text or when no
// turn of the project runs.
bool steer(AiSessions& sessions, const std::string& project_id, std::string_view text);

// Answers one waiting request: "This request was already answered." when it
// is not waiting (answered, cleared, unknown); "The agent stopped before this
// was answered." when the turn no longer waits for it.
Status approve(quillmark::agent::PendingApprovals& approvals, const std::string& request_id,
               quillmark::agent::ApprovalDecision decision);

}  // namespace quillmark::commands::agent
