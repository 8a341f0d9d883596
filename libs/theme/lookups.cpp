/*
 * Answers questions about theme schema JSON and plain text with free functions and no shared
 * state. "t:" keys are resolved by walking their dotted path through the translations object, and
 * describe_settings and is_placeholder_text both resolve labels that way before matching text.
 * is_placeholder_text reads a text setting's instance value or default, strips tags, and tests the
 * lower-cased result against fixed placeholder phrases and the holder's name.
 * translation_keys_summary works the other way, finding the keys whose text equals a label and
 * ranking them with key_order.
 */
#include "theme/lookups.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.hpp"

namespace quillmark::theme {
namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Works byte by byte: each byte of `text` found in `which` becomes one space, so
// "heading_font-size" with "_-" gives "heading font size"; multi-byte UTF-8 characters pass
// through because their bytes never equal the ASCII separators used here.
std::string replace_chars(std::string_view text, std::string_view which) {
  std::string out(text);
  for (char& c : out)
    if (which.find(c) != std::string_view::npos) c = ' ';
  return out;
}

// A label or info text: a "t:" key resolved through `locale` (empty when it
// does not resolve), a plain string as written, anything else empty.
std::string resolved_or_empty(const json::Json& setting, std::string_view key, const json::Json& locale) {
  const std::string* s = string_member(setting, key);
  if (!s) return {};
  if (is_t_key(*s)) return resolve_t_key(*s, locale).value_or("");
  return *s;
}

// The three tables are matched against already lower-cased text, so every entry is written lower
// case; exact entries must equal the whole text, while the "part" entries may appear anywhere in
// it.
constexpr std::array<std::string_view, 31> kPlaceholderExact = {
    "button label", "button", "caption", "heading", "subheading", "title", "text", "text block",
    "column", "row", "collapsible row", "collapsible content", "image banner", "image slide",
    "image with text", "multicolumn", "multimedia collage", "rich text", "video", "label", "link",
    "link label", "pop-up link text", "add a tagline", "tagline", "welcome to our store",
    "talk about your brand", "slideshow about our brand", "tell your brand's story through images",
    "describe the video", "your content"};
constexpr std::array<std::string_view, 9> kPlaceholderPart = {
    "pair text with an image", "share information about your brand", "share contact information",
    "give customers details", "lorem ipsum", "your text here", "your headline here", "add your text",
    "describe your product here"};
constexpr std::array<std::string_view, 5> kExamplePart = {
    "example:", "example text", "replace this", "replace with your", "replace with a real"};

// Tests run in order: exact phrases, contained phrases, an "example" prefix, contained example
// markers, then the holder's own name. "example: free shipping" returns at the prefix test, and
// text "hero" in a section named "Hero" matches only the final name test.
bool is_placeholder_copy(std::string_view lowered, std::string_view name) {
  for (auto t : kPlaceholderExact)
    if (lowered == t) return true;
  for (auto t : kPlaceholderPart)
    if (contains(lowered, t)) return true;
  // substr on a shorter string yields the whole string, so "exam" does not count while "example"
  // and "examples" do.
  if (lowered.substr(0, 7) == "example") return true;
  for (auto t : kExamplePart)
    if (contains(lowered, t)) return true;
  // An empty name is skipped so it cannot match; the caller has already rejected empty text.
  return !name.empty() && lowered == text::to_lower(name);
}

}  // namespace

bool is_t_key(std::string_view text) { return text.size() >= 2 && text.substr(0, 2) == "t:"; }

