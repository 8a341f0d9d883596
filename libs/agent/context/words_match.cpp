/*
 * Splits text into lower-cased words and tests trigger phrases against a request's words, then
 * reads playbooks whose triggers are stored already split by the same split. Trigger and request
 * must both go through split so that case and plural folding agree on each side. The "=" form
 * checks word order; the other form checks only set membership.
 */
#include "agent/context/words_match.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "theme/lookups.hpp"

namespace quillmark::words {

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out = theme::words(text);
  for (std::string& word : out) {
    word = text::to_lower(word);
    // The size above 3 leaves at least three bytes after the cut: "bus" stays, "badges" becomes
    // "badge", and "class" keeps its "ss".
    if (word.size() > 3 && word.back() == 's' && word[word.size() - 2] != 's') word.pop_back();
  }
  return out;
}

Match matches(const std::vector<std::string>& trigger_words, const WordSet& request_set) {
  // The word count is set even when nothing matches, so callers can still rank by trigger length.
  Match m{false, trigger_words.size()};
  if (trigger_words.empty()) return m;
  m.matched = std::all_of(trigger_words.begin(), trigger_words.end(),
                          [&](const std::string& w) { return request_set.count(w) > 0; });
  return m;
}

Match matches(std::string_view trigger, const std::vector<std::string>& request_words, const WordSet& request_set) {
  auto eq = trigger.find('=');
  // Words before the "=" are ignored: "hero=image banner" needs "image" directly followed by
  // "banner" in the request.
  if (eq == std::string_view::npos) return matches(split(trigger), request_set);
  std::vector<std::string> run = split(trigger.substr(eq + 1));
  Match m{false, run.size()};
  if (run.empty()) return m;
  m.matched = std::search(request_words.begin(), request_words.end(), run.begin(), run.end()) != request_words.end();
  return m;
}

}  // namespace quillmark::words

namespace quillmark::playbook {

namespace {
constexpr std::string_view kOpen = "---\n";
constexpr std::string_view kClose = "\n---\n";
}  // namespace

std::optional<std::string> field(std::string_view front_matter, std::string_view key) {
  std::size_t start = 0;
  // The loop runs once past the last newline, so a final line without "\n" is still checked.
  while (start <= front_matter.size()) {
    std::size_t end = front_matter.find('\n', start);
    if (end == std::string_view::npos) end = front_matter.size();
    std::string_view line = front_matter.substr(start, end - start);
    // The ":" must follow the key at once, so the key "id" does not take a line "identity: x"; a
    // bare "id:" gives an empty value.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':')
      return text::trim(line.substr(key.size() + 1));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<Playbook> parse(std::string_view text) {
  if (text.substr(0, kOpen.size()) != kOpen) return std::nullopt;
  std::size_t close = text.find(kClose, kOpen.size());
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view front = text.substr(kOpen.size(), close - kOpen.size());

  Playbook book;
  if (auto triggers = field(front, "triggers")) {
    std::string_view rest = *triggers;
    while (true) {
      auto bar = rest.find('|');
      // An empty phrase, such as the one between "||", yields no words and is dropped.
      auto words = words::split(rest.substr(0, bar));
      if (!words.empty()) book.triggers.push_back(std::move(words));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  auto id = field(front, "id");
  auto title = field(front, "title");
  if (!id || !title) return std::nullopt;
  book.id = std::move(*id);
  book.title = std::move(*title);
  book.body = std::string(text.substr(close + kClose.size()));
  return book;
}

}  // namespace quillmark::playbook
