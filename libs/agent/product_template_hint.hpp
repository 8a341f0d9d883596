#pragma once
// Which product-page structure a theme uses. The numbers are the ones the
// engine and the shell pass around for it.
#include <filesystem>

namespace quillmark::prompt {

enum class ProductTemplate {
  // sections/main-product.liquid: a sections theme, where the section library applies.
  Classic = 0,
  // blocks/ holds at least one .liquid file and sections/product-information.liquid exists.
  ThemeBlocks = 1,
  Neither = 2,
};

// Never fails: what cannot be read counts as absent.
ProductTemplate product_template_hint(const std::filesystem::path& theme_folder);

}  // namespace quillmark::prompt