// Walks one object member per dot-separated segment: "t:sections.header.name" looks up "sections",
// then "header", then "name". Any segment that finds nothing ends in absent, and so does a path
// that ends on a non-string such as a whole object.
std::optional<std::string> resolve_t_key(std::string_view text, const json::Json& translations) {
  if (!is_t_key(text)) return std::nullopt;
  std::string_view rest = text.substr(2);
  const json::Json* cur = &translations;
  for (;;) {
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    cur = member(*cur, part);
    if (!cur) return std::nullopt;
    // The last segment has no dot after it; stopping here leaves `cur` at the value it names.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (!cur->is_string()) return std::nullopt;
  return cur->get<std::string>();
}

std::string replace_separators(std::string_view text) { return replace_chars(text, "-_."); }

// Upper-cases only the first decoded character after separators became spaces: "main-product"
// gives "main product", then "Main product". ICU's root locale applies no language-specific case
// rule, and the rest is appended from byte offset i because the upper-case form may take a
// different number of bytes. An undecodable first character leaves the spaced text unchanged.
std::string humanize_handle(std::string_view text) {
  std::string s = replace_separators(text);
  if (s.empty()) return s;
  std::size_t i = 0;
  UChar32 c = text::next_char(s, i);
  if (c < 0) return s;
  icu::UnicodeString first(c);
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(s, i, std::string::npos);
  return out;
}

// Only "range", "select" and "radio" get details; any other type is returned as is, and a setting
// without a string "type" reads "setting". A range with min 0, max 100 and unit "px" reads "range
// 0–100 px"; an absent min or max prints "null", other values print as compact JSON.
std::string setting_summary(const json::Json& setting) {
  const std::string* t = string_member(setting, "type");
  std::string type = t ? *t : "setting";
  if (type == "range") {
    auto part = [&](std::string_view key) {
      const json::Json* v = member(setting, key);
      return v ? json::compact(*v) : std::string("null");
    };
    const std::string* unit = string_member(setting, "unit");
    return fmt::format("range {}–{}{}", part("min"), part("max"), unit ? " " + *unit : "");
  }
  if (type == "select" || type == "radio") {
    std::vector<std::string> values;
    if (const json::Json* options = member(setting, "options"); options && options->is_array()) {
      for (const auto& o : *options) {
        // The cap counts collected values, so options lacking a string "value" are skipped without
        // using up one of the eight places.
        if (values.size() == 8) break;
        if (const std::string* v = string_member(o, "value")) values.push_back(*v);
      }
    }
    return fmt::format("{}: {}", type, fmt::join(values, " | "));
  }
  return type;
}

// Builds one lower-cased haystack from the id (underscores and hyphens as spaces), the resolved
// label and info, and `context`, and requires every word to occur in it as a substring: word
// "font" matches id "heading_font". The words are compared as given, so callers pass them
// lower-cased; an empty word list accepts every setting that has an id.
std::optional<std::string> describe_settings(const json::Json& locale, const std::vector<std::string>& words,
                                             const json::Json& setting, std::string_view context) {
  const std::string* id = string_member(setting, "id");
  if (!id) return std::nullopt;
  std::string label = resolved_or_empty(setting, "label", locale);
  std::string info = resolved_or_empty(setting, "info", locale);
  std::string searchable =
      text::to_lower(fmt::format("{} {} {} {}", replace_chars(*id, "_-"), label, info, context));
  for (const auto& w : words)
    if (!contains(searchable, w)) return std::nullopt;
  return fmt::format("{} “{}” ({})", *id, label, setting_summary(setting));
}

// The value under test is the instance's entry for the id when it exists and is not null; a
// present non-string entry leaves the text empty, and so gives no report, instead of falling back
// to the default. The report shows the trimmed text in its original case.
std::optional<std::string> is_placeholder_text(const PlaceholderContext& context, const json::Json& setting) {
  const std::string* type = string_member(setting, "type");
  const std::string* id = string_member(setting, "id");
  if (!type || !id) return std::nullopt;
  if (*type != "text" && *type != "richtext" && *type != "textarea" && *type != "inline_richtext")
    return std::nullopt;
  // Used when no translations are given, so the lookups below still receive a value.
  static const json::Json kNull;
  const json::Json& translations = context.translations ? *context.translations : kNull;

  std::string current;
  const json::Json* value = context.values ? member(*context.values, *id) : nullptr;
  if (value && !value->is_null()) {
    if (value->is_string()) current = value->get<std::string>();
  } else if (const std::string* def = string_member(setting, "default")) {
    current = *def;
  }
  if (is_t_key(current)) current = resolve_t_key(current, translations).value_or("");

  std::string shown = text::trim(strip_tags(current));
  std::string lowered = text::to_lower(shown);
  // Empty text is never placeholder copy.
  if (lowered.empty() || !is_placeholder_copy(lowered, context.name)) return std::nullopt;

  std::string label;
  if (const std::string* l = string_member(setting, "label")) {
    label = is_t_key(*l) ? resolve_t_key(*l, translations).value_or("") : *l;
  }
  // Without a usable label the id is shown with underscores as spaces: "heading_text" reads
  // "heading text".
  if (label.empty()) label = replace_chars(*id, "_");
  return fmt::format("{}: “{}”", label, shown);
}

// Decodes UTF-8 one character at a time and copies the original bytes of each letter or digit into
// the current word; any other character, including an undecodable one, ends the word. "Header-font
// 2" gives "Header", "font", "2", in their original case.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    UChar32 c = text::next_char(text, i);
    bool alnum = c >= 0 && text::is_letter_or_digit(static_cast<char32_t>(c));
    if (alnum) {
      cur.append(text.substr(start, i - start));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool matches_words(const std::vector<std::string>& words, const KeyText& entry) {
  // Key separators become spaces before joining, so key "sections.header.name" with text "Header"
  // is searched as "sections header name header".
  std::string hay = text::to_lower(replace_chars(entry.first, "_.-") + " " + entry.second);
  for (const auto& w : words)
    if (!contains(hay, w)) return false;
  return true;
}

// One pass with one flag: "<" starts skipping, ">" ends it, and a ">" outside a tag is dropped as
// well. "a <b>bold</b> c>" gives "a bold c".
std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  for (char c : text) {
    if (inside) {
      if (c == '>') inside = false;
    } else if (c == '<') {
      inside = true;
    } else if (c != '>') {
      out.push_back(c);
    }
  }
  return out;
}

bool same_text(std::string_view text, std::string_view lowered) {
  return text::to_lower(text::trim(text)) == lowered;
}

// "general.title" sorts before "sections.x.title" (fewer dots), and "settings.a.b" before
// "sections.a.b". Keys equal on dots, prefix and length count as equivalent, so the stable sort
// using this keeps them in entry order.
bool key_order(const std::string& a, const std::string& b) {
  auto dots = [](const std::string& k) { return std::count(k.begin(), k.end(), '.'); };
  auto da = dots(a), db = dots(b);
  if (da != db) return da < db;
  bool sa = a.rfind("settings.", 0) == 0, sb = b.rfind("settings.", 0) == 0;
  if (sa != sb) return sa;
  return a.size() < b.size();
}

// For each trimmed, non-blank label, collects every key whose trimmed, lower-cased text equals the
// lower-cased label, ranks them with key_order and reports the first; at most two more follow as
// alternatives, so five matches give "X → t:k0 (also t:k1, t:k2)". Repeated labels give repeated
// lines.
std::vector<std::string> translation_keys_summary(const std::vector<std::string>& labels,
                                                  const std::vector<KeyText>& entries) {
  std::vector<std::string> out;
  for (const auto& raw : labels) {
    std::string label = text::trim(raw);
    if (label.empty()) continue;
    std::string lowered = text::to_lower(label);
    std::vector<std::string> keys;
    for (const auto& [key, value] : entries)
      if (same_text(value, lowered)) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(), key_order);
    if (keys.empty()) {
      out.push_back(fmt::format("{} → none yet (add it with set_translations)", label));
    } else if (keys.size() == 1) {
      out.push_back(fmt::format("{} → t:{}", label, keys[0]));
    } else {
      std::vector<std::string> also;
      for (std::size_t i = 1; i < keys.size() && also.size() < 2; ++i) also.push_back("t:" + keys[i]);
      out.push_back(fmt::format("{} → t:{} (also {})", label, keys[0], fmt::join(also, ", ")));
    }
  }
  return out;
}

