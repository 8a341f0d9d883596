#pragma once
// Store thumbnails as the page loads them. The overview names each picture by
// an address on the page's own origin, "/thumbnails/<project id>.jpg?v=<key>",
// and whatever serves the page (the shell's asset scheme, the browser test
// host) answers that path from the thumbnail file. The key changes whenever
// the file is replaced, so a new picture is never hidden behind an old one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "context/assets.hpp"

namespace quillmark::commands {

inline constexpr std::size_t kMaxThumbnailBytes = 600'000;

// The address of a project's thumbnail, or none when the project has no usable
// picture: no valid id, no file, a file that cannot be read, or one that is not
// 2 to 600,000 bytes beginning with the JPEG start FF D8.
std::optional<std::string> thumbnail_url(const std::filesystem::path& data_dir, std::string_view project_id);

// The answer to a request path of the page (its query left out), as an image/jpeg
// file beside the embedded ones: the thumbnail file in the application data folder when the path is exactly
// "/thumbnails/" + a valid project id + ".jpg" and the file is a usable
// picture; none for every other path (so none can name a file outside the
// thumbnail folder) and when the data folder is unknown.
std::optional<assets::Asset> thumbnail_for_request(std::string_view path);

}  // namespace quillmark::commands
