#pragma once
// Start-up clean-up of the inherited environment: when the program is started
// from an AI coding-agent session (CLAUDECODE set, whatever its value), the
// agent-session variables are removed, so that no child process inherits them.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillmark::app {

// True when `name` is valid UTF-8 and is one of AI_AGENT, CLAUDECODE,
// CLAUDE_PID, CLAUDE_EFFORT, ANTHROPIC_BASE_URL, or begins with CLAUDE_CODE_,
// CLAUDE_AGENT_SDK_ or CLAUDE_PREVIEW_ (byte for byte, case-sensitive).
bool is_agent_session_var(std::string_view name);

// With CLAUDECODE present: removes every agent-session variable, in the order
// the environment lists them, writes
//   "[env] started from a Claude Code session; dropped {n} inherited variables"
// to standard error and returns n. Without it: changes nothing, writes
// nothing, returns none. Call only while the process has a single thread.
std::optional<std::size_t> clean_environment();

}  // namespace quillmark::app
