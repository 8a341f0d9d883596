#pragma once
// The section library's Liquid sources as the build embeds them (one per
// libs/agent/sections/*.liquid, named by the file's stem, in name order).
// Read them through section_library.hpp; this header only links the two.
#include <cstddef>
#include <string_view>

namespace quillmark::section_library {

struct EmbeddedSource {
  std::string_view name;  // file name without ".liquid": the template's id
  std::string_view text;
};

extern const EmbeddedSource kEmbeddedSources[];
extern const std::size_t kEmbeddedSourceCount;

}  // namespace quillmark::section_library
