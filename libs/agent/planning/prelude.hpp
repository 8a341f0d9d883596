#pragma once
// What a turn settles before its step loop: whether to ask the merchant one
// question first, then a brief for a normal request or a plan for a big one.
// Every model request here forces one tool. Nothing of it fails the turn: a
// failed step simply leaves its result out.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

#include "agent/planning/ask_first.hpp"
#include "agent/turn/request_state.hpp"
#include "protocol/catalog.hpp"

namespace quillmark::prelude {

inline constexpr unsigned kForcedMaxTokens = 1000;
inline constexpr unsigned kPlanMaxTokens = 16000;

// Sends the system message, the conversation and `instruction` as a last user
// message (never kept in the conversation) to `model`, forcing the tool of
// `definition`; the arguments of the reply's first call of that tool when they
// are JSON text, else none.
std::optional<nlohmann::json> force_tool(agent::RequestState& state, std::string_view model,
                                         const nlohmann::json& definition, std::string_view instruction);

// Puts an ask_user question to the merchant as a call of the turn's own
// ("ask-" and a random id) with its answer, both kept in the conversation, and
// sets the asked flag.
void ask_merchant(agent::RequestState& state, const nlohmann::json& arguments);

// Adds the update_plan definition to the tool definitions unless it is there
// (nothing when they are not a list).
void offer_update_plan(agent::RequestState& state);

// The model writes the ask-first question (decide, on the catalog's brief
// model) with `note`; a usable question is put to the merchant.
void model_decide(agent::RequestState& state, std::string_view note,
                  const catalog::Catalog& catalog = catalog::load_catalog());

// The whole prelude (what turn::prelude runs).
void run(std::string_view message, agent::RequestState& state,
         const catalog::Catalog& catalog = catalog::load_catalog());

}  // namespace quillmark::prelude

namespace quillmark::turn {

// Runs the prelude for the merchant's `message` on the turn's state.
void prelude(std::string_view message, agent::RequestState& state,
             const catalog::Catalog& catalog = catalog::load_catalog());

}  // namespace quillmark::turn
