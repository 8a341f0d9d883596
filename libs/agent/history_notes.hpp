#pragma once
// Recognising the engine's own notes in a conversation. Text the engine adds
// begins with "[Quillmark]"; two kinds of note are put in front of the
// merchant's words in the same user message, separated from them by
// "\n\n[The merchant's new message]\n".
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quillmark::history {

inline constexpr std::string_view kNotePrefix = "[Quillmark]";
inline constexpr std::string_view kLastChangePrefix = "[Quillmark] Last change: ";  // 25 bytes
inline constexpr std::string_view kProjectChangesPrefix =
    "[Quillmark] Project changes since the project details in your instructions were written (these are "
    "current):\n";  // 109 bytes
inline constexpr std::string_view kMerchantSeparator = "\n\n[The merchant's new message]\n";

// The text begins with the last-change prefix, or is longer than 108 bytes and
// begins with the project-changes prefix.
bool has_context_note(std::string_view text);

// The merchant's words after the first separator, when the text carries a
// context note and the separator; none otherwise.
std::optional<std::string> merchant_words(std::string_view text);

// The message's text ("content" when it is text, else the "text" of its first
// part) is longer than 10 bytes, begins with "[Quillmark]" and is no merchant
// message carrying a context note.
bool is_note(const json::Json& message);

}  // namespace quillmark::history
