#include "workspace/notes.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

#include "base/files_beneath.hpp"
#include "base/ids.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "workspace/records.hpp"
#include "workspace/words.hpp"

namespace quillmark::notes {
namespace {

Result<Note> note_from(const json::Json& v) {
  if (!v.is_object()) return err("a note is not an object");
  Note n;
  for (auto [key, field] : {std::pair{"id", &n.id}, {"text", &n.text}, {"kind", &n.kind}, {"by", &n.by}}) {
    auto s = json::get_string(v, key);
    if (!s) return err(s.error());
    *field = std::move(*s);
  }
  auto at = json::get_u64(v, "at");
  if (!at) return err(at.error());
  n.at = *at;
  return n;
}

// Cuts after the first ".", "!" or "?" that a white-space character follows.
std::string cut_after_sentence(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (c != '.' && c != '!' && c != '?') continue;
    int32_t after = u.moveIndex32(i, 1);
    if (after < u.length() && words::is_white_space(static_cast<char32_t>(u.char32At(after)))) {
      std::string out;
      u.tempSubString(0, after).toUTF8String(out);
      return out;
    }
  }
  return s;
}

void remove_all(std::string& s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, what.size(), what) == 0) {
      i += what.size();
    } else {
      out += s[i++];
    }
  }
  s = std::move(out);
}

// Length in bytes of the separator at the start of s (space . ! , : em dash, en dash, -), or 0.
std::size_t separator_at(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == ' ' || s[0] == '.' || s[0] == '!' || s[0] == ',' || s[0] == ':' || s[0] == '-') return 1;
  if (s.substr(0, 3) == "\xE2\x80\x94" || s.substr(0, 3) == "\xE2\x80\x93") return 3;
  return 0;
}

// Drops an opening phrase such as "All done —" when at least 8 characters follow it.
std::string drop_opening_phrase(const std::string& s) {
  static constexpr std::array<std::string_view, 6> kPhrases = {"all done", "done",       "all set",
                                                               "finished", "great news", "good news"};
  for (std::string_view phrase : kPhrases) {
    // The phrases are ASCII: only ASCII letters of either case lower-case to them.
    if (s.size() < phrase.size() || text::ascii_lower(s.substr(0, phrase.size())) != phrase) continue;
    std::string_view rest = std::string_view(s).substr(phrase.size());
    if (separator_at(rest) == 0) continue;
    while (std::size_t n = separator_at(rest)) rest.remove_prefix(n);
    if (text::char_count(rest) >= kMinBuiltChars) return words::upper_first(rest);
    return s;
  }
  return s;
}

}  // namespace

std::filesystem::path notes_path(const std::filesystem::path& project) {
  return project / ".quillmark" / "notes.json";
}
std::filesystem::path brief_path(const std::filesystem::path& project) {
  return project / ".quillmark" / "brief.md";
}
fs::Beneath notes_file(const std::filesystem::path& project) { return {project, ".quillmark/notes.json"}; }
fs::Beneath brief_file(const std::filesystem::path& project) { return {project, ".quillmark/brief.md"}; }

json::OrderedJson to_json(const std::vector<Note>& notes) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const Note& n : notes) {
    json::OrderedJson o;
    o["id"] = n.id;
    o["text"] = n.text;
    o["kind"] = n.kind;
    o["by"] = n.by;
    o["at"] = n.at;
    out.push_back(std::move(o));
  }
  return out;
}

std::string to_text(const std::vector<Note>& notes) { return json::pretty(to_json(notes)); }

Result<std::vector<Note>> from_text(std::string_view text) {
  return records::parse_list<Note>(text, note_from);
}

StoreNotes load(const std::filesystem::path& project) {
  StoreNotes out;
  out.notes = records::read_record<std::vector<Note>>(notes_file(project), from_text).value;
  auto brief = fs::read_file(brief_file(project));
  if (brief && *brief && text::is_valid_utf8(**brief))
    out.brief = text::take_chars(text::trim(**brief), kMaxBriefChars);
  return out;
}

Status save(const std::filesystem::path& project, const std::vector<Note>& notes) {
  return records::update_record<std::vector<Note>>(notes_file(project), from_text, to_text,
                                                   [&](std::vector<Note>& current) {
                                                     current = notes;
                                                     return true;
                                                   });
}

Status update(const std::filesystem::path& project, const std::function<void(std::vector<Note>&)>& change) {
  return records::update_record<std::vector<Note>>(notes_file(project), from_text, to_text,
                                                   [&](std::vector<Note>& notes) {
                                                     std::vector<Note> before = notes;
                                                     change(notes);
                                                     return notes != before;
                                                   });
}

std::string new_id() { return ids::random_id().substr(0, 10); }

