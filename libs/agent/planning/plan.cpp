/*
 * Keeps a big request's plan. parse_plan turns make_plan arguments into numbered open items, and
 * save and load move them through `.quillmark/plan.json` under the file's lock. The remaining
 * functions count statuses and render text for the model and the plan event. Status is a plain
 * string compared with "open" and "done", so any other value, blocked included, counts as closed.
 * serialize and load both walk members, so the file's keys and their order come from that one
 * table.
 */
#include "agent/planning/plan.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/output.hpp"
#include "base/files_beneath.hpp"

namespace quillmark::planning::plan {

namespace {

constexpr std::string_view kOpen = "open";
constexpr std::string_view kDone = "done";

// The six members in their file order.
std::array<std::pair<std::string_view, const std::string*>, 6> members(const PlanItem& item) {
  // The pointers refer into `item`, so the array is valid only while the item lives; load uses it
  // on an empty item just for the key names.
  return {{{"id", &item.id},
           {"part", &item.part},
           {"approach", &item.approach},
           {"doneWhen", &item.done_when},
           {"status", &item.status},
           {"note", &item.note}}};
}

constexpr std::string_view kFile = ".quillmark/plan.json";

}  // namespace

std::filesystem::path file_path(const std::filesystem::path& project_folder) { return project_folder / kFile; }

std::string serialize(const std::vector<PlanItem>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += "\n  {";
    bool first = true;
    for (const auto& [key, value] : members(items[i])) {
      if (!first) out += ',';
      first = false;
      out += "\n    ";
      out += json::escape_string(key);
      out += ": ";
      // Keys and values both go through escape_string, so each item becomes "\n  {\n    \"id\":
      // ..." with one member per line.
      out += json::escape_string(*value);
    }
    out += "\n  }";
  }
  // Only a non-empty list gets a newline before the bracket, so an empty plan serializes as
  // exactly "[]".
  if (!items.empty()) out += '\n';
  out += ']';
  return out;
}

void save(const std::vector<PlanItem>& items, const std::filesystem::path& project_folder) {
  // Only `.quillmark` is made: a project folder that is gone stays gone. A
  // link in the file's place (or the folder's) is refused and left alone.
  const fs::Beneath file{project_folder, std::string(kFile)};
  // load takes the same per-file lock, so a read and a write of this file do not overlap.
  std::lock_guard lock(fs::lock_for(file));
  (void)fs::write_atomic(file, serialize(items));
}

