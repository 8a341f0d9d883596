#include "commands/agent/agent_control.hpp"

#include "base/text.hpp"
#include "dispatch/dispatcher.hpp"

namespace quillmark::commands::agent {

Status ensure_idle(RunningTurns& running, std::string_view project_id) {
  bool busy = running.projects.with([&](std::set<std::string>& ids) { return ids.count(std::string(project_id)) > 0; });
  if (busy) return err(kAgentBusy);
  return {};
}

void interrupt(quillmark::agent::PendingApprovals& approvals, AiSessions& sessions, const std::string& project_id) {
  // Only this project's approvals and questions close: another project's turn
  // may be waiting for an answer the merchant has not given.
  approvals.clear_project(project_id);
  quillmark::agent::InterruptFlag flag = sessions.interrupt_flags.with(
      [&](auto& flags) -> quillmark::agent::InterruptFlag {
        auto it = flags.find(project_id);
        return it == flags.end() ? nullptr : it->second;
      });
  if (flag) flag->store(true);
}

bool steer(AiSessions& sessions, const std::string& project_id, std::string_view text) {
  std::string message = text::take_chars(text::trim(text), kMaxSteerChars);
  if (message.empty()) return false;
  // The map's lock, then the queue's lock (inside push), released in reverse.
  return sessions.steering_queues.with([&](auto& queues) {
    auto it = queues.find(project_id);
    if (it == queues.end() || !it->second) return false;
    // A queue the turn has closed refuses: the page keeps the message for the next request.
    return it->second->push(std::move(message));
  });
}

Status approve(quillmark::agent::PendingApprovals& approvals, const std::string& request_id,
               quillmark::agent::ApprovalDecision decision) {
  // Taken out of the map first, so a request is answered at most once.
  auto sender = approvals.take(request_id);
  if (!sender) return err(kAlreadyAnswered);
  auto sent = std::move(*sender).send(std::move(decision));
  if (!sent) return err(kAgentStopped);
  return {};
}

}  // namespace quillmark::commands::agent

QM_COMMAND_MODULE(agent_control) {
  using namespace quillmark;
  using namespace quillmark::commands::agent;
  using dispatch::Invocation;
  using dispatch::Reply;

  registry.add("agent_interrupt", [](Invocation& inv) -> Reply {
    interrupt(inv.state.get<quillmark::agent::PendingApprovals>(), inv.state.get<AiSessions>(),
              inv.args.text("projectId"));
    return json::OrderedJson();
  });

  registry.add("agent_steer", [](Invocation& inv) -> Reply {
    return json::OrderedJson(steer(inv.state.get<AiSessions>(), inv.args.text("projectId"), inv.args.text("text")));
  });

  registry.add("agent_approve", [](Invocation& inv) -> Reply {
    auto answered = approve(inv.state.get<quillmark::agent::PendingApprovals>(), inv.args.text("requestId"),
                            inv.args.decision("decision"));
    if (!answered) return err(answered.error());
    return json::OrderedJson();
  });
}
