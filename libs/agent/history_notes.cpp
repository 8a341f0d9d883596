/*
 * Tells the engine's own notes apart from merchant text in a conversation. message_text takes a
 * message's text from a string "content" or from the "text" of the first element of a "content"
 * array. is_note builds on it and on has_context_note, so a user message whose merchant words
 * follow a context note is not taken for a note. merchant_words cuts those words out after the
 * separator.
 */
#include "agent/history_notes.hpp"

namespace quillmark::history {

namespace {
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// None for a non-object message, a missing content, an empty array, or a first part without a
// string "text"; later parts are never looked at. The returned view points into the message and
// must not outlive it.
std::optional<std::string_view> message_text(const json::Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto content = message.find("content");
  if (content == message.end()) return std::nullopt;
  if (content->is_string()) return std::string_view(content->get_ref<const std::string&>());
  if (content->is_array() && !content->empty()) {
    const auto& first = content->front();
    if (first.is_object()) {
      auto t = first.find("text");
      if (t != first.end() && t->is_string()) return std::string_view(t->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}
}  // namespace

bool has_context_note(std::string_view text) {
  return starts_with(text, kLastChangePrefix) ||
         (text.size() > 108 && starts_with(text, kProjectChangesPrefix));
}

std::optional<std::string> merchant_words(std::string_view text) {
  if (!has_context_note(text)) return std::nullopt;
  auto at = text.find(kMerchantSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  // Only the first separator counts; anything after it, a later separator included, stays in the
  // merchant's words.
  return std::string(text.substr(at + kMerchantSeparator.size()));
}

bool is_note(const json::Json& message) {
  auto text = message_text(message);
  if (!text) return false;
  // The bare 11-byte prefix already passes the length check, while a message carrying a context
  // note fails even though it starts with the prefix.
  return text->size() > 10 && starts_with(*text, kNotePrefix) && !has_context_note(*text);
}

}  // namespace quillmark::history

// These pin the byte lengths that the header comments and the 108 in has_context_note rely on.
static_assert(quillmark::history::kLastChangePrefix.size() == 25);
static_assert(quillmark::history::kProjectChangesPrefix.size() == 109);
