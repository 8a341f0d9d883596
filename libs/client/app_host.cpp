/*
 * Connects the agent's turn to the platform and the preview. A model request runs on an executor
 * worker that streams text deltas into the turn's event channel, while its ChatCall waits on or
 * cancels the same shared ChatState. Other platform calls are sent directly with a token from the
 * account, and page looks are captured through the preview port. A missing account gives the
 * signed-out error, a missing preview gives nothing or "The preview isn't open", and a missing
 * emitter drops events.
 */
#include "client/app_host.hpp"

#include <algorithm>
#include <exception>
#include <condition_variable>
#include <mutex>

#include "base/cancel.hpp"
#include "client/chat_stream.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::host {
namespace {

constexpr const char* kNoPreview = "The preview isn't open";

// What a model request's worker and its caller share. The worker posts deltas
// and the result under the lock; once `cancelled` is set nothing more is
// posted, so cancel() returning means the channel stays quiet.
struct ChatState {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  std::optional<Result<AiStep>> result;
  CancelToken token;
  std::shared_ptr<turn::EventChannel> channel;

  // Returns false once cancelled, without sending; with no channel the delta is dropped but still
  // counts as posted.
  bool post_delta(const std::string& text) {
    std::lock_guard lock(mutex);
    if (cancelled) return false;
    if (channel) (void)turn::TurnEvent::send(*channel, turn::TurnEvent::TextDelta{text});
    return true;
  }
  bool stopped() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
  // A result arriving after a cancel is dropped; waiters are woken only after the lock is
  // released.
  void finish(Result<AiStep> r) {
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      result = std::move(r);
    }
    changed.notify_all();
  }
};

class AppChatCall final : public ChatCall {
 public:
  explicit AppChatCall(std::shared_ptr<ChatState> state) : state_(std::move(state)) {}
  // Destroying the call cancels the request unless its result has already arrived; the worker
  // keeps the shared state alive until it returns.
  ~AppChatCall() override { cancel(); }

  std::optional<Result<AiStep>> wait_for(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    // Wakes on a result, a cancel or the timeout; on timeout the result is still empty so nullopt
    // comes back, and a result once set is returned as a copy on every later wait.
    state_->changed.wait_for(lock, timeout,
                             [&] { return state_->result.has_value() || state_->cancelled; });
    if (state_->cancelled) return std::nullopt;
    return state_->result;
  }

  void cancel() override {
    {
      std::lock_guard lock(state_->mutex);
      // Once a result is in, a cancel changes nothing, so a later wait_for still returns it.
      if (state_->result) return;  // already over: nothing to stop
      state_->cancelled = true;
      state_->token.cancel();
    }
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<ChatState> state_;
};

// One model request from token to result, on a worker thread.
void run_chat(const std::shared_ptr<ChatState>& state, const std::shared_ptr<account::Account>& account,
              json::Json body, std::chrono::milliseconds limit) {
  // Only an object can take the "stream" member added below.
  if (!body.is_object()) {
    state->finish(err(std::string("the model request must be a JSON object")));
    return;
  }
  // The session lock is held only while the token is obtained.
  auto token = account->access_token();
  if (!token) {
    state->finish(err(token.error().message()));
    return;
  }
  body["stream"] = true;
  const client::ApiClient& api = account->api();
  http::Request request = client::with_json(api.post("/ai/chat", token.value()), body);
  // The chat limit replaces the client's usual timeout for both the whole exchange and connecting.
  request.timeout = limit;
  request.connect_timeout = limit;
  // A call cancelled while the token was being obtained ends here; finish would drop its result
  // anyway.
  if (state->stopped()) return;

  client::ChatStreamReader reader([&](const std::string& text) { state->post_delta(text); });
  long status = 0;
  std::string error_body;
  auto on_headers = [&](const http::Response& r) { status = r.status; };
  auto on_data = [&](std::string_view chunk) {
    // The body of a refused reply is collected whole for from_response instead of being fed to the
    // stream reader.
    if (status < 200 || status > 299) {
      error_body.append(chunk);
      return true;
    }
    if (reader.feed(chunk)) return false;  // the rest of the body is dropped
    // Returning false stops the transfer, which is how a cancel during the stream takes effect.
    return !state->stopped();
  };
  auto reply = api.http().stream(request, on_data, &state->token, on_headers);
  if (state->stopped()) return;
  // A stream the reader saw end counts as complete whatever the transport then reported, including
  // when on_data stopped it early.
  if (reader.ended()) {
    state->finish(reader.finish().result());
    return;
  }
  if (!reply) {
    state->finish(err(client::ApiError::network(reply.error().message).message()));
    return;
  }
  status = reply->status;
  if (status < 200 || status > 299) {
    state->finish(err(client::ApiError::from_response(status, error_body).message()));
    return;
  }
  // A 2xx reply that closed before the reader saw an end still yields whatever the reader makes of
  // the text received.
  state->finish(reader.finish().result());
}

}  // namespace

