#include "theme/edit_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text.hpp"
#include "theme/lenient_json.hpp"

namespace quillmark::guard {
namespace {

constexpr std::string_view kCheckout = "layout/checkout.liquid";
constexpr std::string_view kAppPrefix = "shopify://apps/";
constexpr std::array<std::string_view, 2> kLayoutObjects = {"content_for_header", "content_for_layout"};

// The network constructs looked for just before an address (lower case).
constexpr std::array<std::string_view, 17> kNetworkConstructs = {
    "src",     "action",  "fetch(",  "sendbeacon", ".open(",  "websocket",
    "eventsource", "import", "url(",  "<link",      "<script", "<iframe",
    "<embed",  "<object", "ping",    "xmlhttprequest", "new image",
};

// True when a proper start of `s` is also its end ("abab"): occurrences of
// such a text can overlap.
constexpr bool overlaps_itself(std::string_view s) {
  for (std::size_t k = 1; k < s.size(); ++k)
    if (s.substr(0, k) == s.substr(s.size() - k)) return true;
  return false;
}

// The texts whose occurrences an edit must not reduce.
constexpr std::size_t kLongestCounted = [] {
  std::size_t longest = 0;
  for (std::string_view m : TRACKING_MARKERS) longest = std::max(longest, m.size());
  for (std::string_view m : kLayoutObjects) longest = std::max(longest, m.size());
  return longest;
}();

// Counting only where two texts differ is exact when no counted text can
// overlap itself: every occurrence then stands alone, and one that lies in
// the common start or end is in both texts.
static_assert([] {
  for (std::string_view m : TRACKING_MARKERS)
    if (overlaps_itself(m)) return false;
  for (std::string_view m : kLayoutObjects)
    if (overlaps_itself(m)) return false;
  return true;
}());

// The length of the common start of `a` and `b`, compared a block at a time.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 256;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The length of the common end of `a` and `b`, at most `limit`.
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  constexpr std::size_t kBlock = 256;
  std::size_t k = 0;
  while (k + kBlock <= limit &&
         std::memcmp(a.data() + a.size() - k - kBlock, b.data() + b.size() - k - kBlock, kBlock) == 0)
    k += kBlock;
  while (k < limit && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
  return k;
}

// How far a tracking marker's line is compared: from the marker to the end
// of its line, at most this many bytes.
constexpr std::size_t kTailBytes = 200;

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Occurrences of a counted text: all of them, and those that take effect.
struct Counts {
  std::size_t all = 0;
  std::size_t effective = 0;
};

// The occurrences of `needle` that start in [from, to) of `text`, and how
// many of them lie outside the inert spans.
Counts count_in(std::string_view text, std::size_t from, std::size_t to, std::string_view needle,
                const Spans& inert) {
  Counts c;
  if (from >= to) return c;
  const std::size_t end = std::min(text.size(), to + needle.size() - 1);
  const std::string_view hay = text.substr(from, end - from);
  auto span = std::lower_bound(inert.begin(), inert.end(), from,
                               [](const auto& s, std::size_t pos) { return s.second <= pos; });
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) {
    const std::size_t pos = from + at;
    ++c.all;
    while (span != inert.end() && span->second <= pos) ++span;
    if (span == inert.end() || span->first > pos) ++c.effective;
  }
  return c;
}

// Occurrences of `needle` in `hay`, overlapping ones included.
std::size_t count_all(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The text from `at` to the end of its line (a carriage return before the
// line feed left out), at most kTailBytes.
std::string_view tail_at(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at, kTailBytes);
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  return rest;
}

// The parts of two texts outside which neither the bytes nor whether they
// take effect differ: occurrences that start before `from` (in both) or at
// or after `to_a` in `a` and `to_b` in `b` are the same occurrences in both,
// alike in effect. `prefix` and `suffix` are the lengths of the common start
// and end.
struct Windows {
  std::size_t prefix = 0, suffix = 0;
  std::size_t from = 0, to_a = 0, to_b = 0;
};

Windows differing(std::string_view a, std::string_view b, const Spans& sa, const Spans& sb) {
  Windows w;
  w.prefix = common_prefix(a, b);
  w.suffix = common_suffix(a, b, std::min(a.size(), b.size()) - w.prefix);
  // From the start: the spans alike and within the common start.
  std::size_t same_start = w.prefix;
  std::size_t i = 0;
  while (i < sa.size() && i < sb.size() && sa[i] == sb[i] && sa[i].second <= w.prefix) ++i;
  if (i < sa.size()) same_start = std::min(same_start, sa[i].first);
  if (i < sb.size()) same_start = std::min(same_start, sb[i].first);
  // From the end: the spans alike, counted from each text's end, and within
  // the common end.
  std::size_t same_end = w.suffix;
  std::size_t j = 0;
  for (; j < sa.size() && j < sb.size(); ++j) {
    const auto& x = sa[sa.size() - 1 - j];
    const auto& y = sb[sb.size() - 1 - j];
    if (a.size() - x.first > w.suffix || a.size() - x.first != b.size() - y.first ||
        a.size() - x.second != b.size() - y.second)
      break;
  }
  if (j < sa.size()) same_end = std::min(same_end, a.size() - sa[sa.size() - 1 - j].second);
  if (j < sb.size()) same_end = std::min(same_end, b.size() - sb[sb.size() - 1 - j].second);
  const std::size_t margin = kLongestCounted - 1;
  w.from = same_start > margin ? same_start - margin : 0;
  w.to_a = a.size() - same_end;
  w.to_b = b.size() - same_end;
  return w;
}

// The first tracking marker one of whose lines the change touches and that
// occurs less often afterwards: for each occurrence in `a` whose line may
// differ, its text from the marker to the end of its line must occur in `b`
// as often as in `a`. Lines in the common start or end are the same in both.
std::optional<std::string_view> changed_tracking_line(std::string_view a, std::string_view b, const Windows& w) {
  const std::size_t from = w.prefix > kTailBytes ? w.prefix - kTailBytes : 0;
  const std::size_t to = std::max(a.size() - w.suffix, w.prefix + 1);
  if (from >= a.size()) return std::nullopt;
  // Counting of a line's text happens where it may differ: it is at most
  // kTailBytes long, so one that lies elsewhere lies in the common start or
  // end of both texts.
  auto window = [&](std::string_view t) {
    const std::size_t end = std::min(t.size(), t.size() - w.suffix + kTailBytes);
    return t.substr(from, end - from);
  };
  const std::string_view in_a = window(a), in_b = window(b);
  for (std::string_view marker : TRACKING_MARKERS) {
    const std::string_view look = a.substr(from, std::min(a.size(), to + marker.size() - 1) - from);
    std::vector<std::string_view> seen;
    for (std::size_t at = look.find(marker); at != std::string_view::npos; at = look.find(marker, at + marker.size())) {
      const std::string_view tail = tail_at(a, from + at);
      if (std::find(seen.begin(), seen.end(), tail) != seen.end()) continue;
      seen.push_back(tail);
      if (count_all(in_b, tail) < count_all(in_a, tail)) return marker;
    }
  }
  return std::nullopt;
}

// ---- What takes effect ------------------------------------------------------

constexpr std::string_view kSpace = " \t\n\r\f\v";

bool is_space(char c) { return kSpace.find(c) != std::string_view::npos; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at `at` in any letter case, followed by the end of the
// text, white space, "/" or ">".
bool tag_at(std::string_view t, std::size_t at, std::string_view word) {
  if (at + word.size() > t.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(t[at + k]) != word[k]) return false;
  const std::size_t after = at + word.size();
  return after == t.size() || is_space(t[after]) || t[after] == '/' || t[after] == '>';
}

// A Liquid tag at `at` ("{%"): its name and the offset just past its "%}";
// none when it is never closed.
struct LiquidTag {
  std::string_view name;
  std::size_t end = 0;
};

std::optional<LiquidTag> liquid_tag(std::string_view t, std::size_t at) {
  const std::size_t close = t.find("%}", at + 2);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = t.substr(at + 2, close - at - 2);
  while (!inside.empty() && (is_space(inside.front()) || inside.front() == '-')) inside.remove_prefix(1);
  std::size_t word = 0;
  while (word < inside.size() && !is_space(inside[word]) && inside[word] != '-') ++word;
  return LiquidTag{inside.substr(0, word), close + 2};
}

// The JavaScript types of a script element (HTML's JavaScript MIME types and
// "module").
constexpr std::array<std::string_view, 17> kJavaScriptTypes = {
    "application/ecmascript", "application/javascript", "application/x-ecmascript", "application/x-javascript",
    "text/ecmascript",        "text/javascript",        "text/javascript1.0",       "text/javascript1.1",
    "text/javascript1.2",     "text/javascript1.3",     "text/javascript1.4",       "text/javascript1.5",
    "text/jscript",           "text/livescript",        "text/x-ecmascript",        "text/x-javascript",
    "module",
};

bool is_javascript_type(std::string_view type) {
  while (!type.empty() && is_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
  if (type.empty()) return true;
  const std::string lowered = text::ascii_lower(type);
  return std::find(kJavaScriptTypes.begin(), kJavaScriptTypes.end(), lowered) != kJavaScriptTypes.end();
}

// A script start tag at `at` ("<script"): the offset just past its ">" (the
// text's end when there is none) and whether it runs JavaScript, by its
// "type" attribute, or without one its "language" attribute. A value may be
// quoted, unquoted, or quoted with backslash-escaped quotes as inside a JSON
// string.
std::pair<std::size_t, bool> script_tag(std::string_view t, std::size_t at) {
  std::size_t i = at + 7;
  std::optional<std::string_view> type, language;
  while (true) {
    while (i < t.size() && (is_space(t[i]) || t[i] == '/')) ++i;
    if (i >= t.size()) return {t.size(), false};
    if (t[i] == '>') {
      ++i;
      break;
    }
    const std::size_t name_start = i;
    while (i < t.size() && !is_space(t[i]) && t[i] != '/' && t[i] != '>' && (t[i] != '=' || i == name_start)) ++i;
    const std::string name = text::ascii_lower(t.substr(name_start, i - name_start));
    while (i < t.size() && is_space(t[i])) ++i;
    std::string_view value;
    if (i < t.size() && t[i] == '=') {
      ++i;
      while (i < t.size() && is_space(t[i])) ++i;
      if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
        const std::size_t close = t.find(t[i], i + 1);
        const std::size_t stop = close == std::string_view::npos ? t.size() : close;
        value = t.substr(i + 1, stop - i - 1);
        i = close == std::string_view::npos ? t.size() : close + 1;
      } else if (i + 1 < t.size() && t[i] == '\\' && (t[i + 1] == '"' || t[i + 1] == '\'')) {
        const char quote[] = {'\\', t[i + 1]};
        const std::size_t close = t.find(std::string_view(quote, 2), i + 2);
        const std::size_t stop = close == std::string_view::npos ? t.size() : close;
        value = t.substr(i + 2, stop - i - 2);
        i = close == std::string_view::npos ? t.size() : close + 2;
      } else {
        const std::size_t value_start = i;
        while (i < t.size() && !is_space(t[i]) && t[i] != '>') ++i;
        value = t.substr(value_start, i - value_start);
      }
    }
    if (name == "type" && !type) type = value;
    if (name == "language" && !language) language = value;
  }
  bool javascript = true;
  if (type)
    javascript = is_javascript_type(*type);
  else if (language && !language->empty())
    javascript = is_javascript_type("text/" + std::string(*language));
  return {i, javascript};
}

}  // namespace

Spans inert_spans(std::string_view t) {
  enum class Html { kText, kComment, kScript, kInertScript };
  Spans spans;
  int comment_depth = 0;
  bool raw = false;
  Html html = Html::kText;
  std::optional<std::size_t> since;  // where the current inert run began
  auto settle = [&](std::size_t at) {
    const bool inert = comment_depth > 0 || raw || html == Html::kComment || html == Html::kInertScript;
    if (inert && !since) since = at;
    if (!inert && since) {
      spans.emplace_back(*since, at);
      since.reset();
    }
  };
  // The next candidate of each kind, kept while it lies ahead (the HTML one
  // for the state it was looked for in).
  std::size_t next_liquid = t.find("{%");
  std::size_t next_html = 0;
  std::optional<Html> next_html_for;
  std::size_t i = 0;
  while (i < t.size()) {
    if (next_liquid != std::string_view::npos && next_liquid < i) next_liquid = t.find("{%", i);
    if (comment_depth > 0 || raw) {
      // Inside a Liquid comment or raw block only its end tag counts.
      if (next_liquid == std::string_view::npos) break;
      auto tag = liquid_tag(t, next_liquid);
      if (!tag) break;
      if (raw && tag->name == "endraw") raw = false;
      if (!raw && tag->name == "comment") ++comment_depth;
      if (!raw && tag->name == "endcomment") --comment_depth;
      i = tag->end;
      settle(i);
      continue;
    }
    if (next_html_for != html || (next_html != std::string_view::npos && next_html < i)) {
      switch (html) {
        case Html::kText: next_html = t.find('<', i); break;
        case Html::kComment: next_html = t.find("-->", i); break;
        case Html::kScript:
        case Html::kInertScript: next_html = t.find("</", i); break;
      }
      next_html_for = html;
    }
    if (next_liquid == std::string_view::npos && next_html == std::string_view::npos) break;
    if (next_liquid < next_html) {
      auto tag = liquid_tag(t, next_liquid);
      if (!tag) {
        next_liquid = std::string_view::npos;  // no "%}" after it: no more Liquid tags
        continue;
      }
      if (tag->name == "comment" || tag->name == "raw") {
        if (tag->name == "raw")
          raw = true;
        else
          comment_depth = 1;
        settle(next_liquid);
      }
      i = tag->end;
      continue;
    }
    const std::size_t at = next_html;
    if (html == Html::kText) {
      if (t.substr(at, 4) == "<!--") {
        // "<!-->" and "<!--->" are whole (empty) comments.
        if (t.substr(at + 4, 1) == ">") {
          i = at + 5;
        } else if (t.substr(at + 4, 2) == "->") {
          i = at + 6;
        } else {
          html = Html::kComment;
          settle(at);
          i = at + 4;
        }
      } else if (tag_at(t, at + 1, "script")) {
        auto [end, javascript] = script_tag(t, at);
        html = javascript ? Html::kScript : Html::kInertScript;
        settle(at);
        i = end;
      } else {
        i = at + 1;
      }
    } else if (html == Html::kComment) {
      html = Html::kText;
      i = at + 3;
      settle(i);
    } else if (tag_at(t, at + 2, "script")) {
      const std::size_t close = t.find('>', at);
      i = close == std::string_view::npos ? t.size() : close + 1;
      html = Html::kText;
      settle(i);
    } else {
      i = at + 2;
    }
  }
  if (since) spans.emplace_back(*since, t.size());
  return spans;
}

namespace {

// Where a value sits: a member of a "blocks" object or of a "sections"
// object (with its id and the object that holds that "blocks" or
// "sections"), or anywhere else.
struct Place {
  enum Kind { kOther, kBlock, kSection } kind = kOther;
  const json::Json* holder = nullptr;
  std::string_view id;
};

// True when the list `list` of `holder` names `id`.
bool names(const json::Json* holder, std::string_view list, std::string_view id) {
  if (!holder) return false;
  auto it = holder->find(list);
  if (it == holder->end() || !it->is_array()) return false;
  for (const auto& entry : *it)
    if (entry.is_string() && entry.get_ref<const std::string&>() == id) return true;
  return false;
}

bool is_disabled(const json::Json& section) {
  auto it = section.find("disabled");
  return it != section.end() && !it->is_null() && *it != false;
}

// The section an app block is in (or is): its value, id and the object whose
// "sections" holds it.
struct SectionRef {
  const json::Json* value = nullptr;
  const json::Json* holder = nullptr;
  std::string_view id;
};

// Every app block below `v`, `location` being where `v` is, `place` what it
// is, `section` the section it is in, and `members` what the members of `v`
// are (a "blocks" or "sections" object: their kind and holder); the location
// text grows and shrinks in place, and values that cannot hold one are passed
// by.
void walk(const json::Json& v, std::string& location, AppBlocks& out, Place place, SectionRef section,
          Place members) {
  const std::size_t at = location.size();
  if (v.is_object()) {
    if (place.kind == Place::kSection) section = SectionRef{&v, place.holder, place.id};
    auto type = v.find("type");
    if (type != v.end() && type->is_string() &&
        type->get_ref<const std::string&>().starts_with(kAppPrefix)) {
      out.emplace(location,
                  AppBlock{v, place.kind == Place::kBlock && names(place.holder, "block_order", place.id),
                           section.value && is_disabled(*section.value),
                           section.value && names(section.holder, "order", section.id)});
      return;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it->is_structured()) continue;
      location += '/';
      location += it.key();
      Place child;
      Place child_members;
      if (members.kind != Place::kOther) {
        child = Place{members.kind, members.holder, it.key()};
      } else if (it.key() == "blocks") {
        child_members = Place{Place::kBlock, &v, {}};
      } else if (it.key() == "sections") {
        child_members = Place{Place::kSection, &v, {}};
      }
      walk(it.value(), location, out, child, section, child_members);
      location.resize(at);
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_structured()) continue;
      location += '/';
      location += std::to_string(i);
      walk(v[i], location, out, Place{}, section, Place{});
      location.resize(at);
    }
  }
}

// Equal maps: the same locations, each value written as the same JSON text,
// so a number written 2 and one written 2.0 differ (their values compare
// equal as numbers), and the same place in lists and sections. Members are
// written in name order, so their order in the file does not count.
bool same_blocks(const AppBlocks& a, const AppBlocks& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || x->second.listed != y->second.listed ||
        x->second.section_disabled != y->second.section_disabled ||
        x->second.section_ordered != y->second.section_ordered || x->second.value.dump() != y->second.value.dump())
      return false;
  return true;
}

