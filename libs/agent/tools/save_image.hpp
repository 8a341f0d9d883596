#pragma once
// save_image: copies an image the merchant attached to the request into the
// theme's assets folder, never over an existing file.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <vector>

#include "agent/tools/output.hpp"
#include "workspace/attachments.hpp"

namespace quillmark::tools::save_image {

// Saves the attachment named by "image" as "path" (assets/<name>.<png|jpg|
// jpeg|gif|webp>, matching the image's type). The file is created
// exclusively and without following a link.
ToolOutput run(const std::filesystem::path& project, const nlohmann::json& args,
               const std::vector<attachments::Attachment>& attachments);

}  // namespace quillmark::tools::save_image
