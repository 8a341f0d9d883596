#pragma once
// The tool calls of one model reply, run in the order the reply lists them,
// with the turn's bookkeeping around them (refusals of calls that can only
// waste steps, changed files, reading and failure counts, the events and the
// tool messages), then the plan's parts; and the move up the model ladder
// before a model request.
#include <cstdint>
#include <vector>

#include "base/json.hpp"

namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::turn {

inline constexpr std::uint32_t kMaxPhotoSearches = 8;
inline constexpr std::uint32_t kSignatureFailures = 2;
inline constexpr std::uint32_t kReminderBatches = 4;
inline constexpr std::uint64_t kPartSteps = 14;
inline constexpr std::uint32_t kLadderFailures = 4;
inline constexpr std::uint64_t kLadderSteps = 11;

// Runs the reply's tool calls (each {"id", "function": {"name", "arguments"}})
// at step `step` and appends their tool messages, then the pictures message,
// the reading nudge and the plan-part messages, to the conversation.
void run_batch(agent::RequestState& state, const std::vector<json::Json>& calls, std::uint64_t step);

// Before a model request at step `step`: moves one rung up the model ladder
// when the turn is stuck (failed calls in a row, a new Theme Check fix round,
// or many steps without a changed file). True when it moved.
bool climb_ladder(agent::RequestState& state, std::uint64_t step);

}  // namespace quillmark::turn
