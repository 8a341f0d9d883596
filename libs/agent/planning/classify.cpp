/*
 * Implements the two message rules declared alongside. classify_request picks big or normal limits
 * from a forced flag or a phrase match. needs_brief gates the brief on a word count and on two
 * fixed openings.
 */
#include "agent/planning/classify.hpp"

#include <cstddef>
#include <string>

#include "base/text.hpp"
#include "workspace/words.hpp"

namespace quillmark::planning {

RequestLimits classify_request(std::string_view message, bool force) {
  if (force) return kBigLimits;
  // Lower-casing the message once lets each lower-case phrase match whatever the merchant's
  // capitalisation.
  const std::string lower = text::to_lower(message);
  for (std::string_view phrase : kBigRequestWords) {
    if (lower.find(phrase) != std::string::npos) return kBigLimits;
  }
  return kNormalLimits;
}

}  // namespace quillmark::planning

namespace quillmark::brief {

namespace {
// Number of runs of characters that are not Unicode white space, counting no
// further than `enough`.
std::size_t count_words(std::string_view s, std::size_t enough) {
  std::size_t count = 0;
  bool in_word = false;
  // The loop stops once `enough` words are counted, so a long message is not scanned past its
  // third word.
  for (std::size_t i = 0; i < s.size() && count < enough;) {
    const std::int32_t c = text::next_char(s, i);
    // A negative c, a byte that decodes to no character, is treated as part of a word.
    const bool space = c >= 0 && words::is_white_space(static_cast<char32_t>(c));
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}
}  // namespace

bool needs_brief(std::string_view message, bool skip) {
  if (skip) return false;
  // For example, "make it bigger" has three words and passes, while "bigger please" stops at two.
  if (count_words(message, 3) < 3) return false;
  if (message.starts_with("Fix this Theme Check") || message.starts_with("Fix these Theme Check")) return false;
  return true;
}

}  // namespace quillmark::brief
