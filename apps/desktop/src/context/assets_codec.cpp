// Brotli compression and content types of the embedded assets; shared with
// the asset generator.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>

#include "context/assets.hpp"

namespace quillmark::assets {

namespace {
struct TypeByExt {
  std::string_view ext;
  std::string_view type;
};
// The table is searched in order and the first extension that ends the path wins. Only the end of
// the path counts, so "/a.js.map" gets "application/json".
constexpr TypeByExt kTypes[] = {
    {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
    {".mjs", "text/javascript"},   {".css", "text/css"},          {".woff2", "font/woff2"},
    {".woff", "font/woff"},        {".ttf", "font/ttf"},          {".otf", "font/otf"},
    {".json", "application/json"}, {".map", "application/json"},  {".svg", "image/svg+xml"},
    {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},         {".webp", "image/webp"},       {".ico", "image/x-icon"},
    {".txt", "text/plain"},        {".wasm", "application/wasm"},
};

// Only the path side is lower-cased: a comes from the suffix and b from the path. The suffixes
// must therefore be written in lower case, and "/INDEX.HTML" matches ".html".
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}
}  // namespace

// A path with no listed extension, such as "/", falls back to the generic binary type.
std::string_view content_type_for(std::string_view path) {
  for (const auto& t : kTypes) {
    if (ends_with_ci(path, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string compress(std::string_view plain, int quality) {
  // Brotli's upper bound on the compressed size. A bound of zero falls back to the input size plus
  // 1024 bytes.
  std::size_t cap = BrotliEncoderMaxCompressedSize(plain.size());
  if (cap == 0) cap = plain.size() + 1024;
  std::string out(cap, '\0');
  std::size_t out_size = cap;
  // out_size carries the capacity in and the actual length out, and the string is trimmed to that
  // length afterwards.
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    // Failure yields an empty string.
    return {};
  }
  out.resize(out_size);
  return out;
}

std::optional<std::string> decompress(std::string_view stored) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  std::size_t avail_in = stored.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Output is drained through a 64 KiB stack buffer, one buffer per pass, for as long as the
  // decoder reports that it needs more output space.
  uint8_t buf[64 * 1024];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // All input is given at once, so a truncated stream ends with NEEDS_MORE_INPUT and fails here.
  // Bytes left after the stream end leave avail_in nonzero and also give none, as does any decode
  // error. The decoder instance is destroyed before either return.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace quillmark::assets
