/*
 * Parses the merchant-question tool's arguments into a trimmed question with two to four options,
 * then runs the tool and blocks until the merchant decides. wait_for_merchant is the shared wait
 * behind both this tool and change approvals. It registers the sender under a fresh id before
 * calling announce, so an answer given to the shown id can find its entry. The wait then ends with
 * the decision or with none when the entry is dropped.
 */
#include "agent/calls/question.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "base/ids.hpp"
#include "base/text.hpp"

namespace quillmark::tools::ask_user {

nlohmann::json option_schema() {
  // Each property is a plain string schema that carries its own description text.
  auto text = [](std::string_view description) {
    return nlohmann::json{{"type", "string"}, {"description", description}};
  };
  return {{"type", "object"},
          {"required", {"label", "description"}},
          {"properties",
           {{"label", text("A few words")}, {"description", text("What this choice means for the store, one sentence")}}}};
}

Result<Question> parse(const nlohmann::json& args) {
  auto question = required_str(args, "question");
  if (!question) return err(question.error());
  std::string trimmed = text::trim(*question);
  if (trimmed.empty()) return err(std::string(kNoQuestion));
  auto options = args.find("options");
  if (options == args.end() || !options->is_array()) return err(std::string(kBadOptions));
  Question out;
  // Entries that parse_option rejects are skipped rather than failing the call. Only the kept ones
  // are counted: five entries of which three parse still pass.
  for (const auto& entry : *options) {
    if (auto option = ::quillmark::ask_user::parse_option(entry)) out.options.push_back(std::move(*option));
  }
  if (out.options.size() < 2 || out.options.size() > 4) return err(std::string(kBadOptions));
  // The limit applies after trimming, and a longer question is shortened to kMaxQuestionChars
  // rather than refused.
  out.question = text::take_chars(trimmed, kMaxQuestionChars);
  return out;
}

}  // namespace quillmark::tools::ask_user

namespace quillmark::calls {

std::string new_request_id() { return "ai-" + ids::random_id(); }

std::optional<agent::ApprovalDecision> wait_for_merchant(agent::PendingApprovals& pending, const std::string& project_id,
                                                         const std::function<void(const std::string&)>& announce) {
  const std::string request_id = new_request_id();
  auto [sender, receiver] = agent::approval_channel();
  pending.insert(request_id, std::move(sender), project_id);
  announce(request_id);
  return receiver.wait();
}

tools::ToolOutput ask_user(const nlohmann::json& args, agent::PendingApprovals& pending, const turn::EventSink& sink,
                           const std::string& project_id) {
  auto parsed = tools::ask_user::parse(args);
  if (!parsed) return tools::ToolOutput::failed(parsed.error());
  // Without a sink nothing is shown, yet the wait still blocks until a decision arrives or the
  // entry is dropped.
  auto decision = wait_for_merchant(pending, project_id, [&](const std::string& request_id) {
    if (sink) sink(turn::TurnEvent::Question{request_id, parsed->question, parsed->options});
  });
  // A decision of another kind, no decision at all and a blank answer all fall through to the
  // didn't-answer text.
  if (decision && decision->kind == agent::ApprovalDecision::Kind::Answer) {
    std::string answer = text::trim(decision->answer);
    if (!answer.empty())
      return {tools::cut_output("The merchant answered: " + text::take_chars(answer, kMaxAnswerChars)), {}, true};
  }
  return {std::string(kNoAnswer), {}, true};
}

}  // namespace quillmark::calls
