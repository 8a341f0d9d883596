#pragma once
// Matching a merchant's request against trigger phrases (playbooks, the section
// library), and reading a compiled-in playbook.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::words {

using WordSet = std::set<std::string, std::less<>>;

// The words of a text, in order: its maximal runs of letters and digits
// (text::is_letter_or_digit), lower-cased. A word ending in "s" loses it when
// what remains is longer than 2 bytes and does not itself end in "s", so a
// plural matches its singular ("badges" → "badge", "class" stays).
std::vector<std::string> split(std::string_view text);

struct Match {
  bool matched = false;
  std::size_t words = 0;  // how many words the trigger has, for preferring the longest
};

// Whether a trigger matches a request given as its words in order and as a set.
// A trigger holding "=" matches when the words after the first "=" appear as
// one contiguous run, in order; any other trigger when each of its words is
// among the request's words. A trigger without words never matches.
Match matches(std::string_view trigger, const std::vector<std::string>& request_words, const WordSet& request_set);
// The same for a trigger already split into words (order not required).
Match matches(const std::vector<std::string>& trigger_words, const WordSet& request_set);

}  // namespace quillmark::words

namespace quillmark::playbook {

struct Playbook {
  std::string id;
  std::string title;
  std::vector<std::vector<std::string>> triggers;  // each trigger as its words
  std::string body;
};

// A text that begins with a front matter between the line "---" and the next
// line "---" (keys `id` and `title` required, `triggers` optional: phrases
// separated by "|"), followed by the body. None when the text is not in that form.
std::optional<Playbook> parse(std::string_view text);

// The value of a front-matter key: the rest, trimmed, of the first line that
// begins with the key and ":"; none when no line does.
std::optional<std::string> field(std::string_view front_matter, std::string_view key);

}  // namespace quillmark::playbook