std::optional<std::vector<PlanItem>> load(const std::filesystem::path& project_folder) {
  const fs::Beneath file{project_folder, std::string(kFile)};
  // The lambda scopes the lock to the read alone, so parsing happens after the lock is released.
  Result<std::optional<std::string>> bytes = [&] {
    std::lock_guard lock(fs::lock_for(file));
    return fs::read_file(file);
  }();
  // A read error and a missing file both give none.
  if (!bytes || !bytes.value()) return std::nullopt;
  auto parsed = json::parse_strict(*bytes.value());
  if (!parsed || !parsed.value().is_array()) return std::nullopt;
  std::vector<PlanItem> items;
  for (const auto& element : parsed.value()) {
    // One bad element rejects the whole file rather than being skipped.
    if (!element.is_object()) return std::nullopt;
    PlanItem item;
    // All six keys are checked to be strings before any is read, so the `at` calls below cannot
    // throw.
    for (const auto& [key, value] : members(item)) {
      auto it = element.find(key);
      if (it == element.end() || !it->is_string()) return std::nullopt;
    }
    auto str = [&](const char* key) { return element.at(key).get<std::string>(); };
    item = {str("id"), str("part"), str("approach"), str("doneWhen"), str("status"), str("note")};
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<PlanItem> parse_item(const json::Json& element, std::size_t number) {
  // The number becomes the id; parse_plan passes the count of accepted items plus one, so ids have
  // no gaps.
  std::string part = tools::json_text_clipped(element, "part", kPartChars);
  if (part.empty()) return std::nullopt;
  return PlanItem{fmt::format("p{}", number),
                  std::move(part),
                  tools::json_text_clipped(element, "approach", kApproachChars),
                  tools::json_text_clipped(element, "done_when", kDoneWhenChars),
                  std::string(kOpen),
                  {}};
}

std::optional<std::vector<PlanItem>> parse_plan(const json::Json& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto list = arguments.find("items");
  if (list == arguments.end() || !list->is_array()) return std::nullopt;
  std::vector<PlanItem> items;
  for (const auto& element : *list) {
    // Stops at 16 accepted items; a rejected element takes no number and does not count toward the
    // limit, so elements with a part, without one, and with one give p1 and p2.
    if (items.size() == kMaxItems) break;
    if (auto item = parse_item(element, items.size() + 1)) items.push_back(std::move(*item));
  }
  // A list in which no element has a usable part is no plan.
  if (items.empty()) return std::nullopt;
  return items;
}

std::string item_line(const PlanItem& item) {
  // An empty approach adds no brackets, as in "p2: Footer. Done when: ...".
  std::string approach = item.approach.empty() ? std::string() : " [" + item.approach + "]";
  return fmt::format("{}: {}{}. Done when: {}", item.id, item.part, approach, item.done_when);
}

const PlanItem* first_open(const std::vector<PlanItem>& items) {
  for (const auto& item : items) {
    if (item.status == kOpen) return &item;
  }
  return nullptr;
}

PlanItem* first_open(std::vector<PlanItem>& items) {
  // The mutable overload reuses the const search; the pointer it returns points into the caller's
  // non-const vector.
  return const_cast<PlanItem*>(first_open(std::as_const(items)));
}

std::vector<const PlanItem*> open_items(const std::vector<PlanItem>& items) {
  std::vector<const PlanItem*> open;
  for (const auto& item : items) {
    if (item.status == kOpen) open.push_back(&item);
  }
  return open;
}

std::vector<PlanItem*> open_items(std::vector<PlanItem>& items) {
  std::vector<PlanItem*> open;
  for (auto& item : items) {
    if (item.status == kOpen) open.push_back(&item);
  }
  return open;
}

std::size_t count_done(const std::vector<PlanItem>& items) {
  std::size_t n = 0;
  for (const auto& item : items) n += item.status == kDone;
  return n;
}

std::size_t count_closed(const std::vector<PlanItem>& items) {
  // Closed is everything not open, so blocked and any unknown status both count.
  return items.size() - open_items(items).size();
}

std::vector<turn::PlanEntry> event_items(const std::vector<PlanItem>& items) {
  std::vector<turn::PlanEntry> entries;
  entries.reserve(items.size());
  for (const auto& item : items) entries.push_back({item.id, item.part, item.status, item.note});
  return entries;
}

std::string progress_text(const std::vector<PlanItem>& items) {
  const auto open = open_items(items);
  // With nothing open, the text tells the model to run theme_check once and summarize, quoting the
  // total item count.
  if (open.empty()) {
    return fmt::format("Plan: all {} parts are done or blocked. Run theme_check once, then summarize.",
                       items.size());
  }
  std::string then;
  // Only later open items are listed, by id; with open p2, p4 and p5 out of five, the text reads
  // "Plan: 2 of 5 done. Next: p2: ... Then: p4, p5."
  if (open.size() > 1) {
    then = " Then: ";
    for (std::size_t i = 1; i < open.size(); ++i) {
      if (i > 1) then += ", ";
      then += open[i]->id;
    }
    then += '.';
  }
  return fmt::format("Plan: {} of {} done. Next: {}{}", items.size() - open.size(), items.size(),
                     item_line(*open.front()), then);
}

std::string plan_saved_text(const std::vector<PlanItem>& items) {
  std::string lines;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) lines += '\n';
    lines += item_line(items[i]);
  }
  // The instruction paragraph ends in a newline, then every item's line follows, one per line,
  // with none after the last.
  return "Plan saved. Build it part by part, in order. When a part is really in the theme, call update_plan "
         "with done and a short note; if one truly can't be done (it needs the merchant's own content, "
         "say), mark it blocked with the reason. You can't change the plan, and you can't finish while "
         "parts are open.\n" +
         lines;
}

}  // namespace quillmark::planning::plan
