#pragma once
// Files the merchant attaches to a request: which image type their bytes are,
// their payload, and the file extension of an image type.
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::attachments {

enum class AttachmentKind { Image, Text };

// One file sent with a request, as the interface sends it.
struct Attachment {
  std::string name;
  AttachmentKind kind = AttachmentKind::Text;
  std::string mime;
  // A text file's content itself; an image's bytes in standard base64 with its "=" fill.
  std::string data;
  // Base64 of a smaller picture of the same image, shown in the chat.
  std::optional<std::string> preview;
  // The media type found in the preview's bytes; starts empty.
  std::string preview_mime;

  // The payload as bytes: a text's data as it is; an image's data decoded
  // (empty when the data is not strict standard base64). Never fails.
  std::string bytes() const;
};

// The media type of an image by its first bytes: "image/png", "image/jpeg",
// "image/gif" or "image/webp"; none for anything else.
std::optional<std::string_view> sniff_image_type(std::string_view bytes);

// "png", "jpg", "gif" or "webp" for exactly one of the four media types above.
std::optional<std::string_view> extension_for(std::string_view mime);

// Strict standard base64 (alphabet A-Z a-z 0-9 + /, the "=" fill the length
// requires, no white space, no stray bits); none on any fault.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quillmark::attachments
