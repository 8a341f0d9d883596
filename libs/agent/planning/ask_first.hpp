#pragma once
// Whether to ask the merchant one question before any work: the platform's
// cheap yes-or-no classification first, and the texts of the model's own
// decision (the decide tool and its two notes).
#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace quillmark::host {
class Host;
}

namespace quillmark::ask_first {

enum class AskDecision { Ask, No, Undecided };

// The platform's likelihood at or above which the merchant is asked.
inline constexpr double kAskThreshold = 0.7;

inline constexpr std::string_view kInstructions =
    "Does this request to change an online store leave the visual direction open, so the store owner should be "
    "asked which direction they want before any work starts?";
inline constexpr std::string_view kCriterionTrue =
    "It could go several clearly different ways that would look very different, and the request doesn't say which "
    "(for example 'redesign the hero' or 'make it more modern' with no style described).";
inline constexpr std::string_view kCriterionFalse =
    "It says what to change and how it should look, or it is a small or specific change where a sensible default "
    "fits.";

// The last user message of the decide request when the platform said ask.
inline constexpr std::string_view kAskNote =
    "[Quillmark] This request leaves the direction open. Before any work, ask the merchant one question with decide "
    "(ask: true): one short question in the merchant's language, with 2-4 concrete options that differ in what the "
    "merchant will see, each with one sentence. Nothing is built in this step.";
// The same when the platform gave no decision for a big request.
inline constexpr std::string_view kFallbackNote =
    "[Quillmark] Before any work, decide whether to ask the merchant one question first, with decide. Ask only when "
    "the request leaves the direction open: it could go several clearly different ways that would look very "
    "different (\"Redesign the hero\", \"Make my home page more modern\"), and nothing settles it (their words, an "
    "attached design, the store notes, the brand brief). Don't ask when they described what they want, even "
    "briefly (\"Make the header sticky\", \"Add trust badges under Add to cart\", a redesign that lists its parts), "
    "when a sensible default fits the store, or for small changes. When you ask: one short question in the "
    "merchant's language, with 2-4 concrete options that differ in what the merchant will see, each with one "
    "sentence. Nothing is built in this step.";

// {"request": message} and {"open": {"type": "noul", "instructions", "criteria"}}.
nlohmann::json decide_state(std::string_view message);
nlohmann::json decide_questions();

// The decision read from a reply: answers.open.noul as any JSON number, read
// only through objects; 0.7 or more asks. Anything else is undecided.
AskDecision read_decision(const nlohmann::json& reply);

// Asks the platform through the host; a failed call is undecided.
AskDecision server_decide(std::string_view message, host::Host& host);

// The decide tool definition of the model's decision.
nlohmann::json decide_definition();

}  // namespace quillmark::ask_first
