#pragma once
// A chat shown from its model conversation: the transcript items the interface
// draws (the merchant's words, the assistant's answers, one line per tool
// call), for chats saved without items of their own.
//
// Items, with their members in ascending byte order:
//   {"kind":"user","text":...}
//   {"kind":"assistant","streaming":false,"text":...}
//   {"id":<the call's id>,"kind":"tool","name":<display label>,"ok":true,"summary":...}
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::display {

// The items of a conversation, in its order. Engine notes and tool results
// give no item; every derived tool call counts as successful.
std::vector<json::Json> chat_items(const std::vector<json::Json>& history);

// One short line for a tool call; `args` is null when the call's arguments
// were not valid JSON.
std::string tool_summary(std::string_view tool_name, const json::Json& args);

}  // namespace quillmark::display
