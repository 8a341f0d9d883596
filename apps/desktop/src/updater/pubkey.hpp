#pragma once
// The public key update packages are checked against, as the build configured it.
#include <string>

#include "context/context.hpp"

namespace quillmark::updater {

// The updater's public key from the configuration, trimmed; empty when missing.
std::string configured_pubkey(const context::Context& context);

}  // namespace quillmark::updater
