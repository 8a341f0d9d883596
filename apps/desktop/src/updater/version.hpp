#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their order of
// precedence: numbers compare numerically, a pre-release ranks below its
// release, pre-release identifiers compare one by one (numeric ones
// numerically and below alphanumeric ones), build metadata is ignored.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, empty for a release
  std::string build;             // build metadata, not part of the order
};

// None when `text` is not a semantic version (no leading zeros in numbers or
// numeric pre-release identifiers, no empty identifiers, ASCII only).
std::optional<Version> parse_version(std::string_view text);

// Precedence order; two versions differing only in build metadata are equal.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace quillmark::updater
