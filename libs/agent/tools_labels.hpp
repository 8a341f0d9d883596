#pragma once
// How a tool call is named to the merchant: the short label of a tool and a
// theme file in plain words.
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

}  // namespace quillmark::tools
