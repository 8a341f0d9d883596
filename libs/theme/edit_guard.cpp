#include "theme/edit_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/text.hpp"
#include "theme/guard/left_open.hpp"
#include "theme/guard_reading.hpp"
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


// The runs of `a` and of `b` as one list in order and apart, runs that
// overlap or touch joined.
Spans joined(const Spans& a, const Spans& b) {
  Spans out;
  out.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  std::size_t n = 0;
  for (const auto& s : out) {
    if (n > 0 && s.first <= out[n - 1].second)
      out[n - 1].second = std::max(out[n - 1].second, s.second);
    else
      out[n++] = s;
  }
  out.resize(n);
  return out;
}

// Occurrences of a counted text: all of them, and those that take effect.
struct Counts {
  std::size_t all = 0;
  std::size_t effective = 0;
};

// The occurrences of `needle` that start in [from, to) of `text` (each after
// the end of the one before, or with `overlapping` each after the start of
// the one before), and how many of them lie outside the inert spans.
Counts count_in(std::string_view text, std::size_t from, std::size_t to, std::string_view needle,
                const Spans& inert, bool overlapping = false) {
  Counts c;
  if (from >= to) return c;
  const std::size_t end = std::min(text.size(), to + needle.size() - 1);
  const std::string_view hay = text.substr(from, end - from);
  const std::size_t step = overlapping ? 1 : needle.size();
  auto span = std::lower_bound(inert.begin(), inert.end(), from,
                               [](const auto& s, std::size_t pos) { return s.second <= pos; });
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + step)) {
    const std::size_t pos = from + at;
    ++c.all;
    while (span != inert.end() && span->second <= pos) ++span;
    if (span == inert.end() || span->first > pos) ++c.effective;
  }
  return c;
}

bool is_inert(const Spans& inert, std::size_t pos) {
  auto it = std::upper_bound(inert.begin(), inert.end(), pos,
                             [](std::size_t p, const auto& s) { return p < s.first; });
  return it != inert.begin() && std::prev(it)->second > pos;
}

// A tracking marker is compared as the statement it stands in: a call through
// its matching ")", a marker inside a tag as the whole start tag, anything
// else to the end of its line; at most kStatementBytes, a tag's start looked
// for at most kReachBack bytes before the marker.
constexpr std::size_t kStatementBytes = 400;
constexpr std::size_t kReachBack = 200;

std::string_view statement_at(std::string_view t, std::size_t at, std::string_view marker) {
  const std::size_t limit = std::min(t.size(), at + kStatementBytes);
  if (marker.ends_with('(')) {
    std::size_t depth = 1;
    char quote = 0;
    for (std::size_t i = at + marker.size(); i < limit; ++i) {
      const char c = t[i];
      if (quote) {
        if (c == '\\')
          ++i;
        else if (c == quote)
          quote = 0;
      } else if (c == '\'' || c == '"' || c == '`') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return t.substr(at, i + 1 - at);
      }
    }
    return t.substr(at, limit - at);
  }
  const std::size_t back = at > kReachBack ? at - kReachBack : 0;
  for (std::size_t j = at; j-- > back;) {
    if (t[j] == '>') break;
    if (t[j] != '<') continue;
    const char c = j + 1 < t.size() ? t[j + 1] : 0;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) break;
    const std::size_t close = t.find('>', at);
    const std::size_t end = std::min(close == std::string_view::npos ? t.size() : close + 1, j + kStatementBytes);
    return t.substr(j, end - j);
  }
  std::string_view rest = t.substr(at, limit - at);
  rest = rest.substr(0, rest.find('\n'));
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  return rest;
}

// The parts of two texts outside which neither the bytes nor whether they
// take effect differ: occurrences that start before `from` (in both) or at
// or after `to_a` in `a` and `to_b` in `b` are the same occurrences in both,
// alike in effect. `prefix` and `suffix` are the lengths of the common start
// and end (differing is given the first).
struct Windows {
  std::size_t prefix = 0, suffix = 0;
  std::size_t from = 0, to_a = 0, to_b = 0;
};

