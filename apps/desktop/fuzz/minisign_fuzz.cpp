// The updater's minisign readers and check: key and signature texts come with
// an update from the network.
//
// Every input is read as a public-key file, a signature file and the base64
// forms of both. Besides crashes and sanitizer findings, the target checks
// that whatever parses is written back to a text that parses to the same
// value, and that no signature read from the input passes for the test key.
//
// Then the input is taken as a trusted comment (its first line) and a package
// (the rest), signed with the test key: the signature file made from them
// must pass, and with one bit of its text flipped (position and bit from the
// input's last three bytes) it must either read as the same signature, and
// pass, or be refused. The same holds for a flipped public-key file.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ids.hpp"
#include "updater/minisign.hpp"

namespace {

namespace ms = quillmark::updater::minisign;
namespace ids = quillmark::ids;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "[fuzz] %s\n", what);
  std::abort();
}

std::string bytes_of(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

std::string key_text(const ms::PublicKey& key) {
  return "untrusted comment: minisign public key " + ms::key_id_hex(key.key_id) + "\n" +
         ids::base64_encode("Ed" + bytes_of(key.key_id.data(), 8) + bytes_of(key.key.data(), 32)) + "\n";
}

std::string signature_text(const ms::Signature& sig) {
  return "untrusted comment: signature from minisign secret key\n" +
         ids::base64_encode((sig.prehashed ? "ED" : "Ed") + bytes_of(sig.key_id.data(), 8) +
                            bytes_of(sig.signature.data(), 64)) +
         "\ntrusted comment: " + sig.trusted_comment + "\n" + ids::base64_encode(bytes_of(sig.global_signature.data(), 64)) +
         "\n";
}

bool same_key(const ms::PublicKey& a, const ms::PublicKey& b) { return a.key_id == b.key_id && a.key == b.key; }

bool same_signature(const ms::Signature& a, const ms::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// The test key pair, from a fixed seed.
struct TestKey {
  ms::PublicKey key;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  TestKey() {
    check(sodium_init() >= 0, "libsodium");
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
    key.key_id = {0x0A, 0xC8, 0xAA, 0x8A, 0xBE, 0x29, 0xA7, 0x69};
  }
};

const TestKey& test_key() {
  static const TestKey k;
  return k;
}

ms::Hash hash_of(std::string_view package) {
  ms::Hasher whole;
  whole.update(package);
  ms::Hash hash = whole.finish();
  ms::Hasher parts;
  parts.update(package.substr(0, package.size() / 3));
  parts.update(package.substr(package.size() / 3));
  check(parts.finish() == hash, "hash in parts differs");
  return hash;
}

ms::Signature sign(std::string_view comment, const ms::Hash& hash) {
  const TestKey& k = test_key();
  ms::Signature sig;
  sig.key_id = k.key.key_id;
  sig.trusted_comment = std::string(comment);
  crypto_sign_detached(sig.signature.data(), nullptr, hash.data(), hash.size(), k.secret.data());
  std::string signed_comment = bytes_of(sig.signature.data(), 64) + sig.trusted_comment;
  crypto_sign_detached(sig.global_signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()),
                       signed_comment.size(), k.secret.data());
  return sig;
}

ms::Expectation expectation_for(const ms::Signature& sig) {
  auto version = ms::trusted_field(sig.trusted_comment, "version");
  return ms::Expectation{version.value_or("1.2.3"), version.has_value()};
}

void read_as_texts(std::string_view input, const ms::Hash& hash) {
  for (auto key : {ms::parse_public_key(input), ms::parse_public_key_base64(input)}) {
    if (!key) continue;
    std::string text = key_text(*key);
    auto back = ms::parse_public_key(text);
    check(back && same_key(*back, *key), "written key reads differently");
    auto back64 = ms::parse_public_key_base64(ids::base64_encode(text));
    check(back64 && same_key(*back64, *key), "base64 of a written key reads differently");
    check(ms::key_id_hex(key->key_id).size() == 16, "key id text");
  }
  for (auto sig : {ms::parse_signature(input), ms::parse_signature_base64(input)}) {
    if (!sig) continue;
    check(sig->trusted_comment.find('\n') == std::string::npos, "trusted comment of two lines");
    std::string text = signature_text(*sig);
    auto back = ms::parse_signature(text);
    check(back && same_signature(*back, *sig), "written signature reads differently");
    auto back64 = ms::parse_signature_base64(ids::base64_encode(text));
    check(back64 && same_signature(*back64, *sig), "base64 of a written signature reads differently");
    check(!ms::verify(test_key().key, *sig, hash, expectation_for(*sig)), "a forged signature passed");
    check(!ms::verify(test_key().key, *sig, hash, ms::Expectation{"1.2.3", false}), "a forged signature passed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ms::Hash input_hash = hash_of(input);
  read_as_texts(input, input_hash);

  // A genuine signature over the package with the comment.
  std::size_t nl = input.find('\n');
  std::string comment;
  for (char c : input.substr(0, nl))
    if (c != '\r') comment += c;
  std::string_view package = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  ms::Hash hash = hash_of(package);
  ms::Signature sig = sign(comment, hash);
  const ms::PublicKey& key = test_key().key;
  ms::Expectation expect = expectation_for(sig);
  std::string sig_text = signature_text(sig);
  std::string pub_text = key_text(key);

  auto parsed = ms::parse_signature(sig_text);
  check(parsed && same_signature(*parsed, sig), "a genuine signature reads differently");
  check(static_cast<bool>(ms::verify(key, *parsed, hash, expect)), "a genuine signature failed");
  if (expect.require_signed_version) {
    check(!ms::verify(key, *parsed, hash, ms::Expectation{expect.version + "1", false}),
          "a signature passed for another version");
  }
  ms::Hash other = hash;
  other[hash.size() - 1] ^= 1;
  check(!ms::verify(key, *parsed, other, expect), "a signature passed for another package");

  if (size < 3) return 0;
  std::size_t position = (std::size_t{data[size - 3]} << 8 | data[size - 2]);
  auto flip = static_cast<std::uint8_t>(1u << (data[size - 1] & 7));

  std::string bad_sig = sig_text;
  bad_sig[position % bad_sig.size()] ^= static_cast<char>(flip);
  if (auto mutated = ms::parse_signature(bad_sig)) {
    bool passed = static_cast<bool>(ms::verify(key, *mutated, hash, expect));
    check(passed == same_signature(*mutated, sig), "a changed signature passed, or an unchanged one failed");
  }
  std::string bad_key = pub_text;
  bad_key[position % bad_key.size()] ^= static_cast<char>(flip);
  if (auto mutated = ms::parse_public_key(bad_key)) {
    bool passed = static_cast<bool>(ms::verify(*mutated, sig, hash, expect));
    check(passed == same_key(*mutated, key), "a changed key passed, or an unchanged one failed");
  }
  return 0;
}
