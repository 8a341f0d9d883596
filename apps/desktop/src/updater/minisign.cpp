/*
 * Parses minisign key and signature text into fixed-size byte arrays and checks a signature
 * against a BLAKE2b-512 hash with libsodium. The parsers split the text with lines_of,
 * base64-decode the payload lines and copy fields out at fixed offsets; the base64 variants decode
 * once more and hand the result to them. Hasher builds the package hash from parts. verify then
 * takes the parsed key, the parsed signature and that hash, and checks the algorithm, the key id,
 * the signature over the hash, the global signature over the trusted comment, and last the version
 * read by trusted_field.
 */
#include "updater/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/ids.hpp"

namespace quillmark::updater::minisign {
namespace {

// Both are compared as prefixes only; the trusted one includes its trailing space, which
// parse_signature cuts off together with the prefix.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init runs once, on the first call, under the thread-safe initialisation of a static
  // local; a failure is kept and returned on every later call, and both Hasher and verify call
  // this first.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a key or signature file, without their line ends ("\n" or
// "\r\n"); a final empty line from the last line end is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // For "a\r\nb\n" this yields "a" and "b", with no empty third line; "a\n\nb" yields "a", "" and
  // "b", so an inner blank line changes the line count the parsers check.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> decode(std::string_view b64) {
  while (!b64.empty() && (b64.back() == ' ' || b64.back() == '\t')) b64.remove_suffix(1);
  // Only trailing spaces and tabs are dropped; leading whitespace reaches ids::base64_decode
  // unchanged.
  return ids::base64_decode(b64);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  // Exactly two lines, so any extra line, even a blank one, gets the file refused.
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return err("the update key is not a minisign public-key file");
  }
  auto raw = decode(lines[1]);
  // 42 bytes = 2-byte algorithm tag + 8-byte key id + 32-byte key, the offsets copied below.
  if (!raw || raw->size() != 42) return err("the update key is not a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0) return err("the update key is not a minisign Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view b64) {
  // The configuration carries the base64 of the whole file text, so the text is decoded here and
  // then parsed, which decodes its second line again.
  auto text = decode(b64);
  if (!text) return err("the update key is not base64");
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return err("the update's signature is not a minisign signature");
  }
  auto raw = decode(lines[1]);
  auto global = decode(lines[3]);
  // 74 bytes = 2-byte tag + 8-byte key id + 64-byte signature; the fourth line must decode to
  // exactly 64 bytes.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return err("the update's signature is not a minisign signature");
  }
  Signature sig;
  // The legacy tag is recorded, not refused, here; verify refuses it with an error that names the
  // form.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    return err("the update's signature uses an unknown algorithm");
  }
  // A carriage return left in the comment (a line ending "\r\r\n") has no
  // single text form: the same file could be read with or without it.
  std::string_view comment = lines[2].substr(kTrusted.size());
  if (comment.find('\r') != std::string_view::npos) return err("the update's signature is not a minisign signature");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(comment);
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<Signature> parse_signature_base64(std::string_view b64) {
  auto text = decode(b64);
  if (!text) return err("the update's signature is not base64");
  return parse_signature(*text);
}

std::string key_id_hex(const KeyId& id) {
  std::string out;
  // Walks the bytes from last to first, so id {0x01,0x02,...,0x08} prints as "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

Hasher::Hasher() {
  // The opaque buffer must be at least as large as libsodium's state; the header aligns it to 64.
  static_assert(sizeof(state_) >= sizeof(crypto_generichash_state));
  sodium_ready();
  // No key, and the longest output, 64 bytes, which is the size of Hash that finish fills.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Hasher::update(std::string_view bytes) {
  // Any number of calls before finish; the result is the hash of all parts joined in order.
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Hash Hasher::finish() {
  Hash out{};
  // The state is not reinitialised here, so a Hasher serves one message.
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
  return out;
}

std::optional<std::string> trusted_field(std::string_view comment, std::string_view name) {
  while (true) {
    std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    // For "timestamp:1\tversion:2.1.0" and name "version", the first field fails and the second
    // yields "2.1.0"; "versions:x" is skipped because the character after the name must be ':'.
    // The first matching field wins.
    if (field.size() > name.size() && field.substr(0, name.size()) == name && field[name.size()] == ':') {
      return std::string(field.substr(name.size() + 1));
    }
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

Status verify(const PublicKey& key, const Signature& sig, const Hash& hash, const Expectation& expect) {
  if (!sodium_ready()) return err("the update's signature can't be checked: libsodium did not start");
  if (!sig.prehashed) {
    return err("the update's signature uses the legacy minisign form, which Quillmark doesn't accept");
  }
  // The key id is compared before any signature, so a wrong key reports both ids instead of a bad
  // signature.
  if (sig.key_id != key.key_id) {
    return err(fmt::format("the update was signed with key {}, not with Quillmark's update key {}",
                           key_id_hex(sig.key_id), key_id_hex(key.key_id)));
  }
  // The signature covers the 64-byte hash, not the file itself.
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return err("the update's signature doesn't match the downloaded package");
  }
  // The global signature covers the 64 signature bytes followed by the comment, so the comment
  // can't be changed or moved to another signature without failing here.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return err("the update's signed comment doesn't match its signature");
  }
  // The version is read only once the comment is proven signed.
  auto version = trusted_field(sig.trusted_comment, "version");
  if (!version) {
    if (expect.require_signed_version) return err("the update's signature doesn't state the version it was signed for");
    return {};
  }
  // An exact string match: "1.2.0" and "v1.2.0" differ.
  if (*version != expect.version) {
    return err(fmt::format("the update's signature is for version {}, not {}", *version, expect.version));
  }
  return {};
}

}  // namespace quillmark::updater::minisign
