/*
 * Gives random bytes and ids, SHA-256 digests and base64 text. The two file-local helpers, encode
 * and decode, work with whichever alphabet table they are given. The four public base64 functions
 * choose the table, and encode also chooses whether to pad. random_id joins these pieces by taking
 * 32 bytes from random_bytes and writing them in the URL alphabet with no padding.
 */
#include "base/ids.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace quillmark::ids {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each whole 3-byte group becomes four 6-bit characters, and a tail of 1 or 2 bytes becomes 2 or 3
// characters. For example, 32 bytes are ten groups plus two left over, which gives 40 + 3 = 43
// characters, or 44 with "=" padding.
std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The cast to uint8_t keeps a byte above 0x7F from sign-extending into the upper bits when it is
  // shifted.
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = b(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Trailing "=" is stripped whatever its count, so padding is optional in both alphabets. A length
// of 1 mod 4 is refused because one character carries only 6 bits, never a whole byte.
std::optional<std::string> decode(std::string_view in, const char* alphabet) {
  int map[256];
  for (int& m : map) m = -1;
  for (int k = 0; k < 64; ++k) map[static_cast<unsigned char>(alphabet[k])] = k;
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v = map[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A byte is emitted each time 8 bits are held. Leftover bits at the end are dropped, so two
    // characters give one byte with 4 bits unused.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

// The loop is needed because getrandom may return fewer bytes than asked for. EINTR retries, and
// any other failure throws. When n is 0, no call is made.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random source");
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::string random_id() {
  auto bytes = random_bytes(32);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string sha256(std::string_view bytes) {
  // The function-local static runs sodium_init only on the first call, even when several threads
  // call at once.
  static const bool ready = sodium_init() >= 0;  // libsodium asks for it once before any use
  (void)ready;
  // The digest is the raw 32 bytes, not hex.
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStd, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrl, false); }
std::optional<std::string> base64_decode(std::string_view text) { return decode(text, kStd); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrl); }

}  // namespace quillmark::ids
