#pragma once
// How a tool call is named to the merchant: the short label of a tool and a
// theme file in plain words.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace quillmark::tools {

// "Read", "Edit", "Write", "Delete", "Glob", "Grep", "Note", "Preview",
// "Photos", "Shopify docs", "Theme Check"; "Tool" for any other name.
std::string_view display_label(std::string_view tool_name);

// A project-relative path in plain words: "the Main product section", "the
// Header area", "the Home page layout", "the store text (en)", ... A path
// outside the described folders comes back as written (without a leading "./").
std::string describe_path(std::string_view path);

// The text at `key` of the arguments for an approval's before and after view
// (empty when it is not a string), cut after 4,000 characters with
// "\n… {n} more characters not shown here".
std::string shorten_result(const nlohmann::json& args, std::string_view key);

// Appends every string inside `value` to `out`, each followed by a line feed,
// in document order (array elements and object values, recursively).
void collect_json_text(const nlohmann::json& value, std::string& out);

}  // namespace quillmark::tools
