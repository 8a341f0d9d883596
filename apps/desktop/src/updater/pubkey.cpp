/*
 * Gives the configured updater key with surrounding whitespace cut by text::trim.
 */
#include "updater/pubkey.hpp"

#include "base/text.hpp"

namespace quillmark::updater {

std::string configured_pubkey(const context::Context& context) { return text::trim(context.updater.pubkey); }

}  // namespace quillmark::updater
