/*
 * Detects the theme's product-page structure from which files exist under the theme folder. Every
 * filesystem call uses the error_code overloads, so an unreadable path counts as absent instead of
 * throwing. The ThemeBlocks test comes first: a theme that also has main-product.liquid is still
 * ThemeBlocks.
 */
#include "agent/product_template_hint.hpp"

#include <system_error>

namespace quillmark::prompt {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool holds_liquid_file(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;
  // An error while advancing ends the scan with false, even if a later entry would have matched.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    // Needs a ".liquid" extension and a regular file, following symlinks. A folder named
    // "x.liquid" does not count.
    if (it->path().extension() == ".liquid" && is_file(it->path())) return true;
  }
  return false;
}

}  // namespace

ProductTemplate product_template_hint(const std::filesystem::path& theme_folder) {
  if (holds_liquid_file(theme_folder / "blocks") &&
      path_exists(theme_folder / "sections" / "product-information.liquid")) {
    return ProductTemplate::ThemeBlocks;
  }
  if (path_exists(theme_folder / "sections" / "main-product.liquid")) return ProductTemplate::Classic;
  return ProductTemplate::Neither;
}

}  // namespace quillmark::prompt
