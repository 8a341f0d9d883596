#pragma once
// Whether the two tools the application needs, Node.js and the store CLI, can
// be found the way every CLI child will find them (the CLI search PATH), which
// version runs, and how to install them.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillmark::toolchain {

using Version = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// One row of the fixed tool table.
struct ToolSpec {
  std::string id;
  std::string name;
  std::string purpose;
  std::string program;
  std::vector<std::string> args;
  Version minimum;
};

struct ToolStatus {
  std::string id, name, purpose;
  std::string state;                  // "ready", "missing" or "outdated"
  std::optional<std::string> version; // "{}.{}.{}"
  std::optional<std::string> path;    // where it was found
  std::string minimum;                // "{}.{}"
  std::vector<std::string> install;   // commands that install it
  // {id, name, purpose, state, version, path, minimum, install} in this order.
  nlohmann::ordered_json to_json() const;
};

// node (Node.js, 22.12.0) and shopify (the CLI, 4.0.0), in this order.
const std::array<ToolSpec, 2>& tool_table();

// Install commands per tool id. On Linux the application's own runtime
// install is the way to Node.js (the distribution's is older than 22.12), so
// node offers none; the CLI offers npm's global install.
std::vector<std::string> install_commands(std::string_view id);

// The first version number of a line: a start is an ASCII digit at the
// beginning, after a character that is no letter or digit, or after a "v"/"V"
// that itself stands there; the longest run of digits and dots from it needs at
// least two numbers; a missing third is 0.
std::optional<Version> parse_version(std::string_view line);

// Looks the program up on `search`, runs it with the row's arguments (killed
// after `limit`) and reads its version. Found without a readable version:
// ready. Blocks the calling worker.
ToolStatus check_toolchain(const ToolSpec& spec, std::string_view search, std::chrono::milliseconds limit);

// Awaits the login-shell PATH capture, then checks both rows at once on the
// executor; node first. Never fails.
std::vector<ToolStatus> env_check(std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace quillmark::toolchain
