#pragma once
// Reading a call's arguments by the command table, in the table's order. The
// first failure rejects the call with one of three texts:
//   "command {name} missing required key {key}"        (key absent, or payload no object)
//   "command {name} expected a value for key {key} but the IPC call used a bytes payload"
//   "invalid args `{key}` for command `{name}`: {message}"
// where {message} is in the style of protocol/json_errors.hpp, e.g.
//   invalid type: integer `5`, expected a string
//   invalid value: integer `70000`, expected u16
//   invalid type: sequence, expected struct CreateRequest   (a record argument)
//   missing field `at`                                      (a record's required field)
// or, for a channel argument, the shell's invalid-channel message.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "dispatch/call.hpp"
#include "dispatch/table.hpp"
#include "protocol/approvals.hpp"

namespace quillmark::dispatch {

// The texts of argument errors, for bodies that check the shape of an object
// or array argument further and want to reject in the same form.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string bytes_payload_error(std::string_view command, std::string_view key);
std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view message);

// The arguments of one call, converted. Accessors take the key as declared in
// the table; asking for an undeclared key or the wrong accessor is a
// programming error (std::logic_error, which the dispatcher turns into a
// rejected call).
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, std::uint64_t, bool, json::Json,
                             std::shared_ptr<Channel>, agent::ApprovalDecision>;

  const std::string& text(std::string_view key) const;
  std::uint64_t integer(std::string_view key) const;  // U16, U32, U64
  std::uint16_t u16(std::string_view key) const { return static_cast<std::uint16_t>(integer(key)); }
  std::uint32_t u32(std::string_view key) const { return static_cast<std::uint32_t>(integer(key)); }
  bool boolean(std::string_view key) const;
  // Object, Array, Record (the object rebuilt from the record's listed fields).
  const json::Json& value(std::string_view key) const;
  const std::shared_ptr<Channel>& channel(std::string_view key) const;
  const agent::ApprovalDecision& decision(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;
  // nullptr when the optional value was missing or null.
  const json::Json* optional_value(std::string_view key) const;

  std::size_t size() const { return values_.size(); }
  void add(std::string_view key, Value v) { values_.emplace_back(key, std::move(v)); }
  void add_none(std::string_view key) { values_.emplace_back(key, std::in_place_index<0>); }

 private:
  const Value& at(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// Reads every argument of `spec` from `call`, in order.
Result<Args> read_args(const CommandSpec& spec, const Call& call);

}  // namespace quillmark::dispatch
