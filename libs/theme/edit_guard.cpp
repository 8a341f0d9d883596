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

// Occurrences of `needle` in `hay` that do not overlap.
std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size()))
    ++n;
  return n;
}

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

// The part of each text in which an occurrence of a counted text may differ:
// the bytes between their common start and common end, widened on both sides
// by all but one byte of the longest counted text.
std::pair<std::string_view, std::string_view> changed_windows(std::string_view a, std::string_view b) {
  const std::size_t prefix = common_prefix(a, b);
  const std::size_t suffix = common_suffix(a, b, std::min(a.size(), b.size()) - prefix);
  const std::size_t margin = kLongestCounted - 1;
  const std::size_t from = prefix > margin ? prefix - margin : 0;
  auto window = [&](std::string_view t) {
    const std::size_t to = std::min(t.size(), t.size() - suffix + margin);
    return t.substr(from, to - from);
  };
  return {window(a), window(b)};
}

// Every app block below `v`, `location` being where `v` is; the location text
// grows and shrinks in place, and values that cannot hold one are passed by.
void walk(const json::Json& v, std::string& location, AppBlocks& out) {
  const std::size_t at = location.size();
  if (v.is_object()) {
    auto type = v.find("type");
    if (type != v.end() && type->is_string() &&
        type->get_ref<const std::string&>().starts_with(kAppPrefix)) {
      out.emplace(location, v);
      return;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it->is_structured()) continue;
      location += '/';
      location += it.key();
      walk(it.value(), location, out);
      location.resize(at);
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_structured()) continue;
      location += '/';
      location += std::to_string(i);
      walk(v[i], location, out);
      location.resize(at);
    }
  }
}

// Equal maps: the same locations, each value written as the same JSON text,
// so a number written 2 and one written 2.0 differ (their values compare
// equal as numbers). Members are written in name order, so their order in the
// file does not count.
bool same_blocks(const AppBlocks& a, const AppBlocks& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || x->second.dump() != y->second.dump()) return false;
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
  walk(value, location, out);
  return out;
}

std::optional<std::string> check_edit(std::string_view path, std::optional<std::string_view> old_text,
                                      std::optional<std::string_view> new_text) {
  return check_edit(path, old_text, new_text, KnownJson{});
}

std::optional<std::string> check_edit(std::string_view path, std::optional<std::string_view> old_text,
                                      std::optional<std::string_view> new_text, const KnownJson& known) {
  if (!old_text && !new_text) return std::nullopt;
  if (old_text && new_text && *old_text == *new_text) return std::nullopt;
  const std::string p = normalize_path(path);

  if (p == kCheckout)
    return fmt::format(
        "{} is the store's checkout. Quillmark doesn't change it; checkout is customized in "
        "Shopify's checkout settings.",
        kCheckout);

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

  // Only where the texts differ can a count drop.
  const auto [old_w, new_w] = changed_windows(old_t, new_t);
  if (p.ends_with(".liquid")) {
    for (std::string_view name : kLayoutObjects) {
      if (count(new_w, name) < count(old_w, name))
        return fmt::format(
            "{}: this would remove {{{{ {} }}}}, which Shopify needs for apps, analytics and the "
            "page itself. Keep it.",
            p, name);
    }
  }

  for (std::string_view marker : TRACKING_MARKERS) {
    if (count(new_w, marker) < count(old_w, marker))
      return fmt::format(
          "{}: this would remove or change tracking code (\"{}\"), which the store's ads and "
          "reports depend on. Leave tracking and pixel scripts as they are; the merchant manages "
          "them in Shopify (Customer events) or the app that added them.",
          p, marker);
  }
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
