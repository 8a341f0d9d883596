#pragma once
// minisign public keys and signatures, checked with libsodium.
//
// A public-key file is two lines: "untrusted comment: ..." and the base64 of
// "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature file is four
// lines: "untrusted comment: ...", the base64 of an algorithm tag, the key id
// and the 64-byte Ed25519 signature, "trusted comment: <text>", and the base64
// of the 64-byte global signature over the signature followed by <text>.
//
// Only the "ED" algorithm is accepted: the signature is made over the
// BLAKE2b-512 hash of the file, so a package is checked as it streams in and
// never has to be held in memory. The legacy "Ed" form (signature over the
// whole file) is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmark::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Hash = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the text of a public-key file, or from the base64 of that text (the
// form the configuration carries).
Result<PublicKey> parse_public_key(std::string_view file_text);
Result<PublicKey> parse_public_key_base64(std::string_view b64);

// From the text of a signature file, or from the base64 of that text (the form
// the update service sends).
Result<Signature> parse_signature(std::string_view file_text);
Result<Signature> parse_signature_base64(std::string_view b64);

// The key id as minisign prints it: the 8 bytes as a little-endian number in
// upper-case hexadecimal (16 digits).
std::string key_id_hex(const KeyId& id);

// BLAKE2b-512 over a message given in parts.
class Hasher {
 public:
  Hasher();
  void update(std::string_view bytes);
  Hash finish();

 private:
  alignas(64) unsigned char state_[384];
};

// The value of the field "name:value" in a trusted comment whose fields are
// separated by tabs, or none.
std::optional<std::string> trusted_field(std::string_view comment, std::string_view name);

struct Expectation {
  std::string version;                  // the version the update was offered as
  bool require_signed_version = true;   // the trusted comment must state it
};

// Checks the signature of a file whose BLAKE2b-512 hash is `hash`: the
// algorithm, the key id, the signature, the global signature over the trusted
// comment, and the version stated in the trusted comment (required when
// `require_signed_version`; when stated it must always match). The error is a
// sentence for the merchant.
Status verify(const PublicKey& key, const Signature& signature, const Hash& hash, const Expectation& expect);

}  // namespace quillmark::updater::minisign
