/*
 * Reads and writes a model request's final step, and runs a model request while watching the
 * turn's interrupt flag.
 */
#include "protocol/host.hpp"

#include "protocol/json_errors.hpp"

namespace quillmark::host {

Result<AiStep> AiStep::from_json(const json::Json& value) {
  if (!value.is_object()) return err(json::invalid_type(value, "struct AiStep"));
  AiStep step;
  auto message = value.find("message");
  if (message == value.end()) return err("missing field `message`");
  // The turn reads the message's members and appends it to the conversation.
  if (!message->is_object()) return err(json::invalid_type(*message, "a message object"));
  step.message = *message;
  auto reason = value.find("finishReason");
  // A finishReason that is absent or null leaves finish_reason empty; any other value that is not
  // a string is an error.
  if (reason != value.end() && !reason->is_null()) {
    if (!reason->is_string()) return err(json::invalid_type(*reason, "a string"));
    step.finish_reason = reason->get<std::string>();
  }
  auto usage = value.find("usage");
  if (usage != value.end() && !usage->is_null()) {
    if (!usage->is_object()) return err(json::invalid_type(*usage, "struct AiUsage"));
    auto prompt = json::get_u64(*usage, "promptTokens");
    if (!prompt) return err(prompt.error());
    auto cached = json::get_u64(*usage, "cachedTokens");
    if (!cached) return err(cached.error());
    // Both counts are required once usage is an object; the first missing or mistyped one is the
    // error.
    step.usage = AiUsage{prompt.value(), cached.value()};
  }
  return step;
}

json::OrderedJson AiStep::to_json() const {
  json::OrderedJson j = json::OrderedJson::object();
  j["message"] = json::OrderedJson(message);
  // All three keys are always written, with null for an absent value, which from_json reads back
  // as absent.
  j["finishReason"] = finish_reason ? json::OrderedJson(*finish_reason) : json::OrderedJson(nullptr);
  if (usage) {
    json::OrderedJson u = json::OrderedJson::object();
    u["promptTokens"] = usage->prompt_tokens;
    u["cachedTokens"] = usage->cached_tokens;
    j["usage"] = std::move(u);
  } else {
    j["usage"] = nullptr;
  }
  return j;
}

std::optional<Result<AiStep>> Host::chat(json::Json request, std::chrono::milliseconds poll) {
  // If the interrupt is already set, no request is started at all.
  if (interrupted()) return std::nullopt;
  std::unique_ptr<ChatCall> call = start_chat(std::move(request));
  while (true) {
    if (interrupted()) {
      call->cancel();
      return std::nullopt;
    }
    // Each wait lasts at most poll, so an interrupt is seen within about one poll (150 ms by
    // default) and the request is cancelled; the call is destroyed on return.
    if (auto result = call->wait_for(poll)) return result;
  }
}

}  // namespace quillmark::host
