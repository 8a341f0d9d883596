#pragma once
// The agent engine's interface to its host. Everything a turn needs from its
// surroundings goes through it: model requests, decisions, the merchant's
// messages and interruption, the preview, and the platform's other requests.
// The application implements it once (client/app_host.hpp); tests fill it with
// fakes. One host value serves one turn and is called from the turn's thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/preview_port.hpp"

namespace quillmark::agent {
class PendingApprovals;
}

namespace quillmark::host {

// Token counts of one model request.
struct AiUsage {
  std::uint64_t prompt_tokens = 0;  // "promptTokens"
  std::uint64_t cached_tokens = 0;  // "cachedTokens"
  bool operator==(const AiUsage&) const = default;
};

// The final step of a model request (the reply's "done" line).
struct AiStep {
  json::Json message;                        // as the agent appends it to the conversation
  std::optional<std::string> finish_reason;  // "finishReason"
  std::optional<AiUsage> usage;              // absent or null: none

  // Reads the members above and ignores the rest. `message` is required and
  // must be an object; `usage`, when not null, needs both counts as unsigned
  // integers. The error is the reader's description.
  static Result<AiStep> from_json(const json::Json& value);
  json::OrderedJson to_json() const;
};

// The host's look at a store page on a desktop and on a phone.
struct PageLook {
  std::vector<std::string> desktop_shots;
  std::vector<std::string> phone_shots;
  json::Json desktop_probe;  // null when the probe text is not JSON
  json::Json phone_probe;
};

// One model request under way. It runs on its own; the caller waits for it
// in steps and may stop waiting at any point.
class ChatCall {
 public:
  virtual ~ChatCall() = default;  // an unfinished call is cancelled
  // Waits at most `timeout`: the result once the request has ended (an
  // error is one sentence for the merchant), none while it still runs and
  // after cancel().
  virtual std::optional<Result<AiStep>> wait_for(std::chrono::milliseconds timeout) = 0;
  // Stops the request: its response is closed, and no text_delta is posted
  // once this has returned. Returns at once.
  virtual void cancel() = 0;
};

// How often a turn reads its interrupt flag while a model request runs.
inline constexpr std::chrono::milliseconds kInterruptPoll{150};

class Host {
 public:
  virtual ~Host() = default;

  // Starts a model request. The caller builds the body (a JSON object);
  // "stream": true is set on it. Streamed text goes to the turn's channel as
  // text_delta events while the reply arrives, all before the result.
  virtual std::unique_ptr<ChatCall> start_chat(json::Json request) = 0;

  // A model request as the turn makes it: waits for the result, reading the
  // interrupt flag every `poll`; once the flag is set the request is
  // cancelled and the result is none.
  std::optional<Result<AiStep>> chat(json::Json request, std::chrono::milliseconds poll = kInterruptPoll);

  // A yes-or-no or multiple-choice decision of the platform's decision model:
  // the reply as it comes (null for an empty one), or an error sentence.
  virtual Result<json::Json> decide(const json::Json& state, const json::Json& questions) = 0;

  // The merchant's messages queued since the last call, oldest first; the
  // queue is left empty. Never fails, never waits for more than the queue's lock.
  virtual std::vector<std::string> take_steering() = 0;
  // The same, and the queue closes: from then on the merchant's messages are
  // refused (agent_steer answers false) and wait for the next request. With
  // `unless_any` the queue closes only when it held nothing; messages taken
  // keep it open, as the turn reads them and goes on. The take and the close
  // happen under one hold of the queue's lock.
  virtual std::vector<std::string> close_steering(bool unless_any) = 0;

  // Whether the merchant interrupted the turn (read without a lock).
  virtual bool interrupted() const = 0;

  // The store page (the one shown, or `path`) on a desktop and on a phone;
  // none when the preview is closed, the page cannot be shown or a capture fails.
  virtual std::optional<PageLook> look(const std::optional<std::string>& path) = 0;

  // The preview's own operations, for the turn's glance and the tools.
  virtual bool preview_open() = 0;
  virtual std::optional<json::Json> fingerprint(bool wait) = 0;
  virtual std::optional<std::string> section_shot(const preview::ShotTarget& target) = 0;
  // The path of the page the preview shows, with "?" and its query when it
  // has one; none when the preview is closed or the page cannot be read.
  virtual std::optional<std::string> preview_current_url() = 0;
  virtual Status navigate(const std::string& path) = 0;
  virtual Result<std::string> snapshot(double width) = 0;

  // An authenticated POST of a JSON body to a platform path ("/ai/docs"): the
  // reply as JSON (an empty body is null), or an error sentence.
  virtual Result<json::Json> send_json(std::string_view path, const json::Json& body) = 0;

  // Sends an application event to every window ("store-data:needed"); a
  // failure to send is ignored.
  virtual void emit_event(std::string_view event, const json::OrderedJson& payload) = 0;

  // The project's store domain; none when it is linked to no store.
  virtual std::optional<std::string> store_domain() const = 0;
  // The origin ("http://127.0.0.1:9292") of the theme development server
  // running for the turn's project; none when none runs.
  virtual std::optional<std::string> dev_server_origin() const = 0;
  // Where approvals and questions wait for the merchant's answer.
  virtual agent::PendingApprovals& pending_approvals() = 0;
};

}  // namespace quillmark::host
