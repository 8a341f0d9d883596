#pragma once
// One agent turn: it answers one merchant message in one chat of one project.
// It prepares the request (saved history, limits, system prompt, the last
// change, the merchant's message, tools, model, the prelude or a paused plan),
// then runs the step loop of model requests and tool calls until a final answer
// passes the checks, the steps run out, the merchant stops it or a request
// fails. Everything it produces leaves as events, as messages appended to the
// conversation, as files in the project and as the request record. It runs on
// its caller's thread and waits through the given clock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/turn/request_state.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/catalog.hpp"
#include "protocol/turn_event.hpp"
#include "workspace/attachments.hpp"

namespace quillmark::host {
class Host;
}

namespace quillmark::agent {
class ToolsAndChecks;
}

namespace quillmark::turn {

inline constexpr unsigned kStepMaxTokens = 16000;
inline constexpr std::uint64_t kStepsLeftNoteAt = 12;  // steps before the limit
inline constexpr unsigned kBusyRetries = 2;
// A reply's tool calls run at most this many at a time; the rest are left out.
inline constexpr std::size_t kMaxCallsPerReply = 50;
inline constexpr std::uint64_t kRetryDelaysMs[kBusyRetries] = {2000, 5000};
inline constexpr std::size_t kAskedTextChars = 120;
inline constexpr std::size_t kSearchSummaryChars = 120;

inline constexpr std::string_view kSteeringPrefix = "[The merchant, while you were working] ";
inline constexpr std::string_view kSteeringSuffix =
    "\n(Take this into account from now on: adjust or extend what you're doing. If it changes the request, follow "
    "it.)";
inline constexpr std::string_view kNewMessageLine = "\n\n[The merchant's new message]\n";
inline constexpr std::string_view kLastStepNote =
    "[Quillmark] This is the last step of this request, and tools are off. Tell the user in plain words what you "
    "changed and, if anything is unfinished, what's left; they can send “continue” to keep going.";
inline constexpr std::string_view kGoingOnNote =
    "[Quillmark] Going on with the plan from the paused request. Parts marked done are in the theme already; build "
    "the open ones in order, one at a time, calling update_plan as each is done.\n";
inline constexpr std::string_view kStoppedText = "Stopped.";

// What agent_send hands the turn.
struct TurnInputs {
  std::string project_id;
  std::filesystem::path project_folder;
  std::string model_spec;  // a model ("id@effort"), "auto", "auto:<id>" or "ladder:<spec>>…"
  std::string message;     // the merchant's message as written
  std::vector<attachments::Attachment> attachments;
  agent::PermissionMode permission_mode = agent::PermissionMode::Supervised;
  host::Host* host = nullptr;              // its pending_approvals() hold approvals and questions
  agent::ToolsAndChecks* tools = nullptr;  // the theme-file tools and the checks
  EventSink sink;
  agent::InterruptFlag interrupt;  // shared with agent_interrupt
  const Clock* clock = nullptr;    // null: the system clock
  // For tests of the tools the turn runs itself (see RequestState).
  std::function<Result<std::string>(const std::string& url)> photo_download;
  const http::Client* photo_client = nullptr;
  std::optional<std::string> cli_search;
};

// Runs the turn to its end. `conversation` is the chat's saved model
// conversation; the turn prepares it and appends to it, and the caller saves it.
// `checkpoint_paths` receives what the turn's checkpoint commits (its changed
// files, a library section it installed and kept, its records); the caller
// commits them. Both are handed back however the turn ends, an exception
// included.
void run(const TurnInputs& inputs, std::vector<json::Json>& conversation, std::set<std::string>& checkpoint_paths,
         const catalog::Catalog& catalog = catalog::load_catalog());
// The same for a caller that commits nothing.
void run(const TurnInputs& inputs, std::vector<json::Json>& conversation,
         const catalog::Catalog& catalog = catalog::load_catalog());

// The pieces of preparation, each as the turn uses it.

// "[Quillmark] Last change: …" for the project's newest agent change.
std::string last_change_note(const git::AgentChange& change);
// The merchant's user message: notes, message, attached text files, the image
// line, and picture parts when something is attached.
json::Json merchant_message(std::string_view message, const std::vector<std::string>& notes,
                            const std::vector<attachments::Attachment>& attachments);
// The model a turn starts on and, for "ladder:", "auto" and "auto:", its ladder.
struct ModelChoice {
  std::string model;
  agent::ModelLadder ladder;  // no rungs: the one model of the turn
};
ModelChoice read_model_spec(std::string_view spec, const catalog::Catalog& catalog);
// Whether the message asks to go on with a paused plan ("continue", "Go on!", …).
bool is_continue_phrase(std::string_view message);
// A queued merchant message as the model gets it.
std::string steering_text(std::string_view text);
// The body of one step's model request (keys in byte order; "stream" is the host's).
json::Json step_body(agent::RequestState& state, bool last_step, const catalog::Catalog& catalog);

}  // namespace quillmark::turn
