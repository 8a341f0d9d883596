#pragma once
// The store overview's small pieces: where a project's thumbnail lives and the
// title of a change card.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::overview {

// 1 to 200 bytes, each an ASCII letter, an ASCII digit, "-" or "_".
bool is_thumbnail_id(std::string_view id);

// <data folder>/thumbnails/<id>.jpg, or none when the id breaks the rule above.
std::optional<std::filesystem::path> thumbnail_path(const std::filesystem::path& data_dir,
                                                    std::string_view project_id);

// The title of a change card from the text after "Agent: " in an agent commit's
// subject: white space collapsed, "Context:" texts named after their quoted
// section, trailing dots and spaces dropped, first letter upper-cased;
// "AI change" when nothing remains.
std::string change_title(std::string_view text);

}  // namespace quillmark::overview
