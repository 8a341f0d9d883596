#pragma once
// The texts the turn's prelude sends the model, as written down by hand in
// golden/prelude.json (never generated from the code): the tool definitions it
// forces (decide, write_brief, make_plan) and its notes. Tests compare the
// code's requests with these, so a change to a constant shows as a failure.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "agent/tests/support/files.hpp"

namespace quillmark::agent_testing {

inline const nlohmann::json& prelude_golden() {
  static const nlohmann::json golden = nlohmann::json::parse(
      slurp(std::filesystem::path(QM_SOURCE_ROOT) / "libs/agent/tests/golden/prelude.json"));
  return golden;
}

// A tool definition by its name: "decide", "write_brief" or "make_plan".
inline const nlohmann::json& golden_definition(const std::string& name) {
  return prelude_golden().at("definitions").at(name);
}

// A note by its key: "ask", "fallback", "brief", "brief_after_answer" or "plan".
inline std::string golden_note(const std::string& key) {
  return prelude_golden().at("notes").at(key).get<std::string>();
}

}  // namespace quillmark::agent_testing
