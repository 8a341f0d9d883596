#pragma once
// Asking the merchant: the question tool's arguments, the wait for an answer
// from the interface (shared with the approvals of tool calls) and the tool
// itself, which shows one question with its options and waits for the answer.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context/helpers.hpp"
#include "agent/tools/output.hpp"
#include "base/result.hpp"
#include "protocol/approvals.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::tools::ask_user {

inline constexpr std::size_t kMaxQuestionChars = 300;
inline constexpr std::string_view kNoQuestion = "Give a question";
inline constexpr std::string_view kBadOptions = "Offer 2 to 4 options, each with a label";

struct Question {
  std::string question;                      // trimmed, at most 300 characters
  std::vector<::quillmark::ask_user::AskOption> options;  // 2 to 4, in the order given
  bool operator==(const Question&) const = default;
};

// The schema of one offered answer in the decide and write_brief definitions:
// an object with the required "label" ("A few words") and "description".
nlohmann::json option_schema();

// Reads "question" and "options" of ask_user, decide or write_brief arguments.
// Errors: "missing “question”", "Give a question", "Offer 2 to 4 options, each with a label".
Result<Question> parse(const nlohmann::json& args);

}  // namespace quillmark::tools::ask_user

namespace quillmark::calls {

inline constexpr std::size_t kMaxAnswerChars = 2000;
inline constexpr std::string_view kNoAnswer =
    "The merchant didn't answer. Choose the most sensible option yourself, and say which one you chose in your "
    "summary.";

// "ai-" and a fresh random id.
std::string new_request_id();

// Puts a request of `project_id`'s turn before the merchant and waits for the
// answer, with no time limit and no lock held: a fresh request id is
// registered in `pending` (an older entry under it is replaced), `announce`
// shows the request under that id, and the wait ends with the decision sent by
// agent_approve, or none when the entry was dropped (that project's interrupt).
std::optional<agent::ApprovalDecision> wait_for_merchant(agent::PendingApprovals& pending, const std::string& project_id,
                                                         const std::function<void(const std::string&)>& announce);

// The question tool: parses the arguments (a failure is its text, ok false,
// and nothing is shown), sends the question event and waits for the answer.
// "The merchant answered: <answer>" for a non-blank answer (trimmed, at most
// 2,000 characters), else the didn't-answer text; both ok.
tools::ToolOutput ask_user(const nlohmann::json& args, agent::PendingApprovals& pending, const turn::EventSink& sink,
                           const std::string& project_id);

}  // namespace quillmark::calls
