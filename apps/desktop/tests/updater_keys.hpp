#pragma once
// Update keys made at test time with libsodium, and minisign signatures made
// with them, for the updater's tests.
#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ids.hpp"

namespace quillmark::updater::test_keys {

class TestKey {
 public:
  TestKey() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The text of the public-key file, and its base64 (the configuration's form).
  std::string public_file() const {
    std::string raw = "Ed" + bytes(key_id_) + bytes(public_);
    std::string hex;
    static const char* digits = "0123456789ABCDEF";
    for (std::size_t i = key_id_.size(); i-- > 0;) {
      hex += digits[key_id_[i] >> 4];
      hex += digits[key_id_[i] & 15];
    }
    return "untrusted comment: minisign public key " + hex + "\n" + ids::base64_encode(raw) + "\n";
  }
  std::string public_base64() const { return ids::base64_encode(public_file()); }

  // A signature file over `file` with `trusted_comment`, as base64 (what the
  // update service sends). `legacy` signs the whole file ("Ed") instead of its
  // BLAKE2b-512 hash ("ED").
  std::string sign(std::string_view file, std::string_view trusted_comment, bool legacy = false) const {
    std::array<unsigned char, 64> sig{};
    if (legacy) {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                           secret_.data());
    } else {
      std::array<unsigned char, 64> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                         nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), secret_.data());
    }
    std::string global_message = bytes(sig) + std::string(trusted_comment);
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_.data());
    std::string text = "untrusted comment: signature from a test key\n" +
                       ids::base64_encode((legacy ? "Ed" : "ED") + bytes(key_id_) + bytes(sig)) +
                       "\ntrusted comment: " + std::string(trusted_comment) + "\n" + ids::base64_encode(bytes(global)) +
                       "\n";
    return ids::base64_encode(text);
  }

  // The same key under another key id (a signature from it names the wrong key).
  TestKey with_key_id(std::array<unsigned char, 8> id) const {
    TestKey k = *this;
    k.key_id_ = id;
    return k;
  }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace quillmark::updater::test_keys
