#pragma once
// The plan of a big request: an ordered list of the visible parts the merchant
// asked for, each closed as done or blocked while the turn builds it, kept in
// `.quillmark/plan.json` in the project folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::planning {

// One part of a plan. Lengths are in characters.
struct PlanItem {
  std::string id;         // "p1", "p2", ... in plan order
  std::string part;       // in the merchant's words, at most 160
  std::string approach;   // an existing section or "new section"; may be empty; at most 120
  std::string done_when;  // "doneWhen": what the merchant will see, at most 300
  std::string status;     // "open", "done" or "blocked"
  std::string note;       // empty until the part is closed
  bool operator==(const PlanItem&) const = default;
};

}  // namespace quillmark::planning

namespace quillmark::planning::plan {

inline constexpr std::size_t kMaxItems = 16;
inline constexpr std::size_t kPartChars = 160;
inline constexpr std::size_t kApproachChars = 120;
inline constexpr std::size_t kDoneWhenChars = 300;

// The plan file's place inside the project folder.
std::filesystem::path file_path(const std::filesystem::path& project_folder);

// The plan file's bytes: a pretty JSON array (two-space indentation), keys
// id, part, approach, doneWhen, status, note in that order, "[]" when empty,
// nothing after the closing bracket.
std::string serialize(const std::vector<PlanItem>& items);

// Writes `.quillmark/plan.json` (the folder made when missing), replacing the
// file. Failures are ignored: the plan in memory stays authoritative.
void save(const std::vector<PlanItem>& items, const std::filesystem::path& project_folder);

// The saved plan of the project; none when the file is missing or is not an
// array of objects whose six members are strings.
std::optional<std::vector<PlanItem>> load(const std::filesystem::path& project_folder);

// One make_plan element as a plan item numbered `number` (its id "p{number}"):
// part, approach and done_when trimmed and cut to 160, 120 and 300 characters
// (anything but a string reads as empty); status "open", no note. None when
// the part is empty.
std::optional<PlanItem> parse_item(const json::Json& element, std::size_t number);

// The plan written by a make_plan call: up to 16 accepted items numbered from
// p1; none when the arguments are no object, `items` is no array or no
// element has a part.
std::optional<std::vector<PlanItem>> parse_plan(const json::Json& arguments);

// "{id}: {part}[ [{approach}]]. Done when: {doneWhen}"
std::string item_line(const PlanItem& item);

// The first item still open; none when every item is closed.
const PlanItem* first_open(const std::vector<PlanItem>& items);
PlanItem* first_open(std::vector<PlanItem>& items);
// The open items, in plan order.
std::vector<const PlanItem*> open_items(const std::vector<PlanItem>& items);
std::vector<PlanItem*> open_items(std::vector<PlanItem>& items);
// Items with status "done".
std::size_t count_done(const std::vector<PlanItem>& items);
// Items that are no longer open (done or blocked).
std::size_t count_closed(const std::vector<PlanItem>& items);
// The items as the plan event shows them.
std::vector<turn::PlanEntry> event_items(const std::vector<PlanItem>& items);

// Where the plan stands, for the model: the next open item and the ids of the
// others, or the closing sentence when none is open. Blocked counts as done.
std::string progress_text(const std::vector<PlanItem>& items);

// The tool message that answers make_plan: how to work through the plan,
// then every item's line.
std::string plan_saved_text(const std::vector<PlanItem>& items);

// Added to the system message of the request that makes the plan.
inline constexpr std::string_view kPlanInstruction =
    "First, plan. Call make_plan with one item per visible part of what the merchant asked for, top to "
    "bottom. If they attached a design, include every part of it you can see, details too (labels, badges, "
    "color dots, review stars, icons). For each item, pick an existing section of this theme from the theme "
    "map when one fits; otherwise say \"new section\". Write done_when as what the merchant will see, "
    "specifically. Plan only; nothing is built in this step.";

}  // namespace quillmark::planning::plan
