#pragma once
// After the final answer: placeholder copy a shopper would see, in section and
// block instances the request added or changed and in lines it added.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillmark::checks {

inline constexpr std::size_t kPlaceholderFindings = 8;

// Looked for, lower-cased, in the lines a request added.
inline constexpr std::array<std::string_view, 12> PLACEHOLDER_PHRASES = {
    "lorem ipsum",       "dolor sit amet",   "your headline here", "your text here",
    "add your text",     "insert text",      "text goes here",     "placeholder text",
    "sample text",       "talk about your brand", "share information about your brand",
    "describe your product here"};

// The changed files (of locales/ only the English defaults) against their text
// at `start_commit`: sample or example copy in the sections and blocks that
// changed on page templates and section groups, then the phrases in added
// lines. The "[Quillmark]" message with at most eight findings, or none
// (always none without a start commit). Blocks.
std::optional<std::string> placeholders(const std::filesystem::path& project, const std::set<std::string>& changed,
                                        const std::optional<std::string>& start_commit);

}  // namespace quillmark::checks
