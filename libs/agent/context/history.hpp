#pragma once
// The model conversation of a chat: its size, the cutting of long strings out
// of old messages, the preparation of the saved history when a turn starts and
// the shrinking of a request that grew past its budget. Messages are generic
// JSON values, so members the engine does not know survive unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/history_notes.hpp"
#include "base/json.hpp"

namespace quillmark::history {

inline constexpr std::size_t kCutChars = 400;           // longer strings are cut to this
inline constexpr std::size_t kSavedMessageCap = 240;    // 241 or more saved messages are cut
inline constexpr std::uint64_t kSavedSizeCap = 48'000;  // bytes of saved conversation
inline constexpr std::size_t kWholeToolResults = 6;     // first pass of shrink_request
inline constexpr std::size_t kMaxRequestMessages = 400;  // the platform takes 1 to 400 per request

inline constexpr std::string_view kEarlierRequestNote =
    "trimmed: from an earlier request; read the file again if you need it";
inline constexpr std::string_view kSmallRequestNote =
    "trimmed to keep this request small; read it again if you need it";
inline constexpr std::string_view kDroppedRoundsNote =
    "[Quillmark] Older tool calls and their results were left out here to keep the conversation within the "
    "platform's limit; read again what you still need.";
inline constexpr std::string_view kDroppedEarlierNote =
    "[Quillmark] Earlier messages of this chat were left out here to keep the conversation within the platform's "
    "limit; ask the merchant or read again what you still need.";
inline constexpr std::string_view kImagePlaceholder =
    "[An image was attached here; it isn't available any more.]";

// Bytes of text the conversation carries: the provider's own blocks when a
// message has them, else its content texts and its tool calls' arguments.
std::uint64_t conversation_size(const std::vector<json::Json>& messages);
// The same for one message.
std::uint64_t message_size(const json::Json& message);

// Cuts every string longer than 400 characters out of a tool message's
// content or an assistant message's tool-call arguments and tool_use inputs,
// to its first 400 characters, a line break and "… ({note})". Other messages
// are left alone; no member is removed. Returns whether anything was cut.
bool shrink_message(json::Json& message, std::string_view note);

// Prepares the history saved with a chat for a new turn: long strings cut,
// thinking and server-tool blocks dropped, old context notes and pictures
// taken out of the merchant's messages, then earlier requests removed from the
// front while more than 240 messages or 48,000 bytes remain; when no merchant
// message is left to cut at, the oldest tool rounds go (drop_tool_rounds).
void prepare_saved(std::vector<json::Json>& messages);

// Removes the oldest tool rounds (an assistant message with tool calls and the
// tool messages that answer it) until at most `cap` messages remain, leaving
// one kDroppedRoundsNote user message where they were (once: a note already
// in the list serves). The newest assistant message and what follows it stay.
// Whether the list is within `cap` afterwards.
bool drop_tool_rounds(std::vector<json::Json>& messages, std::size_t cap);

// Brings a request's messages to at most `cap`. The oldest tool rounds go
// first (drop_tool_rounds). When that is not enough, the oldest earlier
// exchanges go too, cut from the front at merchant messages as prepare_saved
// cuts, but never past `own`, the position of the current request's own
// message; then, only when even that is not enough, the oldest of the
// request's messages between its own message and the newest assistant
// message. One kDroppedEarlierNote user message says so: at the front, or
// after the request's own message when only messages after it went. `own` is
// kept on the request's message. Whether the messages are within `cap`.
bool fit_request(std::vector<json::Json>& messages, std::size_t cap, std::size_t& own);

// Shrinks the current request's messages when they are over `budget` bytes:
// everything before the k-th last tool result (k from 6 down to 1) and every
// assistant message but the last, until the size is at most half the budget.
// Nothing is removed.
void shrink_request(std::vector<json::Json>& messages, std::uint64_t budget);

}  // namespace quillmark::history
