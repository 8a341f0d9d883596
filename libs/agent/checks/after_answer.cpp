/*
 * Runs the post-answer checks in a fixed order: the Theme Check gate, page errors, then open plan
 * items. After those come a screenshot review or second look, then the applied, placeholder and
 * glance checks. The first check that yields a message returns it, and later checks wait for the
 * next call. The gate, page and plan checks count a fix round only when they return a message. The
 * cancel token is consulted between stages, so a stopped request gets nothing.
 */
#include "agent/checks/after_answer.hpp"

#include "agent/checks/applied.hpp"
#include "agent/checks/eyes.hpp"
#include "agent/checks/glance.hpp"
#include "agent/checks/placeholders.hpp"
#include "agent/planning/plan.hpp"
#include "agent/turn/request_state.hpp"
#include "protocol/catalog.hpp"
#include "protocol/host.hpp"

namespace quillmark::checks {

namespace {

using agent::RequestState;

bool stopped(const RequestState& state) { return state.cancel.cancelled(); }

const catalog::Catalog& catalog_of(const AfterAnswerOptions& options) {
  // Without a catalog in the options, the one load_catalog gives is used.
  return options.catalog ? *options.catalog : catalog::load_catalog();
}

std::optional<std::string> gate(RequestState& state, std::uint64_t step, const AfterAnswerOptions& options) {
  // After kGatePasses messages the gate no longer runs, so a model that cannot fix the errors
  // isn't sent back forever.
  if (state.fix_rounds.theme_check >= kGatePasses) return std::nullopt;
  auto lines = theme_check_gate(state.project_folder, state.changed_files, &state.cancel, options.theme_check);
  // Findings from a run that ended in a cancel are dropped: no round is counted and no step is
  // emitted.
  if (!lines || stopped(state)) return std::nullopt;
  ++state.fix_rounds.theme_check;
  // The step number keeps progress row ids apart between answers, e.g. "gate-7".
  emit_step(state.sink, "gate-" + std::to_string(step), "Theme Check", "files changed");
  return std::string(kGateMessage) + *lines;
}

std::optional<std::string> page(RequestState& state, std::uint64_t step, const AfterAnswerOptions& options) {
  if (state.fix_rounds.page >= kPagePasses) return std::nullopt;
  // The origin is the turn's own project's development server; none runs: skipped.
  std::optional<std::string> origin = state.host ? state.host->dev_server_origin() : std::nullopt;
  auto finding = page_errors(origin, state.changed_files, options.page_limit);
  if (!finding) return std::nullopt;
  ++state.fix_rounds.page;
  emit_step(state.sink, "page-" + std::to_string(step), "Preview", "the store page");
  return "[Quillmark] " + *finding;
}

std::optional<std::string> plan(RequestState& state) {
  if (state.fix_rounds.plan >= kPlanPasses || !state.plan) return std::nullopt;
  std::string lines;
  // Each open plan item becomes one line; with none open, nothing is sent and no round is counted.
  for (const planning::PlanItem* item : planning::plan::open_items(*state.plan)) {
    if (!lines.empty()) lines += '\n';
    lines += planning::plan::item_line(*item);
  }
  if (lines.empty()) return std::nullopt;
  ++state.fix_rounds.plan;
  return std::string(kPlanMessageStart) + lines + std::string(kPlanMessageEnd);
}

}  // namespace

void emit_step(const turn::EventSink& sink, const std::string& id, const std::string& name,
               const std::string& summary) {
  if (!sink) return;
  sink(turn::TurnEvent::ToolUse{id, name, summary});
  // The result follows the use at once, marked not ok, so the row shows as a finished failed step.
  sink(turn::TurnEvent::ToolResult{id, false});
}

std::optional<std::string> run_after_answer(RequestState& state, std::uint64_t step, const AfterAnswerOptions& options) {
  // Every check except the plan needs changed files; an answer with no change is only checked
  // against the plan.
  const bool changed = !state.changed_files.empty();
  if (stopped(state)) return std::nullopt;

  if (changed)
    if (auto message = gate(state, step, options)) return message;
  if (stopped(state)) return std::nullopt;
  if (changed)
    if (auto message = page(state, step, options)) return message;
  if (auto message = plan(state)) return message;
  if (stopped(state)) return std::nullopt;

  // The first qualifying answer gets the screenshot review, which may send the model back; the
  // next gets only second_look, which sends no message; later answers get neither.
  if (changed && state.limits.big && state.host && state.host->preview_open()) {
    if (!state.looked) {
      state.looked = true;
      if (auto message = screenshot_review(state, step, catalog_of(options)))
        return message;
    } else if (!state.look_shown) {
      state.look_shown = true;
      second_look(state);
    }
  }
  if (stopped(state)) return std::nullopt;

  // Each once-only flag is set before its check runs, so the check runs at most once per request
  // even when it finds nothing.
  if (changed && !state.applied_done) {
    state.applied_done = true;
    if (auto message = applied(state.project_folder, state.changed_files, state.start_commit)) return message;
  }
  if (stopped(state)) return std::nullopt;
  if (changed && !state.placeholders_done) {
    state.placeholders_done = true;
    if (auto message = placeholders(state.project_folder, state.changed_files, state.start_commit)) return message;
  }
  if (stopped(state)) return std::nullopt;
  if (changed && !state.glance_done) {
    state.glance_done = true;
    // glance returns nothing, so this call ends with none whatever it does.
    glance(state, catalog_of(options));
  }
  return std::nullopt;
}

}  // namespace quillmark::checks
