/*
 * Converts permission modes to and from their names through one shared table, and decides whether
 * the merchant has stopped the turn.
 */
#include "agent/turn/request_state.hpp"

#include <array>
#include <utility>

#include "protocol/host.hpp"
#include "protocol/json_errors.hpp"

namespace quillmark::agent {

namespace {
// Both directions read this table, so a mode's name and the name it is parsed from are always the
// same.
constexpr std::array<std::pair<PermissionMode, std::string_view>, 4> kNames = {{
    {PermissionMode::Supervised, "supervised"},
    {PermissionMode::AcceptEdits, "accept_edits"},
    {PermissionMode::Auto, "auto"},
    {PermissionMode::FullAccess, "full_access"},
}};
}  // namespace

bool RequestState::stopped() const {
  // The interrupt flag and the host are each checked for null before they are used.
  return cancel.cancelled() || (interrupt && interrupt->load()) || (host != nullptr && host->interrupted());
}

std::string_view permission_mode_name(PermissionMode mode) {
  for (const auto& [m, name] : kNames) {
    if (m == mode) return name;
  }
  // A mode missing from the table is named "supervised".
  return "supervised";
}

Result<PermissionMode> permission_mode_from_json(const json::Json& value) {
  if (!value.is_string()) return err(json::invalid_type(value, "enum PermissionMode"));
  const auto& word = value.get_ref<const std::string&>();
  for (const auto& [mode, name] : kNames) {
    if (word == name) return mode;
  }
  return err("unknown variant `" + word +
             "`, expected one of `supervised`, `accept_edits`, `auto`, `full_access`");
}

json::Json to_json(PermissionMode mode) { return std::string(permission_mode_name(mode)); }

}  // namespace quillmark::agent
