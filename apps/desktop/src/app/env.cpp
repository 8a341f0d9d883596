/*
 * Removes agent-session variables from the environment when CLAUDECODE is set. clean_environment
 * collects the names that is_agent_session_var accepts from environ, then unsets each and logs how
 * many it removed.
 */
#include "app/env.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.hpp"

extern char** environ;

namespace quillmark::app {

bool is_agent_session_var(std::string_view name) {
  if (!text::is_valid_utf8(name)) return false;
  for (std::string_view exact : {"AI_AGENT", "CLAUDECODE", "CLAUDE_PID", "CLAUDE_EFFORT", "ANTHROPIC_BASE_URL"}) {
    if (name == exact) return true;
  }
  for (std::string_view prefix : {"CLAUDE_CODE_", "CLAUDE_AGENT_SDK_", "CLAUDE_PREVIEW_"}) {
    // substr clamps to the name's length, so a name shorter than the prefix fails the comparison.
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::optional<std::size_t> clean_environment() {
  // CLAUDECODE is on the exact list itself, so it is removed and counted too.
  if (std::getenv("CLAUDECODE") == nullptr) return std::nullopt;
  // The names first, in the environment's order; removal changes `environ`.
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // A name may begin with "=", so the separator is searched from the second byte.
    std::size_t eq = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
    // An entry with no '=' after its first byte has no name to check.
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (is_agent_session_var(name)) names.emplace_back(name);
  }
  for (const auto& n : names) ::unsetenv(n.c_str());
  std::string line =
      fmt::format("[env] started from a Claude Code session; dropped {} inherited variables\n", names.size());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return names.size();
}

}  // namespace quillmark::app
