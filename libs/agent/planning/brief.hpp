#pragma once
// The brief of a normal request: the model restates the merchant's request
// with the forced tool write_brief (goal, where, what the merchant will see,
// the choices it made), which may instead carry one question to the merchant.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/calls/question.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::brief {

inline constexpr std::size_t kGoalChars = 300;
inline constexpr std::size_t kLocationChars = 160;
inline constexpr std::size_t kItemChars = 200;
inline constexpr std::size_t kMaxDoneWhen = 4;
inline constexpr std::size_t kMaxAssumptions = 3;

// The last user message of the first brief request.
inline constexpr std::string_view kFirstNote =
    "[Quillmark] Before any work, restate this request as a short brief with write_brief, for the merchant to "
    "check. Write it in the merchant's language, in plain words. Be specific: where a detail is vague, fill the "
    "gap with a sensible choice that fits the store notes, the brand brief and what the store sells, and list "
    "those choices as assumptions. Only when the whole direction is open (it could go several clearly different "
    "ways that would look very different, like \"redesign the hero\" or \"make it more modern\", and nothing "
    "settles it), set ask with one question and 2-4 concrete options instead of choosing for the merchant. If the "
    "request refers to the last change (\"it\", \"bigger still\"), the brief says what \"it\" is. Don't plan code "
    "or name files. Nothing is built in this step.";
// The last user message of the brief request after the merchant answered its question.
inline constexpr std::string_view kSecondNote =
    "[Quillmark] The merchant answered your question above. Restate the request as a brief with write_brief, "
    "following their choice. Don't ask again.";

// The write_brief tool definition.
nlohmann::json write_brief_definition();

// The question of write_brief (or decide) arguments: only when "ask" is the
// boolean true and the question and its options are usable.
std::optional<tools::ask_user::Question> parse_question(const nlohmann::json& args);

// Up to `max` texts of a JSON list, each with its white space folded and cut to
// 200 characters; blank and non-text elements are skipped and do not count.
// Anything but a list gives none.
std::vector<std::string> text_list(const nlohmann::json& value, std::size_t max);

// The brief of write_brief arguments; none for a "kind" other than "change"
// (a missing or non-text kind counts as a change) or an empty goal.
std::optional<turn::Brief> from_arguments(const nlohmann::json& args);

// The user message that hands the brief to the model.
std::string brief_text(const turn::Brief& brief);

}  // namespace quillmark::brief
