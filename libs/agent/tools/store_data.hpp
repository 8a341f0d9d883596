#pragma once
// read_store_data: one read-only Admin query run through the store platform's
// CLI ("shopify store execute"), after a guard that refuses mutations and
// shoppers' personal fields, and the reading of what the CLI prints.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "agent/tools/output.hpp"

namespace quillmark::agent {
struct RequestState;
}

namespace quillmark::store_data {

// The JSON values of an output text, line by line: each line trimmed, lines
// that do not parse skipped, and objects whose "type" is "progress" or
// "diagnostic" left out.
std::vector<json::Json> json_lines(std::string_view text);

// The first value that is an object with an "error" member: its
// "error"."message" when that is a string, else "Shopify returned an error";
// none when no value has one.
std::optional<std::string> first_error(const std::vector<json::Json>& values);

// How the CLI's output reads.
struct Data {
  std::string text;  // compact JSON, at most kDataLimit bytes plus kDataCutNote
  bool operator==(const Data&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
struct NotConnected {
  bool operator==(const NotConnected&) const = default;
};
using StoreDataOutcome = std::variant<Data, Error, NotConnected>;

inline constexpr std::size_t kDataLimit = 60000;
inline constexpr std::string_view kDataCutNote = "… (cut; ask for fewer fields or a smaller first:)";

// Reads standard output and standard error (already valid UTF-8); the exit
// status plays no part.
StoreDataOutcome parse_output(std::string_view out, std::string_view err);

// Longest query, in bytes after trimming.
inline constexpr std::size_t kQueryLimit = 4000;

// The refusal of the guard for `query` (trimmed), or none when it may run.
// A courtesy filter on words: the read-only scopes of the store-data
// connection are the real boundary.
std::optional<std::string> guard(std::string_view query);

// Sends "store-data:needed" with {"store": domain} through the turn's host.
void emit_needed(const agent::RequestState& state, const std::string& domain);

// How long the CLI may take.
inline constexpr std::chrono::milliseconds kLimit{60'000};

// Runs one read_store_data call. Nothing is started when the query is
// refused or the project has no store. `limit` and `search` (the CLI search
// PATH; none: the usual one) are for tests.
tools::ToolOutput read_store_data(const json::Json& args, agent::RequestState& state,
                                  std::chrono::milliseconds limit = kLimit,
                                  std::optional<std::string> search = std::nullopt);

}  // namespace quillmark::store_data
