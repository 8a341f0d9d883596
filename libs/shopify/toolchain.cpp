/*
 * Finds Node.js and the store CLI on the CLI search path, runs each with its version arguments,
 * and turns the first non-blank output line into a "ready", "missing" or "outdated" status.
 * parse_version finds the first digit run that can start a version, and check_toolchain compares
 * the result with the row's minimum. env_check checks node on the global executor while the
 * calling thread checks the CLI, then waits for node.
 */
#include "shopify/toolchain.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>

#include "base/executor.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "shopify/cli.hpp"
#include "shopify/shell_env.hpp"

namespace quillmark::toolchain {

nlohmann::ordered_json ToolStatus::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = id;
  j["name"] = name;
  j["purpose"] = purpose;
  j["state"] = state;
  j["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json();
  j["path"] = path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json();
  j["minimum"] = minimum;
  j["install"] = install;
  return j;
}

const std::array<ToolSpec, 2>& tool_table() {
  // Allocated once and never freed, so the returned reference stays usable even while statics are
  // destroyed at exit.
  static const std::array<ToolSpec, 2>& table = *new std::array<ToolSpec, 2>{
      ToolSpec{"node", "Node.js", "Runs the Shopify CLI", "node", {"--version"}, Version{22, 12, 0}},
      ToolSpec{"shopify", "Shopify CLI", "@shopify/cli \u2014 theme init, dev, check, push", "shopify", {"version"},
               Version{4, 0, 0}},
  };
  return table;
}

std::vector<std::string> install_commands(std::string_view id) {
  if (id == "shopify") return {"npm install -g @shopify/cli@latest"};
  return {};
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Examples: in "v22.12.0" index 1 is a start because the "v" stands at 0. In "node22" index 4 is
// not, since "e" is a letter. In "av1.2" index 2 is not, because a letter precedes the "v".
bool is_start(std::string_view s, std::size_t i) {
  if (!is_digit(s[i])) return false;
  if (i == 0 || !is_alnum(s[i - 1])) return true;
  if (s[i - 1] != 'v' && s[i - 1] != 'V') return false;
  return i == 1 || !is_alnum(s[i - 2]);
}

std::optional<std::uint32_t> read_u32(std::string_view piece) {
  // Ten digits at most fit a uint64_t without overflow (9999999999), and the check below rejects
  // anything above 2^32-1.
  if (piece.empty() || piece.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : piece) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  if (n > 0xffffffffull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::optional<Version> parse_version(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!is_start(line, i)) continue;
    std::size_t end = i;
    while (end < line.size() && (is_digit(line[end]) || line[end] == '.')) ++end;
    std::string_view run = line.substr(i, end - i);
    std::vector<std::uint32_t> numbers;
    std::size_t start = 0;
    // The `<=` lets a trailing dot produce an empty piece, which read_u32 rejects: "3.1." gives
    // [3, 1], and "1..2" stops at [1].
    while (start <= run.size()) {
      std::size_t dot = run.find('.', start);
      auto n = read_u32(run.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (!n) break;
      numbers.push_back(*n);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // With fewer than two numbers the scan moves on. Later digits of the same run are never starts
    // because a digit precedes them, so "node 5 build 1.2" yields 1.2.0.
    if (numbers.size() >= 2) return Version{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> version_line(const std::string& raw) {
  std::string text = text::sanitize_utf8(raw);
  std::size_t start = 0;
  // Gives the first line that is not blank after trimming, or nullopt when every line is blank.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string line = text::trim(std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos
                                                                                               : nl - start));
    if (!line.empty()) return line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

ToolStatus check_toolchain(const ToolSpec& spec, std::string_view search, std::chrono::milliseconds limit) {
  ToolStatus status;
  status.id = spec.id;
  status.name = spec.name;
  status.purpose = spec.purpose;
  status.minimum = fmt::format("{}.{}", std::get<0>(spec.minimum), std::get<1>(spec.minimum));
  status.install = install_commands(spec.id);

  auto found = runtime::find_program(spec.program, search);
  if (!found) {
    status.state = "missing";
    return status;
  }
  status.path = text::sanitize_utf8(found->string());
  std::optional<std::string> line;
  process::Spec command = runtime::cli_command(spec.program, search);
  command.argv.insert(command.argv.end(), spec.args.begin(), spec.args.end());
  command.timeout = limit;
  command.kill_grace = std::chrono::milliseconds(500);
  command.max_output = 1024 * 1024;
  auto outcome = process::run(command);
  // stdout is preferred and stderr is used only when stdout is empty. A failed, timed-out or
  // cancelled run leaves `line` empty.
  if (outcome && !outcome->timed_out && !outcome->cancelled)
    line = version_line(!outcome->out.empty() ? outcome->out : outcome->err);
  std::optional<Version> version = line ? parse_version(*line) : std::nullopt;
  if (version) {
    status.version = fmt::format("{}.{}.{}", std::get<0>(*version), std::get<1>(*version), std::get<2>(*version));
    // Tuples compare field by field: 21.9.0 < 22.12.0 gives "outdated", while 22.12.1 gives
    // "ready".
    status.state = *version < spec.minimum ? "outdated" : "ready";
  } else {
    status.state = "ready";
  }
  return status;
}

std::vector<ToolStatus> env_check(std::chrono::milliseconds limit) {
  (void)shell_env::login_path();
  const std::string search = runtime::cli_search_path();
  const auto& table = tool_table();
  // The lambda refers to `search`, `table` and `limit` by reference. They outlive it because
  // node.get() is awaited before returning.
  auto node = Executor::global().submit([&] { return check_toolchain(table[0], search, limit); });
  ToolStatus cli = check_toolchain(table[1], search, limit);
  return {node.get(), std::move(cli)};
}

}  // namespace quillmark::toolchain