Windows differing(std::string_view a, std::string_view b, std::size_t prefix, const Spans& sa, const Spans& sb) {
  Windows w;
  w.prefix = prefix;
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

// The first tracking marker one of whose statements that take effect the
// change touches and that takes effect less often afterwards: for each
// occurrence in `a` that takes effect and whose statement may differ, in
// bytes or in effect, the statement must take effect in `b` as often as in
// `a`. Statements wholly before `w.from` or from `w.to_a` (`w.to_b`) on are
// the same in both, alike in effect.
std::optional<std::string_view> changed_tracking_statement(std::string_view a, std::string_view b, const Windows& w,
                                                           const Spans& sa, const Spans& sb) {
  const std::size_t from = w.from > kStatementBytes ? w.from - kStatementBytes : 0;
  const std::size_t to = std::min(a.size(), w.to_a + kReachBack);
  for (std::string_view marker : TRACKING_MARKERS) {
    std::vector<std::string_view> seen;
    const std::string_view look = a.substr(0, std::min(a.size(), to + marker.size() - 1));
    for (std::size_t at = look.find(marker, from); at != std::string_view::npos; at = look.find(marker, at + marker.size())) {
      if (is_inert(sa, at)) continue;
      const std::string_view statement = statement_at(a, at, marker);
      if (std::find(seen.begin(), seen.end(), statement) != seen.end()) continue;
      seen.push_back(statement);
      if (count_in(b, from, w.to_b, statement, sb, true).effective <
          count_in(a, from, w.to_a, statement, sa, true).effective)
        return marker;
    }
  }
  return std::nullopt;
}

// Where the first uncertain construct of `b` begins that `a` does not hold in
// the same place (in the common start, or at the same distance from the end
// in the common end), or npos.
const Uncertain* first_new_uncertain(std::string_view a, std::string_view b, const Windows& w,
                                     const std::vector<Uncertain>& ua, const std::vector<Uncertain>& ub) {
  for (const Uncertain& u : ub) {
    if (u.to <= w.prefix) continue;
    if (u.from >= b.size() - w.suffix) {
      const std::size_t in_a = u.from - b.size() + a.size();
      auto it = std::lower_bound(ua.begin(), ua.end(), in_a, [](const Uncertain& x, std::size_t at) { return x.from < at; });
      if (it != ua.end() && it->from == in_a && it->to - it->from == u.to - u.from) continue;
    }
    return &u;
  }
  return nullptr;
}

// The refusal of Liquid at `u` whose output the guard cannot read, before
// the counted text `counted`: where it is, and how to write it so it can.
std::string unchecked(std::string_view path, std::string_view text, const Uncertain& u, std::string_view counted) {
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + u.from, '\n'));
  std::string what, how;
  switch (u.what) {
    case Construct::kScriptTag:
      what = "Liquid inside a `<script …>` tag";
      how = "Put it inside the quoted value of an attribute other than type, or choose between two whole tags with {% if %}.";
      break;
    case Construct::kTagName:
      what = "Liquid inside a tag's name";
      how = "Choose between two whole tags with {% if %}.";
      break;
    case Construct::kComment:
      what = "Liquid inside an HTML comment's `<!--`, `-->` or after a dash";
      how = "Leave a space after the dash.";
      break;
    case Construct::kAfterLt:
      what = fmt::format("Liquid right after `<` inside `<{}>`", u.element);
      how = "Leave a space after `<`.";
      break;
    case Construct::kBranches:
      what = "a branch of {% if %}, {% unless %}, {% case %} or {% for %} that ends inside a comment, tag or element it "
             "did not begin in";
      how = "Close in each branch what it opens.";
      break;
  }
  return fmt::format("{}, line {}: {} before {} can't be checked. {}", path, line, what, counted, how);
}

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

bool is_static(const json::Json& block) {
  auto it = block.find("static");
  return it != block.end() && *it == true;
}