AppHost::AppHost(AppHostParts parts) : parts_(std::move(parts)) {
  if (!parts_.approvals) parts_.approvals = std::make_shared<agent::PendingApprovals>();
  if (!parts_.clock) parts_.clock = &system_clock();
}

std::unique_ptr<ChatCall> AppHost::start_chat(json::Json request) {
  auto state = std::make_shared<ChatState>();
  state->channel = parts_.channel;
  auto call = std::make_unique<AppChatCall>(state);
  // Without an account the call comes back already finished with the signed-out message, and no
  // worker is started.
  if (!parts_.account) {
    state->finish(err(account::AccountError::of(account::AccountError::Kind::SignedOut).message()));
    return call;
  }
  Executor& executor = parts_.executor ? *parts_.executor : Executor::global();
  // The state and account are captured by shared pointer, so the worker keeps both alive even
  // after the call is destroyed.
  executor.spawn([state, account = parts_.account, body = std::move(request),
                  limit = parts_.chat_timeout]() mutable {
    run_chat(state, account, std::move(body), limit);
  });
  return call;
}

Result<json::Json> AppHost::decide(const json::Json& state, const json::Json& questions) {
  return send_json("/ai/decide", json::Json{{"questions", questions}, {"state", state}});
}

void AppHost::emit_event(std::string_view event, const json::OrderedJson& payload) {
  if (!parts_.events) return;
  try {
    parts_.events->emit(event, payload);
  } catch (const std::exception&) {
    // An event the windows miss is no failure of the turn.
  }
}

Result<json::Json> AppHost::send_json(std::string_view path, const json::Json& body) {
  if (!parts_.account)
    return err(account::AccountError::of(account::AccountError::Kind::SignedOut).message());
  // The session lock is held only while the token is obtained, not during the request.
  auto token = parts_.account->access_token();
  if (!token) return err(token.error().message());
  const client::ApiClient& api = parts_.account->api();
  auto reply = api.send_json(client::with_json(api.post(path, token.value()), body));
  if (!reply) return err(reply.error().message());
  return std::move(reply).value();
}

std::vector<std::string> AppHost::take_steering() {
  return parts_.steering ? parts_.steering->take_all() : std::vector<std::string>{};
}

std::vector<std::string> AppHost::close_steering(bool unless_any) {
  return parts_.steering ? parts_.steering->take_and_close(unless_any) : std::vector<std::string>{};
}

bool AppHost::interrupted() const { return parts_.interrupt && parts_.interrupt->load(); }

std::optional<PageLook> AppHost::look(const std::optional<std::string>& path) {
  preview::PreviewPort* port = parts_.preview.get();
  if (!port || !port->is_open()) return std::nullopt;
  std::optional<std::string> shown = port->current_url();
  bool moved = false;
  // A path equal to the shown URL is not loaded again; then the settle wait applies instead of the
  // after-load wait.
  if (path && (!shown || *shown != *path)) {
    if (!port->navigate(*path)) return std::nullopt;
    moved = true;
    parts_.clock->sleep_for(parts_.look_after_load);
  } else {
    parts_.clock->sleep_for(parts_.look_settle);
  }
  auto desktop = port->capture(false);
  auto phone = port->capture(true);
  // The preview returns to the page it showed before, also when a capture failed; when no URL was
  // shown it stays on `path`.
  if (moved && shown) (void)port->navigate(*shown);
  if (!desktop || !phone) return std::nullopt;
  auto probe = [](const std::string& text) {
    auto parsed = json::parse_strict(text);
    // A probe text that is not strict JSON becomes null instead of failing the look.
    return parsed ? std::move(parsed).value() : json::Json(nullptr);
  };
  PageLook look;
  look.desktop_shots = std::move(desktop->shots);
  look.phone_shots = std::move(phone->shots);
  look.desktop_probe = probe(desktop->probe);
  look.phone_probe = probe(phone->probe);
  return look;
}

bool AppHost::preview_open() { return parts_.preview && parts_.preview->is_open(); }

std::optional<json::Json> AppHost::fingerprint(bool wait) {
  if (!parts_.preview) return std::nullopt;
  return parts_.preview->fingerprint(wait);
}

std::optional<std::string> AppHost::section_shot(const preview::ShotTarget& target) {
  if (!parts_.preview) return std::nullopt;
  return parts_.preview->section_shot(target);
}

std::optional<std::string> AppHost::preview_current_url() {
  if (!parts_.preview) return std::nullopt;
  return parts_.preview->current_url();
}

Status AppHost::navigate(const std::string& path) {
  if (!parts_.preview) return err(kNoPreview);
  return parts_.preview->navigate(path);
}

Result<std::string> AppHost::snapshot(double width) {
  if (!parts_.preview) return err(kNoPreview);
  return parts_.preview->snapshot(width);
}

}  // namespace quillmark::host
