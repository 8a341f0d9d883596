#pragma once
// Random ids, base64 and SHA-256.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::ids {

// n bytes from the system's cryptographic random source.
std::vector<std::uint8_t> random_bytes(std::size_t n);
// 32 random bytes written as base64url with no trailing "=" (43 characters).
std::string random_id();

std::string base64_encode(std::string_view bytes);      // standard alphabet, with "=" fill
std::string base64url_encode(std::string_view bytes);   // URL alphabet, no fill
// Decodes the standard alphabet (fill optional); none on any other character.
std::optional<std::string> base64_decode(std::string_view text);
std::optional<std::string> base64url_decode(std::string_view text);

// The 32-byte SHA-256 digest of `bytes`.
std::string sha256(std::string_view bytes);

}  // namespace quillmark::ids
