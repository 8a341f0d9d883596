/*
 * Runs the pre-step work of a turn. Each request is built from the system message and a copy of
 * the conversation, forces one tool, and goes through state.host. Results are written back into
 * the RequestState: questions and answers into the conversation, the asked flag, the plan and its
 * update_plan tool, and the brief. In run, the ask decision comes first, so any answer is already
 * in the conversation that later requests copy. A big request then gets only a plan, and any other
 * request can get a brief. write_brief reads the asked flag, so at most one question is put to the
 * merchant per request.
 */
#include "agent/planning/prelude.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "agent/calls/question.hpp"
#include "agent/context/call_ids.hpp"
#include "agent/context/helpers.hpp"
#include "agent/context/images.hpp"
#include "agent/planning/brief.hpp"
#include "agent/tools/definitions.hpp"
#include "base/ids.hpp"
#include "protocol/host.hpp"

namespace quillmark::prelude {

using nlohmann::json;

namespace {

// A request of the prelude: the reply message, or none when it failed.
std::optional<json> send(agent::RequestState& state, json body) {
  // A missing host gives none, the same result as a failed request, so callers need no separate
  // check.
  if (state.host == nullptr) return std::nullopt;
  auto reply = state.host->chat(std::move(body));
  // Both a transport failure and a reply that is not ok give none.
  if (!reply || !reply->ok()) return std::nullopt;
  return reply->value().message;
}

// The system message goes first, then the conversation. The reserve of two extra slots covers the
// system message and the instruction that force_tool appends.
std::vector<json> copied_messages(const agent::RequestState& state, json system_message) {
  std::vector<json> messages;
  messages.reserve(state.conversation.size() + 2);
  messages.push_back(std::move(system_message));
  messages.insert(messages.end(), state.conversation.begin(), state.conversation.end());
  return messages;
}

// Every prelude request forces a tool ("toolChoice" "required") and has caching turned off.
json request_body(std::string_view model, std::vector<json> messages, const json& definition, unsigned max_tokens) {
  return json{{"model", model},
              {"messages", std::move(messages)},
              {"tools", json::array({definition})},
              {"toolChoice", "required"},
              {"maxTokens", max_tokens},
              {"cache", false}};
}

// Converts a parsed question back into ask_user's argument shape: the question and a list of label
// and description options.
json question_arguments(const tools::ask_user::Question& question) {
  json options = json::array();
  for (const auto& o : question.options) options.push_back({{"label", o.label}, {"description", o.description}});
  return {{"question", question.question}, {"options", std::move(options)}};
}

// The plan of a big request; nothing when the request fails or gives no usable item.
void write_plan(agent::RequestState& state) {
  // Uses the last ladder rung when there is one, else the turn's model. A spec "m@high" gives
  // model "m" and effort "high". With no '@', substr(0, npos) keeps the whole spec and the effort
  // stays empty.
  std::string spec = !state.ladder.rungs.empty() ? state.ladder.rungs.back() : state.model;
  const std::size_t at = spec.find('@');
  const std::string model = spec.substr(0, at);
  const std::string effort = at == std::string::npos ? std::string() : spec.substr(at + 1);

  // Works on a copy of the system message. The plan instruction is appended only when content is
  // an array; otherwise the system message goes out unchanged.
  json system = state.system_message;
  if (system.is_object() && system.contains("content") && system["content"].is_array())
    system["content"].push_back({{"type", "text"}, {"text", planning::plan::kPlanInstruction}});
  std::vector<json> messages = copied_messages(state, std::move(system));
  if (state.host) images::describe(model, messages, state.descriptions, *state.host);
  json body = request_body(model, std::move(messages), planning::plan::make_plan_definition(), kPlanMaxTokens);
  // The effort field is sent only when the spec carried one.
  if (!effort.empty()) body["effort"] = effort;

  auto reply = send(state, std::move(body));
  // Each failure below returns before anything is emitted, saved or added to the conversation.
  if (!reply) return;
  auto call = tools::first_call(*reply, "make_plan");
  if (!call) return;
  auto items = planning::plan::parse_plan(call->second);
  if (!items) return;

  state.emit(turn::TurnEvent::Plan{planning::plan::event_items(*items)});
  planning::plan::save(*items, state.project_folder);
  // The call as the reply gave it, but for an id too long for the requests
  // and the chat file, which gets a short one in the call and its answer.
  json calls = json::array({std::move(call->first)});
  history::fit_call_ids(calls, state.conversation, "call_plan_");
  // The id is read after fit_call_ids may have shortened it. When it is not a string, the answer
  // uses "plan" as its tool_call_id.
  const json id = calls[0].is_object() ? calls[0].value("id", json()) : json();
  // The call and its answer are added as an assistant/tool pair, so later steps see the plan as
  // already made.
  state.conversation.push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(calls)}});
  state.conversation.push_back({{"role", "tool"},
                                {"tool_call_id", id.is_string() ? id.get<std::string>() : std::string("plan")},
                                {"content", planning::plan::plan_saved_text(*items)}});
  // update_plan is offered only once a plan exists.
  offer_update_plan(state);
  state.plan = std::move(*items);
}

