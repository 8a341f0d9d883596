/*
 * Decodes and classifies attached files. bytes picks the raw text or the strict base64 decoding by
 * kind. sniff_image_type reads only leading signature bytes, and extension_for maps exactly those
 * four media types to extensions.
 */
#include "workspace/attachments.hpp"

#include "base/ids.hpp"

namespace quillmark::attachments {
namespace {

// Any byte outside the standard alphabet gives -1, including "=", white space and the URL-safe "-"
// and "_".
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
  // substr clamps, so input shorter than the prefix simply compares unequal.
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
  std::string_view body = text.substr(0, text.size() - fill);
  for (char c : body)
    if (sextet(c) < 0) return std::nullopt;  // also a third "=" or one inside
  // The bits after the last whole byte must be zero (one encoding per payload).
  if (fill == 1 && (sextet(body.back()) & 0x03) != 0) return std::nullopt;
  if (fill == 2 && (sextet(body.back()) & 0x0F) != 0) return std::nullopt;
  return ids::base64_decode(body);
}

std::string Attachment::bytes() const {
  if (kind == AttachmentKind::Text) return data;
  // Bad data gives an empty string rather than an error.
  return decode_base64(data).value_or(std::string());
}

std::optional<std::string_view> sniff_image_type(std::string_view bytes) {
  // Tests run from the shortest needed prefix up, each behind its own length check.
  if (bytes.size() >= 8 && starts_with(bytes, std::string_view("\x89PNG\r\n\x1a\n", 8)))
    return "image/png";
  if (bytes.size() < 3) return std::nullopt;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.size() < 6) return std::nullopt;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  // WebP needs "RIFF" at the start, "WEBP" at offset 8 and at least 13 bytes.
  if (bytes.size() >= 13 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  return std::nullopt;
}

std::optional<std::string_view> extension_for(std::string_view mime) {
  // Exact, case-sensitive match: "image/jpg" or "IMAGE/PNG" gives none.
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return std::nullopt;
}

}  // namespace quillmark::attachments
