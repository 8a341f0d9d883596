#pragma once
// The stock photo snippet as the build embeds it (libs/agent/tools/
// quillmark-stock-image.liquid). Read it as tools::use_image::kSnippet; this
// header only links the two.
#include <cstddef>
#include <string_view>

namespace quillmark::tools::use_image::embedded {

struct EmbeddedSource {
  std::string_view name;  // "quillmark-stock-image"
  std::string_view text;
};

extern const EmbeddedSource kEmbeddedSources[];
extern const std::size_t kEmbeddedSourceCount;

}  // namespace quillmark::tools::use_image::embedded
