/*
 * Handles one update_plan call on the request's plan. It reads the item id, status and note from
 * the call's arguments, then checks the note against two lists of excuse phrases. A match may
 * return a one-time nudge instead of applying the update. Otherwise it validates the status and
 * id, changes the item in place, reports it through `emit`, saves the whole plan to the project,
 * and returns the plan's progress. `nudges_given` persists across calls. Each nudge's text
 * includes the item id, so each item can get each kind of nudge at most once.
 */
#include "agent/planning/plan_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/json.hpp"
#include "base/text.hpp"

namespace quillmark::planning::plan {

namespace {

// True when any phrase occurs anywhere in `lowered`. The phrases are lower case, so the caller
// must pass a lower-cased note. For example, "Left it as it is" lowered contains "left it".
template <std::size_t N>
bool mentions(const std::string& lowered, const std::string_view (&phrases)[N]) {
  return std::any_of(std::begin(phrases), std::end(phrases),
                     [&](std::string_view p) { return lowered.find(p) != std::string::npos; });
}

// Chooses at most one nudge. The done check applies only when a design was attached; the blocked
// check applies regardless. Matching is by substring, so "installed" matches "install" and
// "provided" matches "provide".
std::optional<std::string> nudge(const std::string& id, const std::string& status, const std::string& lowered_note,
                                 bool design_attached) {
  // Example: a design is attached, the status is "done" and the note is "kept the existing
  // banner". The note contains "kept", so this nudge is returned.
  if (design_attached && status == "done" && mentions(lowered_note, PLAN_DONE_EXCUSES))
    return fmt::format(
        "[Quillmark] Before {} counts as done: the merchant attached a design to match, and a part that merely "
        "exists isn't done. Compare it with their screenshot (layout, order, sizes, spacing, wording, style). If "
        "the store doesn't look like the design yet, change it to match: restyle the section or rebuild it. If it "
        "truly already matches, call update_plan again and say what matches.",
        id);
  // Example: status "blocked" with the note "Needs your photos first" lowers to a text containing
  // "needs your", so this nudge is returned.
  if (status == "blocked" && mentions(lowered_note, PLAN_BLOCK_EXCUSES))
    return fmt::format(
        "[Quillmark] Don't block {} because it needs the merchant's content. Use what the store has: its products, "
        "collections, pages and photos, its reviews app, a stock photo (find_image) for a lifestyle image. For facts "
        "only the merchant knows, ask with ask_user if you haven't asked in this request. Never build it with "
        "placeholder or example text. If a fact is still missing, build the rest and leave that setting empty so "
        "the part hides; mark it done and say in the note what they can add. Block only what truly can't be built. "
        "If that's the case here, call update_plan again with the reason.",
        id);
  return std::nullopt;
}

}  // namespace

tools::ToolOutput apply_update(const std::filesystem::path& project, const json::Json& args,
                               std::optional<std::vector<PlanItem>>& plan, std::set<std::string>& nudges_given,
                               bool design_attached, const turn::EventSink& emit) {
  // All three fields go through json_text_clipped with limits of 10, 10 and 240. The checks below
  // compare the clipped values.
  const std::string id = tools::json_text_clipped(args, "id", 10);
  const std::string status = tools::json_text_clipped(args, "status", 10);
  const std::string note = tools::json_text_clipped(args, "note", 240);

  // The nudge check runs before any validation, so a nudge can come back even for an id the plan
  // lacks. insert(...).second is true only when this exact text is new. An identical repeat of the
  // call therefore skips the nudge and is applied.
  if (plan)
    if (auto text = nudge(id, status, text::ascii_lower(note), design_attached); text && nudges_given.insert(*text).second)
      return {std::move(*text), {}, true};
  if (!plan) return tools::ToolOutput::failed("There's no plan for this request.");
  // Any other status, such as "pending" or "Done" in a different case, is rejected.
  if (status != "done" && status != "blocked") return tools::ToolOutput::failed(R"(status must be "done" or "blocked")");
  // An empty note is allowed for "done" but not for "blocked".
  if (status == "blocked" && note.empty()) return tools::ToolOutput::failed("Say why it's blocked in the note.");
  auto item = std::find_if(plan->begin(), plan->end(), [&](const PlanItem& i) { return i.id == id; });
  if (item == plan->end())
    return tools::ToolOutput::failed(fmt::format("There's no plan item \"{}\". Items: p1 to p{}.", id, plan->size()));
  // The item is changed in memory first, then the event is emitted and the plan is saved. A
  // missing sink only skips the event.
  item->status = status;
  item->note = note;
  if (emit) emit(turn::TurnEvent::PlanItem{item->id, item->status, item->note});
  save(*plan, project);
  // Returns the progress of the whole plan, not only this item, passed through cut_output.
  return {tools::cut_output(progress_text(*plan)), {}, true};
}

}  // namespace quillmark::planning::plan
