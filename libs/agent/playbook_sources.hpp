#pragma once
// The playbook documents as the build embeds them (one per
// libs/agent/playbooks/*.md, named by the file's stem, in name order). Read
// them through playbooks.hpp; this header only links the two.
#include <cstddef>

#include "agent/section_sources.hpp"

namespace quillmark::playbook {

using EmbeddedSource = section_library::EmbeddedSource;

extern const EmbeddedSource kEmbeddedSources[];
extern const std::size_t kEmbeddedSourceCount;

}  // namespace quillmark::playbook
