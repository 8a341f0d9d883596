#pragma once
// The checks after a model reply without tool calls. They run in a fixed
// order on the request's state, and the first one that finds something ends
// the call with its one "[Quillmark]" message for the model; the later ones
// wait for the next call. Each has its own limit on how often it may send the
// model back, counted in the state, so a request never loops on the checks.
// A check that cannot do its work passes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/checks/gate.hpp"
#include "protocol/turn_event.hpp"
#include "shopify/theme_check.hpp"

namespace quillmark::catalog {
struct Catalog;
}

namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::checks {

inline constexpr std::uint32_t kGatePasses = 2;
inline constexpr std::uint32_t kPagePasses = 2;
inline constexpr std::uint32_t kPlanPasses = 3;

inline constexpr std::string_view kGateMessage =
    "[Quillmark] Theme Check found errors in files you changed. Fix them, then summarize again:\n";
inline constexpr std::string_view kPlanMessageStart = "[Quillmark] These parts of the plan aren't done yet:\n";
inline constexpr std::string_view kPlanMessageEnd =
    "\nBuild them now, calling update_plan as each is done. If one truly can't be done, mark it blocked with the "
    "reason. Then summarize.";

struct AfterAnswerOptions {
  theme_check::RunOptions theme_check;  // every Theme Check run of the gate
  std::chrono::milliseconds page_limit = kPageLimit;
  const catalog::Catalog* catalog = nullptr;  // the checker model's; null: the compiled-in catalog
};

// Runs the checks for the answer given at turn step `step`: none when all
// passed or were skipped, else the message of the first that found something.
// The changed files are read at every call; every once-only flag is set before
// its check works, and a counter grows only with a message. Stops early (none)
// once the request's cancel token is cancelled. Blocks.
std::optional<std::string> run_after_answer(agent::RequestState& state, std::uint64_t step,
                                            const AfterAnswerOptions& options = {});

// A failed check's progress row: tool_use {id, name, summary}, then
// tool_result {id, ok: false}. Nothing without a sink.
void emit_step(const turn::EventSink& sink, const std::string& id, const std::string& name,
               const std::string& summary);

}  // namespace quillmark::checks
