/*
 * Defines the write_brief tool, turns its arguments into either a question for the merchant or a
 * turn::Brief, and renders a brief as the user message handed to the model. Argument members are
 * read through member, which gives a shared null for missing keys or non-object arguments. Every
 * reader below therefore copes with malformed arguments without a lookup throwing.
 */
#include "agent/planning/brief.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "agent/context/helpers.hpp"

namespace quillmark::brief {

using nlohmann::json;

namespace {

json str(std::string_view description) { return json{{"type", "string"}, {"description", description}}; }

// The static null is returned by reference and shared by every lookup, so callers may only read
// it.
const json& member(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace

json write_brief_definition() {
  json properties = {
      {"kind",
       {{"type", "string"},
        {"enum", {"change", "question", "other"}},
        {"description",
         "change: they want the store changed; question: they ask something; other: not about their store"}}},
      {"goal", str("One specific sentence: what changes and roughly how, e.g. \"Make the header stay at the top of "
                   "the screen while shoppers scroll\"")},
      {"where", str("The page and the part of it, the way the merchant would say it, e.g. \"Home page, below the "
                    "banner\"")},
      {"done_when",
       {{"type", "array"},
        {"items", {{"type", "string"}}},
        {"maxItems", 4},
        {"description", "1-4 short things the merchant will see when it's done, on desktop and phone"}}},
      {"assumptions",
       {{"type", "array"},
        {"items", {{"type", "string"}}},
        {"description", "Choices you made that the merchant didn't specify"}}},
      {"ask",
       {{"type", "boolean"},
        {"description",
         "True only when the request leaves the direction open and nothing settles it: ask the merchant first"}}},
      {"question", str("When ask is true: one short question in plain words")},
      {"options", {{"type", "array"}, {"minItems", 2}, {"items", tools::ask_user::option_schema()}}},
  };
  // Only kind and goal are required by the schema, so every other member must be treated as
  // possibly missing when the arguments are read.
  return json{
      {"type", "function"},
      {"function",
       {{"name", "write_brief"},
        {"description", "Restate the merchant's request as a short brief they can check before any work starts."},
        {"parameters",
         {{"type", "object"}, {"required", {"kind", "goal"}}, {"properties", std::move(properties)}}}}}};
}

std::optional<tools::ask_user::Question> parse_question(const json& args) {
  const json& ask = member(args, "ask");
  // A missing or non-boolean ask, or ask false, gives no question, and the options are then never
  // parsed.
  if (!ask.is_boolean() || !ask.get<bool>()) return std::nullopt;
  // The question and its options are read from the same arguments; when they are unusable there is
  // no question even though ask is true.
  auto parsed = tools::ask_user::parse(args);
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}

std::vector<std::string> text_list(const json& value, std::size_t max) {
  std::vector<std::string> out = text::normalize_spaces_list(value, kItemChars);
  // Blank elements are already dropped before the cut, so the first `max` usable texts are kept;
  // for example, with max 4 and six usable items, the fifth and sixth are discarded.
  if (out.size() > max) out.resize(max);
  return out;
}

std::optional<turn::Brief> from_arguments(const json& args) {
  const json& kind = member(args, "kind");
  // Only a string kind other than "change" rejects; a missing kind, or a number in its place,
  // passes as a change.
  if (kind.is_string() && kind.get_ref<const std::string&>() != "change") return std::nullopt;
  auto goal = text::normalize_spaces(member(args, "goal"), kGoalChars);
  // Without a usable goal there is no brief, whatever the other members hold.
  if (!goal) return std::nullopt;
  turn::Brief brief;
  brief.goal = std::move(*goal);
  // A missing or unusable where becomes an empty location, which brief_text then leaves out.
  brief.location = text::normalize_spaces(member(args, "where"), kLocationChars).value_or("");
  brief.done_when = text_list(member(args, "done_when"), kMaxDoneWhen);
  brief.assumptions = text_list(member(args, "assumptions"), kMaxAssumptions);
  return brief;
}

std::string brief_text(const turn::Brief& brief) {
  std::string out =
      "[Quillmark] The brief the merchant sees for this request (made from their words; where it differs from what "
      "they wrote, follow them):\nGoal: " +
      brief.goal;
  // Each optional line appears only when its member is non-empty; two done_when items a and b give
  // "\nDone when the merchant sees:\n- a\n- b", while assumptions share one line joined with "; ".
  if (!brief.location.empty()) out += "\nWhere: " + brief.location;
  if (!brief.done_when.empty())
    out += fmt::format("\nDone when the merchant sees:\n- {}", fmt::join(brief.done_when, "\n- "));
  if (!brief.assumptions.empty()) out += fmt::format("\n\nAssumed: {}", fmt::join(brief.assumptions, "; "));
  // The closing sentence is always appended, however little the brief holds.
  out +=
      "\nIt's what the merchant expects to see, not a list to verify by reading code: make the change the simplest "
      "way the theme allows (an existing setting first), then finish.";
  return out;
}

}  // namespace quillmark::brief
