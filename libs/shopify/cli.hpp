#pragma once
// Running the store platform's CLI: the PATH its children see (the
// application's own Node.js and CLI first while that runtime is ready, then the
// merchant's login-shell PATH), finding a program on it, the fixed environment
// of a CLI child, running `shopify` with captured output under a time limit,
// and turning its failure output into one sentence for the merchant.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/cancel.hpp"
#include "base/process.hpp"
#include "base/result.hpp"

namespace quillmark::runtime {

// The PATH given to every CLI child, built afresh on each call: the captured
// login PATH (else the default search PATH), preceded by the runtime's Node bin
// and CLI bin folders while runtime::ROOT is set and ready. Only absolute
// folders are kept: a relative or empty entry would be looked up in the
// child's working folder, the project, whose files are not programs.
std::string cli_search_path();
// The same from a given base and runtime folder (none: no runtime).
std::string cli_search_path(std::string_view base, const std::filesystem::path* root);

// The first regular file (links followed, the exec bit not tested) named
// `name` in an absolute folder of `search` (default: cli_search_path()).
std::optional<std::filesystem::path> find_program(std::string_view name);
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search);

// A child-process command, not yet started: the program found on the CLI
// search PATH (else the bare name, looked up on that PATH when started), the
// process environment with PATH replaced by the CLI search PATH and CI=1,
// NO_COLOR=1 after it, standard input the null device. The caller adds
// arguments, a working folder, variables and its time limit.
process::Spec cli_command(std::string_view name);
process::Spec cli_command(std::string_view name, std::string_view search);

}  // namespace quillmark::runtime

namespace quillmark::deploy {

// What a store-bound CLI run is given. The store goes into the arguments
// (--store); the Theme Access password, when there is one, reaches the child
// as SHOPIFY_CLI_THEME_TOKEN and is never logged.
struct StoreAccess {
  std::string store;
  std::optional<std::string> password;
};

struct CliOutput {
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;
  bool success = false;     // exited with code 0; a signalled child is no success
};

// "The Shopify CLI timed out": the limit passed and the child's process group
// was ended; its partial output is dropped.
inline constexpr std::string_view kCliTimedOut = "The Shopify CLI timed out";
// The caller's cancel token was set; the group was ended.
inline constexpr std::string_view kCliStopped = "The Shopify CLI was stopped";

// process::run's start errors name the program ("cannot start X: why", "cannot
// enter folder F: why"); the merchant's sentence carries the system's text
// alone. Any other text comes back unchanged.
std::string system_text(const std::string& error);

// Runs `shopify <args>` in `folder` under `limit`. Blocks the calling worker
// until the child and its output end. A failed exit is no error here; the
// errors are the time limit, a cancel, and "shopify: <system error>" when the
// child cannot start or be read.
Result<CliOutput> run_cli(const StoreAccess& access, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, std::chrono::milliseconds limit,
                          const CancelToken* cancel = nullptr);
// The same with a given search PATH (tests).
Result<CliOutput> run_cli(const StoreAccess& access, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, std::chrono::milliseconds limit,
                          const CancelToken* cancel, std::string_view search);

// The JSON value that begins at the first "{" or "[" of `text` (text after it
// allowed; nesting up to 128); none when there is no such character or the
// value there does not read. Only that first character is tried.
std::optional<nlohmann::json> first_json_value(std::string_view text);
// One JSON value beginning exactly at byte `pos`; text after it is allowed.
std::optional<nlohmann::json> json_value_at(std::string_view text, std::size_t pos);

// The merchant's sentence for a failed CLI run (at most 600 characters): the
// structured error's message (and first next step), else the framed text's
// lines; sign-in advice appended when it is about authorisation; never empty.
std::string parse_cli_failure(std::string_view text);

}  // namespace quillmark::deploy

namespace quillmark::shopify {

// Removes ANSI control sequences, operating-system commands and other escape
// pairs; every other character, control characters included, stays.
std::string strip_ansi(std::string_view text);

}  // namespace quillmark::shopify
