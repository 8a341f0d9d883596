#pragma once
// The first checks after the model's final answer: Theme Check's errors in the
// files the request changed, and the errors the store page shows for them.
// Each yields the problem text or nothing; a check that cannot run passes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/checks/changed.hpp"
#include "base/cancel.hpp"
#include "shopify/theme_check.hpp"

namespace quillmark::checks {

inline constexpr std::size_t kGateLines = 30;
inline constexpr std::chrono::milliseconds kPageLimit{20'000};
inline constexpr std::size_t kPageMaxBody = 16 * 1024 * 1024;

// The gate's lines from a Theme Check report: its errors that are not known
// problems, in changed files, "{path}:{row} {check}: {message}", report
// order, at most 30.
std::vector<std::string> gate_lines(const theme_check::ThemeCheckReport& report, const std::set<std::string>& changed);

// Theme Check's errors (not known problems) in changed files, "{path}:{row}
// {check}: {message}", at most 30 joined by "\n"; when Theme Check cannot run,
// the value checks of each changed file instead. Blocks.
std::optional<std::string> theme_check_gate(const std::filesystem::path& project, const std::set<std::string>& changed,
                                            const CancelToken* cancel = nullptr,
                                            const theme_check::RunOptions& options = {});

// The upload-error page or the Liquid errors naming changed files, read from
// the home page at `origin` ("http://127.0.0.1:9292"); nothing without an
// origin or when the page cannot be fetched. Blocks.
std::optional<std::string> page_errors(const std::optional<std::string>& origin, const std::set<std::string>& changed,
                                       std::chrono::milliseconds limit = kPageLimit);

}  // namespace quillmark::checks
