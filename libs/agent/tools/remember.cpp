/*
 * Implements the remember tool, which saves one short note about the store through notes::update.
 * The note is trimmed and length-checked, refused when looks_like_link_or_code finds a link, a web
 * address or code, and then clipped. Inside the update callback it is appended and the list
 * pruned, unless a note with the same text is already there. Notes of kind "built" are ignored in
 * that duplicate check.
 */
#include "agent/tools/remember.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "workspace/notes.hpp"

namespace quillmark::tools::remember {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }

// A word that reads as a domain: cut at its first "/", trimmed of everything
// but ASCII letters and digits at both ends, 2+ characters before its first
// "." and only 2+ ASCII letters after its last.
bool looks_like_domain(std::string_view word) {
  // "(shop.example.com/path)," is cut to "(shop.example.com" and trimmed to "shop.example.com".
  // "shop" has 2+ characters and "com" is all letters, so it is a domain. "e.g." fails because "e"
  // has one character, and "v1.2" fails because "2" is too short.
  word = word.substr(0, word.find('/'));
  while (!word.empty() && !ascii_alnum(word.front())) word.remove_prefix(1);
  while (!word.empty() && !ascii_alnum(word.back())) word.remove_suffix(1);
  const auto first = word.find('.');
  if (first == std::string_view::npos || text::char_count(word.substr(0, first)) < 2) return false;
  // A first "." was found, so rfind always finds one too.
  const std::string_view tail = word.substr(word.rfind('.') + 1);
  if (tail.size() < 2) return false;
  for (char c : tail)
    if (!ascii_letter(c)) return false;
  return true;
}

// Splits at characters text::is_white_space accepts, read one whole character at a time, so a
// multi-byte white space also separates words. Each word is a view into `s`.
std::vector<std::string_view> white_space_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = text::is_white_space(text::next_char(s, i));
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Every marker but "script" counts anywhere. "script" counts only when no ASCII letter comes just
// before it, so "<script" matches but "description" and "javascript" do not.
bool has_marker(std::string_view lowered) {
  for (std::string_view marker : NOTE_CODE_MARKERS) {
    if (marker != "script") {
      if (lowered.find(marker) != std::string_view::npos) return true;
      continue;
    }
    for (auto at = lowered.find(marker); at != std::string_view::npos; at = lowered.find(marker, at + 1))
      if (at == 0 || !ascii_letter(lowered[at - 1])) return true;
  }
  return false;
}

// "javascript" followed by a colon, with or without white space before it:
// a link that runs code.
bool has_script_link(std::string_view lowered) {
  constexpr std::string_view kScheme = "javascript";
  for (auto at = lowered.find(kScheme); at != std::string_view::npos; at = lowered.find(kScheme, at + 1)) {
    // White space between the scheme and the colon is skipped one character at a time, so
    // "javascript :" counts. Every occurrence of the scheme is tried.
    std::size_t i = at + kScheme.size();
    while (i < lowered.size()) {
      std::size_t next = i;
      if (!text::is_white_space(text::next_char(lowered, next))) break;
      i = next;
    }
    if (i < lowered.size() && lowered[i] == ':') return true;
  }
  return false;
}

}  // namespace

bool looks_like_link_or_code(std::string_view note) {
  // Only ASCII is lowered, so every check compares against lowercase text. "//" catches a link
  // given without its scheme.
  const std::string lowered = text::ascii_lower(note);
  for (std::string_view link : {"http", "www.", "//"})
    if (lowered.find(link) != std::string::npos) return true;
  for (std::string_view word : white_space_words(lowered))
    if (looks_like_domain(word)) return true;
  return has_script_link(lowered) || has_marker(lowered);
}

ToolOutput run(const std::filesystem::path& project, const json::Json& args, std::int64_t now) {
  std::string note;
  if (args.is_object())
    if (auto it = args.find("note"); it != args.end() && it->is_string()) note = text::trim(it->get<std::string>());
  // The length is checked before clipping, so an over-long note is refused rather than cut short.
  if (text::char_count(note) > notes::kMaxNoteChars) return ToolOutput::failed("Keep a note to one short sentence.");
  if (looks_like_link_or_code(note))
    return ToolOutput::failed(
        "Notes are plain preferences or brand facts in words: no links, web addresses or code.");
  const std::string clipped = notes::clip(note, notes::kMaxNoteChars);
  // A note of three characters or fewer after clipping is refused.
  if (text::char_count(clipped) <= 3) return ToolOutput::failed("Write the note as one short sentence.");
  std::string kind = "preference";
  // Any kind other than "brand" is saved as "preference".
  if (auto it = args.find("kind"); it != args.end() && it->is_string() && *it == "brand") kind = "brand";

  bool already = false;
  const Status saved = notes::update(project, [&](std::vector<notes::Note>& list) {
    // `already` is reset inside the callback, so it always reflects the list the callback saw
    // last.
    already = false;
    for (const notes::Note& n : list)
      if (n.kind != "built" && notes::same_text(n.text, clipped)) already = true;
    if (already) return;
    // A `now` of 0 or less is stored as 0.
    list.push_back({notes::new_id(), clipped, kind, "ai", now > 0 ? static_cast<std::uint64_t>(now) : 0});
    notes::prune(list);
  });
  // The duplicate case is answered before the save status is looked at, so it reads as ok whatever
  // the update returned.
  if (already) return ToolOutput{"Already in the store notes.", {}, true};
  if (!saved) return ToolOutput::failed(saved.error());
  return ToolOutput{fmt::format("Saved to the store notes: \"{}\". The merchant can see and edit it.", clipped), {},
                    true};
}

}  // namespace quillmark::tools::remember
