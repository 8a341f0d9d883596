#include "agent/section_offer.hpp"

#include <array>

namespace quillmark::section_library {

bool has_stop_word(const words::WordSet& request_set) {
  static constexpr std::array<std::string_view, 7> kStopWords = {"remove", "delete", "hide",   "disable",
                                                                 "rid",    "drop",   "without"};
  for (auto word : kStopWords)
    if (request_set.contains(word)) return true;
  return false;
}

const SectionTemplate* match_template(std::string_view request) {
  const auto request_words = words::split(request);
  const words::WordSet request_set(request_words.begin(), request_words.end());
  if (has_stop_word(request_set)) return nullptr;
  const SectionTemplate* best = nullptr;
  std::size_t best_score = 0;
  for (const auto& entry : section_templates()) {
    std::size_t score = 0;
    for (auto keyword : entry.keywords) {
      auto m = words::matches(keyword, request_words, request_set);
      if (m.matched && m.words > score) score = m.words;
    }
    if (score > 0 && score >= best_score) {
      best = &entry;
      best_score = score;
    }
  }
  return best;
}

}  // namespace quillmark::section_library