void write_brief(std::string_view message, agent::RequestState& state, ask_first::AskDecision decision,
                 const catalog::Catalog& catalog) {
  // Skips when a plan already exists, when needs_brief rejects the message for this request size,
  // or when the turn is stopped.
  if (state.plan || !brief::needs_brief(message, state.limits.big) || state.stopped()) return;
  // A question may be asked only when the server left the decision open and nothing has been asked
  // in this request yet.
  const bool may_ask = decision == ask_first::AskDecision::Undecided && !state.asked;
  const std::string current = state.model.substr(0, state.model.find('@'));
  const catalog::Model* known = catalog.model(current);
  // Uses the turn's own model (with any "@effort" cut off) when the catalog lists it with tier
  // "Fast". An unknown or slower model uses the catalog's brief helper instead.
  const std::string model = known != nullptr && known->tier == "Fast" ? current : catalog.helpers.brief;

  const json definition = brief::write_brief_definition();
  auto arguments = force_tool(state, model, definition, brief::kFirstNote);
  if (!arguments) return;
  // When a question is not allowed, the first arguments go straight to from_arguments. That fails
  // if they hold only a question.
  if (auto question = brief::parse_question(*arguments); question && may_ask) {
    if (state.stopped()) return;
    ask_merchant(state, question_arguments(*question));
    // The second forced call sees the merchant's answer, because ask_merchant has already put it
    // in the conversation.
    arguments = force_tool(state, model, definition, brief::kSecondNote);
    if (!arguments) return;
  }
  auto made = brief::from_arguments(*arguments);
  if (!made) return;
  // The brief is added as a user message, stored, and then moved into the emitted event, in that
  // order.
  state.conversation.push_back({{"role", "user"}, {"content", brief::brief_text(*made)}});
  state.brief = *made;
  state.emit(turn::TurnEvent::Brief{std::move(*made)});
}

}  // namespace

std::optional<json> force_tool(agent::RequestState& state, std::string_view model, const json& definition,
                               std::string_view instruction) {
  // The instruction is appended only to this copy, never to state.conversation.
  std::vector<json> messages = copied_messages(state, state.system_message);
  messages.push_back({{"role", "user"}, {"content", instruction}});
  if (state.host) images::describe(model, messages, state.descriptions, *state.host);
  auto reply = send(state, request_body(model, std::move(messages), definition, kForcedMaxTokens));
  if (!reply) return std::nullopt;
  // .at throws when the definition lacks function or function.name, so definitions must have both.
  const json& function = definition.at("function");
  auto call = tools::first_call(*reply, function.at("name").get_ref<const std::string&>());
  if (!call) return std::nullopt;
  return std::move(call->second);
}

void ask_merchant(agent::RequestState& state, const json& arguments) {
  if (state.host == nullptr) return;
  // A fresh random id ties the assistant call to its tool answer.
  const std::string id = "ask-" + ids::random_id();
  // The call is recorded before ask_user runs. Its arguments are stored as a JSON string, as in
  // the chat's tool_calls shape.
  state.conversation.push_back(
      {{"role", "assistant"},
       {"content", nullptr},
       {"tool_calls",
        json::array({{{"id", id}, {"type", "function"}, {"function", {{"name", "ask_user"}, {"arguments", arguments.dump()}}}}})}});
  tools::ToolOutput out = calls::ask_user(arguments, state.host->pending_approvals(), state.sink, state.project_id);
  // Whatever text ask_user returns becomes the tool answer, and the asked flag is set after it.
  state.conversation.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(out.text)}});
  state.asked = true;
}

void offer_update_plan(agent::RequestState& state) {
  if (!state.tool_definitions.is_array()) return;
  // Matches by function name, so calling this more than once adds only one update_plan definition.
  for (const json& d : state.tool_definitions) {
    if (d.is_object() && d.contains("function") && d["function"].is_object() &&
        d["function"].value("name", json()) == "update_plan")
      return;
  }
  state.tool_definitions.push_back(planning::plan::update_plan_definition());
}

void model_decide(agent::RequestState& state, std::string_view note, const catalog::Catalog& catalog) {
  // Always uses the catalog's brief helper model, whatever the turn's model is.
  auto arguments = force_tool(state, catalog.helpers.brief, ask_first::decide_definition(), note);
  if (!arguments) return;
  auto question = brief::parse_question(*arguments);
  if (!question) return;
  ask_merchant(state, question_arguments(*question));
}

void run(std::string_view message, agent::RequestState& state, const catalog::Catalog& catalog) {
  using ask_first::AskDecision;
  const bool big = state.limits.big;
  AskDecision decision = AskDecision::Undecided;
  // The server decision is skipped for a small request that needs no brief, when a design is
  // attached, or when the turn is stopped. In those cases the decision stays Undecided.
  const bool skip_decision =
      (!big && !brief::needs_brief(message, false)) || state.design_attached || state.stopped();
  if (!skip_decision && state.host) {
    decision = ask_first::server_decide(message, *state.host);
    // Only Ask leads to a question written with kAskNote. Any other server answer asks nothing
    // here.
    if (decision == AskDecision::Ask) model_decide(state, ask_first::kAskNote, catalog);
  }
  // A big request the server left Undecided, including when it was never asked or there is no
  // host, still gets a model-written question with kFallbackNote.
  if (decision == AskDecision::Undecided && big && !state.design_attached && !state.stopped())
    model_decide(state, ask_first::kFallbackNote, catalog);
  // A big request ends after the plan whether or not the plan succeeded, so it never gets a brief.
  if (big && !state.stopped()) {
    write_plan(state);
    return;
  }
  write_brief(message, state, decision, catalog);
}

}  // namespace quillmark::prelude

namespace quillmark::turn {

void prelude(std::string_view message, agent::RequestState& state, const catalog::Catalog& catalog) {
  // Forwards to prelude::run so the turn code calls it under its own namespace.
  prelude::run(message, state, catalog);
}

}  // namespace quillmark::turn
