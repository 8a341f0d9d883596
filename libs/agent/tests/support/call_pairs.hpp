#pragma once
// Whether the messages of a request pair every tool call with its answer, as
// the model platforms require: the tool messages right after an assistant
// message answer its calls, each once, and no other tool message stands
// anywhere. Call ids are short and unique in the request.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "agent/context/call_ids.hpp"
#include "base/json.hpp"

namespace quillmark::agent_testing {

inline ::testing::AssertionResult calls_paired(const json::Json& messages) {
  std::set<std::string> seen;  // every call id of the request
  std::set<std::string> open;  // the calls of the last assistant message not answered yet
  bool in_round = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const json::Json& m = messages[i];
    const std::string role = m.value("role", std::string());
    if (role == "tool") {
      const json::Json id = m.value("tool_call_id", json::Json());
      if (!in_round || !id.is_string() || open.erase(id.get<std::string>()) == 0)
        return ::testing::AssertionFailure() << "message " << i << " answers no open call";
      continue;
    }
    if (!open.empty()) return ::testing::AssertionFailure() << "a call is unanswered before message " << i;
    in_round = false;
    auto calls = m.find("tool_calls");
    if (role != "assistant" || calls == m.end() || !calls->is_array()) continue;
    for (const json::Json& call : *calls) {
      const json::Json id = call.value("id", json::Json());
      if (!id.is_string() || id.get_ref<const std::string&>().size() > history::kMaxCallIdBytes)
        return ::testing::AssertionFailure() << "message " << i << " has a call without a short id";
      if (!seen.insert(id.get<std::string>()).second || !open.insert(id.get<std::string>()).second)
        return ::testing::AssertionFailure() << "message " << i << " repeats the call id " << id;
    }
    in_round = true;
  }
  if (!open.empty()) return ::testing::AssertionFailure() << "the last calls are unanswered";
  return ::testing::AssertionSuccess();
}

}  // namespace quillmark::agent_testing