// Advances past each decoded character only while it is "/" or has the Unicode White_Space
// property, so non-ASCII spaces go too: "  // note" gives "note". An undecodable character stops
// the trim.
std::string trim_start_space_and_slash(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    UChar32 c = text::next_char(text, j);
    if (c != '/' && (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))) break;
    i = j;
  }
  return std::string(text.substr(i));
}

std::string_view trim_start_repeated(std::string_view text, std::string_view piece) {
  // An empty piece would match forever without shrinking the text. The result views the caller's
  // buffer.
  if (piece.empty()) return text;
  while (text.substr(0, piece.size()) == piece) text.remove_prefix(piece.size());
  return text;
}

// Counts lines from 1 and keeps those numbered `first` to `last`; a `first` of 0 acts like 1. For
// "a\r\nb\n" with 1..5 the result is (1,"a"), (2,"b"): the carriage return before a feed is
// dropped, and the loop ends when the position reaches the end, so no empty line follows the final
// feed. A last line without a feed keeps a trailing carriage return. Texts view `text`.
std::vector<NumberedLine> numbered_lines(std::string_view text, std::size_t first, std::size_t last) {
  std::vector<NumberedLine> out;
  std::size_t number = 1, pos = 0;
  while (pos < text.size() && number <= last) {
    std::size_t lf = text.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (number >= first) {
      std::string_view line = text.substr(pos, end - pos);
      if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.push_back({number, line});
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
    ++number;
  }
  return out;
}

// Pointers into `list`, valid only while it lives unchanged; a non-array list or items without a
// "settings" array add nothing.
std::vector<const json::Json*> settings_entry_refs(const json::Json& list) {
  std::vector<const json::Json*> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    const json::Json* settings = member(item, "settings");
    if (!settings || !settings->is_array()) continue;
    for (const auto& s : *settings) out.push_back(&s);
  }
  return out;
}

// Copies of the same entries, for callers that must outlive `list`.
std::vector<json::Json> settings_entries(const json::Json& list) {
  std::vector<json::Json> out;
  for (const json::Json* s : settings_entry_refs(list)) out.push_back(*s);
  return out;
}

}  // namespace quillmark::theme
