#pragma once
// The embedded assets of the web interface: generated at build time from the
// interface's build (made by the program's build from ui/), or from
// placeholder/ in a build of the C++ side alone (QM_PLACEHOLDER_UI). Each file is stored Brotli-compressed under its absolute path
// ("/index.html", "/assets/index-3f2a.js"); a look-up decompresses it.
//
// Beside the files, the script hash sources of the asset set: a list that
// applies to every page (the scripts the shell places into pages itself) and a
// list per page path (that page's inline scripts). The shell adds them to the
// page's script-src.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::assets {

struct Entry {
  std::string_view path;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> sources;  // "'sha256-<base64>'"
};

struct Asset {
  std::string path;
  std::string content_type;
  std::string bytes;  // decompressed
};

// Written into a program whose table holds the placeholder page, and nowhere
// else: scripts/package.sh looks for these bytes and refuses such a program.
inline constexpr std::string_view kPlaceholderMark =
    "quillmark-assets: the placeholder page, not the interface (QM_PLACEHOLDER_UI)";

// The generated table.
std::span<const Entry> entries();
// kPlaceholderMark when the table holds the placeholder page, else empty.
std::string_view placeholder_mark();
std::span<const std::string_view> script_hashes();
std::span<const PageHashes> page_hashes();
// The hash sources of one page (empty when it has none).
std::span<const std::string_view> hashes_for_page(std::string_view page);

// The file at `path` (exact match), decompressed; none when there is no such
// file or its stored bytes do not decompress.
std::optional<Asset> find(std::string_view path);

// By extension: html, js, css, woff2, woff, and a few others; else
// "application/octet-stream".
std::string_view content_type_for(std::string_view path);

// Brotli, both ways (the generator compresses with the same settings).
std::string compress(std::string_view plain, int quality = 11);
std::optional<std::string> decompress(std::string_view stored);

}  // namespace quillmark::assets
