#pragma once
// Two cheap rules applied to the merchant's own message before any model
// request: how much room a request gets (big or normal, with its limits) and
// whether a normal request is worth a brief.
#include <array>
#include <cstdint>
#include <string_view>

namespace quillmark::planning {

// The limits of one request.
struct RequestLimits {
  std::uint64_t step_limit = 40;        // the step loop runs steps 1 to this number
  std::uint64_t size_budget = 120'000;  // bytes; a larger conversation is shrunk before it is sent
  std::uint32_t reading_nudge = 15;     // read-only calls since the last change before one nudge
  std::uint32_t reading_limit = 35;     // read-only calls since the last change before reads are refused
  bool big = false;
  bool operator==(const RequestLimits&) const = default;
};

inline constexpr RequestLimits kNormalLimits{40, 120'000, 15, 35, false};
inline constexpr RequestLimits kBigLimits{200, 300'000, 30, 70, true};

// Phrases (lower case) that make a request big wherever they occur in it.
inline constexpr std::array<std::string_view, 16> kBigRequestWords = {
    "redesign",     "re-design",   "rebuild",      "revamp",        "makeover",  "whole page",
    "entire page",  "complete page", "full page",  "whole home",    "entire home", "complete home",
    "new home page", "new homepage", "like this site", "like this website"};

// Big when `force` is set (an image is attached) or when the lower-cased
// message contains one of the phrases above as a plain substring.
RequestLimits classify_request(std::string_view message, bool force);

}  // namespace quillmark::planning

namespace quillmark::brief {

// Whether a normal request deserves a brief: never when `skip` is set, with
// fewer than three words (split at Unicode white space), or for the
// interface's Theme Check fix requests ("Fix this Theme Check" / "Fix these
// Theme Check" at the start, compared exactly).
bool needs_brief(std::string_view message, bool skip);

}  // namespace quillmark::brief
