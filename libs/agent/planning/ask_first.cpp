/*
 * Builds the platform's yes-or-no request on whether to ask the merchant first, reads its reply,
 * and defines the model's decide tool. server_decide sends decide_state and decide_questions
 * through the host and hands any reply to read_decision. A failed call and a reply of the wrong
 * shape both end as Undecided, so callers see one value for every kind of failure.
 */
#include "agent/planning/ask_first.hpp"

#include <nlohmann/json.hpp>

#include "agent/calls/question.hpp"
#include "protocol/host.hpp"

namespace quillmark::ask_first {

using nlohmann::json;

namespace {
json str(std::string_view description) { return json{{"type", "string"}, {"description", description}}; }
}  // namespace

json decide_state(std::string_view message) { return json{{"request", message}}; }

json decide_questions() {
  return json{{"open",
               {{"type", "noul"},
                {"instructions", kInstructions},
                {"criteria", {{"true", kCriterionTrue}, {"false", kCriterionFalse}}}}}};
}

AskDecision read_decision(const json& reply) {
  const json* value = &reply;
  // Walks reply.answers.open.noul one level per key and gives up as undecided at the first
  // non-object or missing key; "open" is the question key that decide_questions builds.
  for (const char* key : {"answers", "open", "noul"}) {
    if (!value->is_object()) return AskDecision::Undecided;
    auto it = value->find(key);
    if (it == value->end()) return AskDecision::Undecided;
    value = &*it;
  }
  if (!value->is_number()) return AskDecision::Undecided;
  // Any JSON number is read as a double: an integer 1 asks, and exactly 0.7 asks because the
  // comparison is at or above the threshold.
  return value->get<double>() >= kAskThreshold ? AskDecision::Ask : AskDecision::No;
}

AskDecision server_decide(std::string_view message, host::Host& host) {
  auto reply = host.decide(decide_state(message), decide_questions());
  // A failed call gives Undecided, not No, so the caller can still fall back to the model's own
  // decision.
  if (!reply) return AskDecision::Undecided;
  return read_decision(*reply);
}

json decide_definition() {
  return json{{"type", "function"},
              {"function",
               {{"name", "decide"},
                {"description", "Whether to ask the merchant one question before any work, and the question."},
                {"parameters",
                 {{"type", "object"},
                  {"required", {"ask"}},
                  {"properties",
                   {{"ask", {{"type", "boolean"}, {"description", "True only when the request leaves the direction open"}}},
                    {"question", str("One short question in plain words (when ask is true)")},
                    {"options",
                     {{"type", "array"}, {"minItems", 2}, {"maxItems", 4}, {"items", tools::ask_user::option_schema()}}}}}}}}}};
}

}  // namespace quillmark::ask_first