AppBlocks app_blocks_of(std::string_view text) {
  auto v = theme::parse_lenient(text);
  return v ? app_blocks(*v) : AppBlocks{};
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_allowed(std::string_view host) {
  for (std::string_view domain : ALLOWED_DOMAINS) {
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) &&
        host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  std::string p = text::trim(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = p;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  std::string lowered = text::ascii_lower(rest);

  // Resolve the parts the path rule refuses anyway, so a path that slipped
  // through another way still names the file it reaches.
  std::vector<std::string_view> parts;
  std::string_view s = lowered;
  while (true) {
    std::size_t slash = s.find('/');
    std::string_view part = s.substr(0, slash);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

AppBlocks app_blocks(const json::Json& value) {
  AppBlocks out;
  std::string location;
  walk(value, location, out, Place{}, SectionRef{}, Place{});
  return out;
}

std::optional<std::string> check_edit(std::string_view path, OldText old_text,
                                      std::optional<std::string_view> new_text) {
  return check_edit(path, old_text, new_text, KnownJson{});
}

std::optional<std::string> check_edit(std::string_view path, OldText old, std::optional<std::string_view> new_text,
                                      const KnownJson& known) {
  const std::optional<std::string_view>& old_text = old.text();
  if (old_text && new_text && *old_text == *new_text) return std::nullopt;
  const std::string p = normalize_path(path);

  if (p == kCheckout)
    return fmt::format(
        "{} is the store's checkout. Quillmark doesn't change it; checkout is customized in "
        "Shopify's checkout settings.",
        kCheckout);
  // A file that exists and cannot be read may hold tracking code or an app
  // block: it is neither replaced nor deleted. Only a deletion has no new
  // text; without an old one too, the file could not be read.
  if (old.is_unreadable() || (!old_text && !new_text))
    return fmt::format(
        "{}: this file can't be read, so there's no telling whether it holds tracking code or an app "
        "block. Leave it as it is.",
        p);

  const std::string_view old_t = old_text.value_or("");
  const std::string_view new_t = new_text.value_or("");

  if (p.ends_with(".json")) {
    AppBlocks read_before;
    if (!known.old_app_blocks) read_before = app_blocks_of(old_t);
    const AppBlocks& before = known.old_app_blocks ? *known.old_app_blocks : read_before;
    std::optional<json::Json> read_after;
    const json::Json* after = nullptr;
    if (known.new_value) {
      after = *known.new_value;
    } else if ((read_after = theme::parse_lenient(new_t))) {
      after = &*read_after;
    }
    if (after) {
      if (!same_blocks(app_blocks(*after), before))
        return fmt::format(
            "{}: this would change, move, add or remove an app block or app embed (\"type\": "
            "\"shopify://apps/…\"). Those belong to the store's installed apps: leave them exactly "
            "as they are. To change one, tell the merchant to use the theme editor (App embeds, or "
            "the app's block) or the app's own settings.",
            p);
    } else if (!before.empty()) {
      return fmt::format(
          "{}: the result isn't valid JSON, and this file holds app blocks that must stay intact. "
          "Keep the file valid and the app blocks unchanged.",
          p);
    }
  }

  // Whether each occurrence takes effect depends on the whole text before
  // it; occurrences are counted only where the texts, or what takes effect
  // in them, differ.
  const Spans old_inert = inert_spans(old_t);
  const Spans new_inert = inert_spans(new_t);
  const Windows w = differing(old_t, new_t, old_inert, new_inert);
  auto dropped = [&](std::string_view name) {
    const Counts before = count_in(old_t, w.from, w.to_a, name, old_inert);
    const Counts after = count_in(new_t, w.from, w.to_b, name, new_inert);
    return after.all < before.all || after.effective < before.effective;
  };
  if (p.ends_with(".liquid")) {
    for (std::string_view name : kLayoutObjects) {
      if (dropped(name))
        return fmt::format(
            "{}: this would remove {{{{ {} }}}}, which Shopify needs for apps, analytics and the "
            "page itself. Keep it.",
            p, name);
    }
  }

  auto tracking = [&](std::string_view marker) {
    return fmt::format(
        "{}: this would remove or change tracking code (\"{}\"), which the store's ads and "
        "reports depend on. Leave tracking and pixel scripts as they are; the merchant manages "
        "them in Shopify (Customer events) or the app that added them.",
        p, marker);
  };
  for (std::string_view marker : TRACKING_MARKERS)
    if (dropped(marker)) return tracking(marker);
  if (auto marker = changed_tracking_line(old_t, new_t, w)) return tracking(*marker);
  return std::nullopt;
}

std::vector<std::string> check_network_code(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  const std::string_view t = lower;
  std::vector<std::string> hosts;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = t.find("//", pos);
    if (at == std::string_view::npos) break;
    pos = at + 2;
    if (at == 0) continue;

    std::size_t url_start = 0;
    bool scheme = (at >= 6 && t.substr(at - 6, 6) == "https:") || (at >= 5 && t.substr(at - 5, 5) == "http:");
    if (scheme) {
      url_start = at >= 6 ? at - 6 : 0;
    } else {
      char before = t[at - 1];
      if (before != '"' && before != '\'' && before != '(' && before != '=' && before != '`' &&
          before != ' ')
        continue;
      url_start = at;
    }

    std::size_t end = at + 2;
    while (end < t.size() && is_host_char(t[end])) ++end;
    std::string_view host = t.substr(at + 2, end - at - 2);
    if (host.find('.') == std::string_view::npos) continue;
    if (!((host[0] >= 'a' && host[0] <= 'z') || (host[0] >= '0' && host[0] <= '9'))) continue;
    if (is_allowed(host)) continue;

    std::size_t window_start = url_start >= 60 ? url_start - 60 : 0;
    std::string_view window = t.substr(window_start, at - window_start);
    bool network = false;
    for (std::string_view construct : kNetworkConstructs) {
      if (window.find(construct) != std::string_view::npos) {
        network = true;
        break;
      }
    }
    if (!network) continue;
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.emplace_back(host);
  }
  return hosts;
}

}  // namespace quillmark::guard
