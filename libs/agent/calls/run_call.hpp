#pragma once
// One tool call of an agent turn: the tools the turn runs itself (notes, the
// question, stock photos, the plan, the documentation search, the preview,
// store data), the reading limit, the merchant's approval of a change, and
// every other tool through the theme-file tools.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/output.hpp"

namespace quillmark::agent {
struct RequestState;
enum class PermissionMode;
}  // namespace quillmark::agent

namespace quillmark::calls {

inline constexpr std::string_view kAlreadyAsked =
    "You already asked the merchant in this request. Go with their answer (above), or the most sensible choice.";
inline constexpr std::string_view kDeclined =
    "The user declined this change. Ask what they'd like instead, or continue without it.";

// Why a change must be shown to the merchant first, whatever the mode: new
// code that reaches outside hosts, or more of a construct that hides what code
// does or reads cookies. None for a change without either, and for tools other
// than edit_file, write_file, add_section, update_settings and set_translations.
// write_file's old text is read from the project through the theme path rule.
std::optional<std::string> risk_reason(std::string_view name, const nlohmann::json& args,
                                       const std::filesystem::path& project);

// Whether a call must wait for the merchant's approval: always with a risk
// reason, else by the permission mode and the tool's approval class.
bool needs_approval(agent::PermissionMode mode, std::string_view name, bool has_risk_reason);

// The approval's title: what the change does in plain words, followed by
// ". Check this first: <reason>" when there is a reason.
std::string approval_title(std::string_view name, const nlohmann::json& args, const std::filesystem::path& project,
                           const std::optional<std::string>& reason);

// Runs one tool call of the request (arguments: a JSON object). Never fails:
// every refusal and error is an output with ok false.
tools::ToolOutput run_call(std::string_view name, const nlohmann::json& args, agent::RequestState& state);

// view_preview's answer when the merchant stops the request before the
// screenshot: none is taken, and a page opened for it is left again.
inline constexpr std::string_view kPreviewStopped = "The merchant stopped the request before the screenshot was taken.";

// view_preview: a screenshot of the store preview for the next model message,
// at most four per request, optionally of another page first. Its settling
// waits end as soon as the merchant stops the request.
tools::ToolOutput view_preview(const nlohmann::json& args, agent::RequestState& state);

}  // namespace quillmark::calls
