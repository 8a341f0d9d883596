#pragma once
// Tool-call ids as a request and the chat file carry them: the model's own id
// when it is short, else a fresh short one unique in the conversation.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::history {

// A longer tool-call id is replaced by a short one.
inline constexpr std::size_t kMaxCallIdBytes = 64;

// Gives every call of the list `calls` whose "id" is a text longer than
// kMaxCallIdBytes the id `prefix` followed by a number, unique among the ids
// the conversation's calls and answers hold and the other calls' ids. Returns
// each replaced id with its new one; other calls and members are unchanged.
std::map<std::string, std::string> fit_call_ids(json::Json& calls, const std::vector<json::Json>& conversation,
                                                std::string_view prefix);

}  // namespace quillmark::history
