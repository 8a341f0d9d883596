/*
 * Swaps image parts for written descriptions when the request's model is a catalog model without
 * vision. `describe` walks each message's content list. For every image whose URL is not yet in
 * the cache it sends a request to the catalog's describing model through the host, then replaces
 * the part with a text part holding the description. The cache outlives the call, so an image
 * repeated in later requests of the turn costs no new request.
 */
#include "agent/context/images.hpp"

#include <optional>
#include <utility>

#include "base/text.hpp"
#include "protocol/host.hpp"

namespace quillmark::images {

namespace {

// The text of a reply message's content: the text itself, or the text parts of a list joined.
std::string reply_text(const json::Json& message) {
  // A non-object or a message without content gives empty text, which `ask_description` turns into
  // the failure text.
  if (!message.is_object()) return {};
  auto content = message.find("content");
  if (content == message.end()) return {};
  if (content->is_string()) return content->get<std::string>();
  // Text parts are joined with no separator between them.
  std::string joined;
  if (content->is_array()) {
    for (const auto& part : *content) {
      if (part.is_object() && part.value("type", json::Json()) == "text" && part.contains("text") &&
          part["text"].is_string())
        joined += part["text"].get<std::string>();
    }
  }
  return joined;
}

// A message whose text parts mention the preview marker counts as a screenshot, and then every
// image in that message is described with the screenshot prompt.
bool is_preview_screenshot(const json::Json& parts) {
  for (const auto& part : parts) {
    if (!part.is_object() || part.value("type", json::Json()) != "text") continue;
    auto text = part.find("text");
    if (text != part.end() && text->is_string() &&
        text->get_ref<const std::string&>().find(kPreviewMarker) != std::string::npos)
      return true;
  }
  return false;
}

std::string picture_url(const json::Json& part) {
  auto image = part.find("image_url");
  if (image == part.end() || !image->is_object()) return {};
  auto url = image->find("url");
  return url != image->end() && url->is_string() ? url->get<std::string>() : std::string();
}

std::string ask_description(host::Host& host, const std::string& describer, std::string_view prompt,
                            const json::Json& picture) {
  // The describing request holds the system text, then one user turn with the prompt followed by
  // the image part exactly as it appeared.
  json::Json body = json::Json::object();
  body["model"] = describer;
  body["messages"] = json::Json::array(
      {json::Json{{"role", "system"}, {"content", std::string(kSystemText)}},
       json::Json{{"role", "user"},
                  {"content", json::Json::array({json::Json{{"type", "text"}, {"text", std::string(prompt)}}, picture})}}});
  body["maxTokens"] = kMaxTokens;
  body["cache"] = false;
  auto reply = host.chat(std::move(body));
  // No reply, a failed one, or an empty description all give the failure text. That text is cached
  // like a real description, so the same image is not asked about again.
  if (!reply || !reply->ok()) return std::string(kFailureText);
  std::string description = text::trim(reply_text(reply->value().message));
  return description.empty() ? std::string(kFailureText) : description;
}

}  // namespace

std::string replacement_text(std::string_view kind, std::string_view description) {
  std::string out = "[";
  out += kind;
  out += ", described for you because you can't see images:]\n";
  out += description;
  return out;
}

void describe(std::string_view model, std::vector<json::Json>& messages, DescriptionCache& cache, host::Host& host,
              const catalog::Catalog& catalog) {
  // Only the part before '@' is looked up, so "m@low" looks up "m". Unknown models and models with
  // vision leave the messages unchanged.
  const catalog::Model* known = catalog.model(model.substr(0, model.find('@')));
  if (known == nullptr || known->vision) return;
  for (auto& message : messages) {
    if (!message.is_object()) continue;
    auto content = message.find("content");
    if (content == message.end() || !content->is_array()) continue;
    const bool screenshot = is_preview_screenshot(*content);
    for (auto& part : *content) {
      if (!part.is_object() || part.value("type", json::Json()) != "image_url") continue;
      std::string url = picture_url(part);
      auto cached = cache.find(url);
      // Only a missing URL triggers a request; the new entry is used right away through `cached`.
      if (cached == cache.end()) {
        std::string description =
            ask_description(host, catalog.helpers.describer, screenshot ? kScreenshotPrompt : kDesignPrompt, part);
        cached = cache.emplace(std::move(url), std::move(description)).first;
      }
      part = json::Json{{"type", "text"}, {"text", replacement_text(screenshot ? "Screenshot" : "Image", cached->second)}};
    }
  }
}

}  // namespace quillmark::images