void prune(std::vector<Note>& notes) {
  std::size_t built = 0, others = 0;
  for (const Note& n : notes) (n.kind == "built" ? built : others) += 1;
  std::vector<Note> kept;
  kept.reserve(notes.size());
  for (Note& n : notes) {
    std::size_t& count = n.kind == "built" ? built : others;
    std::size_t limit = n.kind == "built" ? kMaxBuiltNotes : kMaxOtherNotes;
    if (count > limit) {
      --count;
      continue;
    }
    kept.push_back(std::move(n));
  }
  notes = std::move(kept);
}

std::string clip(std::string_view text, std::size_t max_chars) {
  return text::take_chars(words::collapse_white_space(text), max_chars);
}

bool same_text(std::string_view a, std::string_view b) {
  return words::letters_and_digits(text::to_lower(a)) == words::letters_and_digits(text::to_lower(b));
}

std::optional<std::string> built_text(std::string_view reply) {
  std::string line;
  for (std::size_t pos = 0; pos <= reply.size();) {
    std::size_t nl = reply.find('\n', pos);
    if (nl == std::string_view::npos) nl = reply.size();
    std::string candidate = text::trim(reply.substr(pos, nl - pos));
    std::size_t skip = candidate.find_first_not_of("#-*> ");
    if (skip != std::string::npos) {
      line = candidate.substr(skip);
      break;
    }
    pos = nl + 1;
  }
  remove_all(line, "**");
  remove_all(line, "`");
  std::string textv = clip(cut_after_sentence(line), kMaxBuiltChars);
  textv = drop_opening_phrase(textv);
  if (text::char_count(textv) < kMinBuiltChars) return std::nullopt;
  return textv;
}

std::vector<Note> undo_change(const std::vector<Note>& before, const std::vector<Note>& after,
                              const std::vector<Note>& now) {
  // A note is known by its id and by how many notes of that id come before it
  // in its list (a hand-copied note shares its id), so the second note of an
  // id in one list is the second of that id in the others.
  using Key = std::pair<std::string_view, std::size_t>;
  const auto keys_of = [](const std::vector<Note>& list) {
    std::map<std::string_view, std::size_t> seen;
    std::vector<Key> out;
    out.reserve(list.size());
    for (const Note& n : list) out.emplace_back(n.id, seen[n.id]++);
    return out;
  };
  const auto by_key = [](const std::vector<Note>& list, const std::vector<Key>& keys) {
    std::map<Key, const Note*> out;
    for (std::size_t i = 0; i < list.size(); ++i) out.emplace(keys[i], &list[i]);
    return out;
  };
  const std::vector<Key> before_keys = keys_of(before), now_keys = keys_of(now);
  const auto was = by_key(before, before_keys);
  const auto became = by_key(after, keys_of(after));
  const auto is = by_key(now, now_keys);
  const auto find = [](const std::map<Key, const Note*>& map, const Key& key) -> const Note* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
  };

  std::vector<Note> out;
  std::vector<Key> out_keys;
  out.reserve(now.size() + before.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    const Note& n = now[i];
    const Note* in_after = find(became, now_keys[i]);
    // Left as the change made it: undone. Changed since: kept as it is now.
    const Note* kept = in_after == nullptr || !(*in_after == n) ? &n : find(was, now_keys[i]);
    if (kept == nullptr) continue;
    out.push_back(*kept);
    out_keys.push_back(now_keys[i]);
  }
  // The notes the change removed, unless they are back already, each after
  // the nearest earlier note of `before` that is in the list.
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Key& key = before_keys[i];
    if (find(became, key) != nullptr || find(is, key) != nullptr) continue;
    std::size_t at = 0;
    for (std::size_t j = i; j-- > 0;) {
      auto it = std::find(out_keys.begin(), out_keys.end(), before_keys[j]);
      if (it != out_keys.end()) {
        at = static_cast<std::size_t>(it - out_keys.begin()) + 1;
        break;
      }
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), before[i]);
    out_keys.insert(out_keys.begin() + static_cast<std::ptrdiff_t>(at), key);
  }
  return out;
}

void record_built(const std::filesystem::path& project, std::string_view reply, std::uint64_t at) {
  auto textv = built_text(reply);
  if (!textv) return;
  (void)update(project, [&](std::vector<Note>& notes) {
    std::size_t from = notes.size() > 3 ? notes.size() - 3 : 0;
    for (std::size_t i = from; i < notes.size(); ++i)
      if (notes[i].kind == "built" && same_text(notes[i].text, *textv)) return;
    notes.push_back(Note{new_id(), *textv, "built", "ai", at});
    prune(notes);
  });
}

}  // namespace quillmark::notes
