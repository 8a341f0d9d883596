#pragma once
// Everything one agent turn keeps while it answers one merchant request: its
// inputs, its limits, the conversation, the plan, the counters and once-only
// flags of the step loop, the tool calls' bookkeeping and the checks' passes.
// Every member starts at zero or absent; it lives for exactly one request and
// is only touched by the thread that runs the turn.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context/images.hpp"
#include "agent/planning/classify.hpp"
#include "agent/planning/plan.hpp"
#include "agent/turn/stock_photo.hpp"
#include "base/cancel.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/approvals.hpp"
#include "protocol/turn_event.hpp"
#include "workspace/attachments.hpp"
#include "workspace/git.hpp"

namespace quillmark::host {
class Host;
}

namespace quillmark::http {
class Client;
}

namespace quillmark::agent {

class ToolsAndChecks;

// How freely the turn may change the theme without asking the merchant.
enum class PermissionMode { Supervised, AcceptEdits, Auto, FullAccess };

// "supervised", "accept_edits", "auto", "full_access".
std::string_view permission_mode_name(PermissionMode mode);
// One of the four names; anything else is an error in the argument reader's style.
Result<PermissionMode> permission_mode_from_json(const json::Json& value);
json::Json to_json(PermissionMode mode);

// The rungs of a model ladder and where the turn stands on it.
struct ModelLadder {
  std::vector<std::string> rungs;             // model specs; empty when the turn runs one model
  std::size_t rung = 0;                       // index of the current rung
  std::uint64_t entered_step = 1;             // the step at which the current rung was entered
  std::uint32_t entered_theme_check_rounds = 0;  // the Theme Check fix rounds at that moment
};

// The plan part in hand while the step loop builds a plan.
struct PartTracking {
  bool started = false;
  std::size_t closed_at_start = 0;  // parts done or blocked when this part started
  std::uint64_t start_step = 0;
  std::uint32_t change_batches = 0;  // batches with a change call on this part
  bool reminded = false;             // its one-part-at-a-time reminder was sent
};

// How often each check after an answer sent the model back to work.
struct FixRounds {
  std::uint32_t theme_check = 0;
  std::uint32_t page = 0;
  std::uint32_t plan = 0;
};

// The merchant's view before the first change of a normal request with a brief.
struct BeforeCapture {
  json::Json fingerprint;            // the preview's section fingerprint
  std::optional<std::string> shot;   // JPEG bytes of the merchant's view
};

// A library section the turn installed, removed at the end when no page uses it.
struct InstalledSection {
  std::string path;  // "sections/qm-{id}.liquid"
  std::string type;  // "qm-{id}"
};

struct RequestState {
  // --- Inputs of the turn ---
  std::string project_id;
  std::filesystem::path project_folder;
  std::optional<std::string> store_domain;   // none when the project is linked to no store
  std::string model_spec;                    // as agent_send built it
  std::string request;                       // the merchant's message as written
  std::vector<attachments::Attachment> attachments;
  PermissionMode permission_mode = PermissionMode::Supervised;
  host::Host* host = nullptr;
  ToolsAndChecks* tools = nullptr;  // the theme-file tools and the checks
  const Clock* clock = nullptr;     // null: the system clock
  // Fetches a Pixabay photo for use_image; empty: the real download.
  std::function<Result<std::string>(const std::string& url)> photo_download;
  // The client of the real download; null: the program's own.
  const http::Client* photo_client = nullptr;
  // Where read_store_data looks for the store CLI (a PATH); none: the usual places.
  std::optional<std::string> cli_search;
  turn::EventSink sink;
  InterruptFlag interrupt;  // shared with agent_interrupt
  // Over the interrupt flag: a running child process (Theme Check) stops as
  // soon as the merchant interrupts.
  CancelToken cancel;

  // --- Preparation ---
  std::chrono::steady_clock::time_point started{};
  planning::RequestLimits limits;
  bool design_attached = false;  // an image is attached: a design to match
  json::Json system_message;
  std::vector<json::Json> conversation;
  json::Json tool_definitions = json::Json::array();
  std::string model;  // the current model, optionally "@" and an effort
  ModelLadder ladder;
  std::optional<std::string> start_commit;        // HEAD at the start; none without commits
  std::optional<git::ChangedFiles> before;        // the working folder's changes at the start
  std::optional<InstalledSection> library_section;
  images::DescriptionCache descriptions;  // pictures described for a model that cannot see

  // --- Prelude ---
  bool asked = false;  // the merchant was asked a question in this request
  std::optional<turn::Brief> brief;
  std::optional<std::vector<planning::PlanItem>> plan;
  PartTracking part;
  std::set<std::string> nudges_given;  // update_plan's nudges already sent

  // --- Step loop ---
  std::uint64_t step = 0;  // the current step number, from 1
  std::string final_text;  // the newest assistant text
  std::uint32_t look_arounds = 0;          // read calls since the last change
  std::uint32_t consecutive_failures = 0;
  std::uint32_t photo_searches = 0;
  bool reading_nudge_sent = false;
  std::set<std::string> changed_files;     // project-relative, sorted
  std::map<std::string, std::uint32_t> signature_failures;  // "{name} {arguments}" -> failures
  std::set<std::string> failed_services;   // tools refused for the rest of the request
  std::optional<BeforeCapture> before_capture;
  bool before_capture_tried = false;  // taken once per request, whether it worked or not

  // --- Tools run by the turn ---
  std::uint32_t preview_views = 0;
  std::map<std::string, stock::StockPhoto> found_photos;  // by photo id
  std::vector<std::string> next_images;  // JPEG bytes for the next model message

  // --- Checks after an answer ---
  FixRounds fix_rounds;
  bool looked = false;
  bool look_shown = false;
  bool applied_done = false;
  bool placeholders_done = false;
  bool glance_done = false;

  const Clock& time() const { return clock ? *clock : system_clock(); }

  // Whether the merchant stopped the turn: the interrupt flag, the cancel
  // token made from it, or the host's own stop.
  bool stopped() const;

  // Sends one event through the sink (nothing when there is none).
  void emit(const turn::TurnEvent& event) const {
    if (sink) sink(event);
  }
};

}  // namespace quillmark::agent
