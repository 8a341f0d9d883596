#pragma once
// After the final answer: switches, choices and sections the request added
// that no page uses, so the merchant would see nothing change.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace quillmark::checks {

inline constexpr std::size_t kAppliedFindings = 6;

// Compares the changed config/settings_schema.json and the changed
// sections/X.liquid and blocks/X.liquid files with their text at
// `start_commit` and reports each new radio, select or checkbox setting left
// at its default everywhere, each new option chosen nowhere and each new
// section with presets on no page: the "[Quillmark]" message with at most six
// findings, or none (always none without a start commit). Blocks.
std::optional<std::string> applied(const std::filesystem::path& project, const std::set<std::string>& changed,
                                   const std::optional<std::string>& start_commit);

}  // namespace quillmark::checks