// Every app block below `v`, `location` being where `v` is, `place` what it
// is, `section` the section it is in, `shown` whether every block above it is
// shown, and `members` what the members of `v` are (a "blocks" or "sections"
// object: their kind and holder); the location text grows and shrinks in
// place, and values that cannot hold one are passed by.
void walk(const json::Json& v, std::string& location, AppBlocks& out, Place place, SectionRef section,
          bool shown, Place members) {
  const std::size_t at = location.size();
  if (v.is_object()) {
    if (place.kind == Place::kSection) section = SectionRef{&v, place.holder, place.id};
    auto listed = [&] { return place.kind == Place::kBlock && names(place.holder, "block_order", place.id); };
    auto type = v.find("type");
    if (type != v.end() && type->is_string() &&
        type->get_ref<const std::string&>().starts_with(kAppPrefix)) {
      out.emplace(location, AppBlock{v, listed(), section.value && is_disabled(*section.value),
                                     section.value && names(section.holder, "order", section.id), shown});
      return;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it->is_structured()) continue;
      location += '/';
      location += it.key();
      Place child;
      Place child_members;
      bool child_shown = shown;
      if (members.kind != Place::kOther) {
        child = Place{members.kind, members.holder, it.key()};
      } else if (it.key() == "blocks") {
        child_members = Place{Place::kBlock, &v, {}};
        // A block that is hidden hides the blocks inside it.
        if (shown && place.kind == Place::kBlock && ((!is_static(v) && !listed()) || is_disabled(v)))
          child_shown = false;
      } else if (it.key() == "sections") {
        child_members = Place{Place::kSection, &v, {}};
      }
      walk(it.value(), location, out, child, section, child_shown, child_members);
      location.resize(at);
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_structured()) continue;
      location += '/';
      location += std::to_string(i);
      walk(v[i], location, out, Place{}, section, shown, Place{});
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
        x->second.section_ordered != y->second.section_ordered ||
        x->second.ancestors_shown != y->second.ancestors_shown || x->second.value.dump() != y->second.value.dump())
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
  walk(value, location, out, Place{}, SectionRef{}, true, Place{});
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
  const TextKind kind = text_kind(p);
  const std::size_t prefix = common_prefix(old_t, new_t);
  const auto [old_reading, new_reading] = read_texts(old_t, new_t, kind, prefix);
  const Spans& old_inert = old_reading.inert;
  const Spans& new_inert = new_reading.inert;
  const Windows w = differing(old_t, new_t, prefix, old_inert, new_inert);
  // Shopify's head and page content take effect only where the browser
  // reads markup.
  const bool liquid = p.ends_with(".liquid");
  const Spans old_lost = liquid ? joined(old_inert, old_reading.outside_markup) : Spans{};
  const Spans new_lost = liquid ? joined(new_inert, new_reading.outside_markup) : Spans{};
  const Windows wl = liquid ? differing(old_t, new_t, prefix, old_lost, new_lost) : w;
  // In a layout, the page itself, and in a section, which the store renders
  // in an element of its own, text the browser shows runs nowhere: tracking
  // code there takes no effect. A snippet may be rendered inside a script,
  // so its text counts.
  const bool page = kind == TextKind::kTemplate && (p.starts_with("layout/") || p.starts_with("sections/"));
  const Spans old_quiet = page ? joined(old_inert, old_reading.text) : Spans{};
  const Spans new_quiet = page ? joined(new_inert, new_reading.text) : Spans{};
  const Spans& old_idle = page ? old_quiet : old_inert;  // where tracking code takes no effect
  const Spans& new_idle = page ? new_quiet : new_inert;
  const Windows wt = page ? differing(old_t, new_t, prefix, old_idle, new_idle) : w;
  auto dropped = [&](std::string_view name, const Windows& in, const Spans& old_off, const Spans& new_off) {
    const Counts before = count_in(old_t, in.from, in.to_a, name, old_off);
    const Counts after = count_in(new_t, in.from, in.to_b, name, new_off);
    return after.all < before.all || after.effective < before.effective;
  };
  auto layout = [&](std::string_view name) {
    return fmt::format(
        "{}: this would remove {{{{ {} }}}}, which Shopify needs for apps, analytics and the "
        "page itself. Keep it.",
        p, name);
  };
  if (liquid) {
    for (std::string_view name : kLayoutObjects)
      if (dropped(name, wl, old_lost, new_lost)) return layout(name);
  }

  auto tracking = [&](std::string_view marker) {
    return fmt::format(
        "{}: this would remove or change tracking code (\"{}\"), which the store's ads and "
        "reports depend on. Leave tracking and pixel scripts as they are; the merchant manages "
        "them in Shopify (Customer events) or the app that added them.",
        p, marker);
  };
  for (std::string_view marker : TRACKING_MARKERS)
    if (dropped(marker, wt, old_idle, new_idle)) return tracking(marker);

  // New Liquid where it decides what takes effect after it, before a counted
  // text: refused, naming the counted text that follows it nearest.
  if (const Uncertain* unsure = first_new_uncertain(old_t, new_t, w, old_reading.uncertain, new_reading.uncertain)) {
    std::size_t nearest = std::string_view::npos;
    std::string counted;
    auto consider = [&](std::string_view name, std::string shown) {
      const std::size_t at = new_t.find(name, unsure->from);
      if (at < nearest) {
        nearest = at;
        counted = std::move(shown);
      }
    };
    if (liquid)
      for (std::string_view name : kLayoutObjects) consider(name, fmt::format("{{{{ {} }}}}", name));
    for (std::string_view marker : TRACKING_MARKERS) consider(marker, fmt::format("tracking code (\"{}\")", marker));
    if (nearest != std::string_view::npos) return unchecked(p, new_t, *unsure, counted);
  }
  if (auto marker = changed_tracking_statement(old_t, new_t, wt, old_idle, new_idle)) return tracking(*marker);
  return newly_left_open(p, kind, old_t, new_t, old_reading.unclosed, new_reading.unclosed);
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
