/*
 * Looks entries up in the generated tables by exact key, giving script hashes by page path and
 * files by asset path. find decompresses the stored bytes on every call. If the first entry with a
 * matching path fails to decompress, the result is none and no later entry is tried.
 */
#include "context/assets.hpp"


namespace quillmark::assets {

std::span<const std::string_view> hashes_for_page(std::string_view page) {
  for (const auto& p : page_hashes()) {
    if (p.page == page) return p.sources;
  }
  return {};
}

std::optional<Asset> find(std::string_view path) {
  for (const auto& e : entries()) {
    if (e.path != path) continue;
    auto plain = decompress(std::string_view(reinterpret_cast<const char*>(e.data), e.size));
    if (!plain) return std::nullopt;
    return Asset{std::string(path), std::string(content_type_for(path)), std::move(*plain)};
  }
  return std::nullopt;
}

}  // namespace quillmark::assets
