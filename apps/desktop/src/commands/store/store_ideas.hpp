#pragma once
// Up to three ready-made ideas for an empty chat's welcome screen, chosen by
// what the project's theme files and store profile show.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::commands {

struct StoreIdea {
  std::string_view title;
  std::string_view why;
  std::string_view prompt;
  // {"title","why","prompt"} in this order.
  json::OrderedJson to_json() const;
};

// The six ideas, in the order in which they are offered.
extern const StoreIdea kStoreIdeas[6];
inline constexpr std::size_t kMaxIdeas = 3;

// A theme file of the project as JSON (comments and a byte-order mark
// allowed); none when it is missing, unreadable, not UTF-8 or no JSON.
std::optional<json::Json> read_project_json(const std::filesystem::path& project, std::string_view relative);

// Every text "type" member of any object in the value, lower-cased.
std::vector<std::string> collect_types(const json::Json& value);

// The ideas whose test holds for the project folder, at most three.
std::vector<StoreIdea> store_ideas_for(const std::filesystem::path& project);

}  // namespace quillmark::commands
