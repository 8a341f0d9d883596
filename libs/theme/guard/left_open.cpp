#include "theme/guard/left_open.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace quillmark::guard {
namespace {

// Files the storefront renders among others, one after another in a page or
// inside the layout, so that what one leaves open at its end takes in what
// the page shows after it: the Liquid of snippets, sections, blocks and
// templates, and each string value of templates, section groups and the
// theme's settings. A layout is the page itself (the counts cover it).
bool rendered_among_others(std::string_view p, TextKind kind) {
  if (kind == TextKind::kTemplate && p.ends_with(".liquid"))
    return p.starts_with("snippets/") || p.starts_with("sections/") || p.starts_with("blocks/") ||
           p.starts_with("templates/");
  if (kind == TextKind::kJson)
    return p.starts_with("templates/") || p.starts_with("sections/") || p == "config/settings_data.json";
  return false;
}

// Where a string value stands: the keys and list indexes from the top.
using KeyPath = std::vector<std::string>;

// The key paths of the string values of a JSON text whose contents begin at
// `starts`, in one pass over the text; a start that is no such value (the
// text is not JSON there) gets an empty path.
std::vector<KeyPath> key_paths(std::string_view t, const std::vector<std::size_t>& starts) {
  std::vector<std::size_t> order(starts.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
  std::vector<KeyPath> out(starts.size());
  struct Level {
    bool object = false;
    std::string key;
    std::size_t index = 0;
  };
  std::vector<Level> levels;
  bool want_key = false;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < t.size() && next < order.size()) {
    const char c = t[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      j = std::min(j, t.size());
      if (want_key && !levels.empty() && levels.back().object) {
        levels.back().key.assign(t.substr(i + 1, j - i - 1));
        want_key = false;
      } else {
        for (; next < order.size() && starts[order[next]] <= i + 1; ++next) {
          if (starts[order[next]] != i + 1) continue;
          KeyPath& path = out[order[next]];
          for (const Level& level : levels) path.push_back(level.object ? level.key : std::to_string(level.index));
        }
      }
      i = j + 1;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      i = std::min(t.find('\n', i), t.size());
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      const std::size_t close = t.find("*/", i + 2);
      i = close == std::string_view::npos ? t.size() : close + 2;
    } else {
      if (c == '{' || c == '[') {
        levels.push_back(Level{c == '{', {}, 0});
        want_key = c == '{';
      } else if ((c == '}' || c == ']') && !levels.empty()) {
        levels.pop_back();
        want_key = false;
      } else if (c == ',' && !levels.empty()) {
        if (levels.back().object)
          want_key = true;
        else
          ++levels.back().index;
      }
      ++i;
    }
  }
  return out;
}

// Two things left open alike: raw-text elements differ by name, and tags by
// name, by being an end tag and by the quote of the value they end in (a
// lone "<" is a tag with no name yet), for what the page shows after them
// reads as part of each up to a different place.
bool same_open(const Unclosed& a, const Unclosed& b) {
  auto kind = [](const Unclosed& u) { return u.kind == Unclosed::kLessThan ? Unclosed::kTag : u.kind; };
  if (kind(a) != kind(b)) return false;
  if (a.kind == Unclosed::kRawText) return a.name == b.name;
  if (kind(a) == Unclosed::kTag)
    return a.kind == b.kind && a.name == b.name && a.end_tag == b.end_tag && a.quote == b.quote;
  return true;
}

// The refusal of `text` at `p` for leaving `u` open at the end of the file,
// or with `path`, of the string value there.
std::string left_open(std::string_view p, std::string_view text, const Unclosed& u, const KeyPath* path) {
  constexpr std::string_view kHides = "which would hide what the page shows after it";
  constexpr std::string_view kInTag = "which would make what the page shows after it part of the tag";
  std::string what, then;
  switch (u.kind) {
    case Unclosed::kComment:
      what = "an HTML comment";
      then = fmt::format("{}. Close it with -->.", kHides);
      break;
    case Unclosed::kBogusComment:
      what = "markup begun with <!, <? or </";
      then = fmt::format("{}. Close it with >.", kHides);
      break;
    case Unclosed::kCdata:
      what = "a CDATA section";
      then = fmt::format("{}. Close it with ]]>.", kHides);
      break;
    case Unclosed::kTemplate:
      what = "the <template> element";
      then = fmt::format("{}. Close it with </template>.", kHides);
      break;
    case Unclosed::kScript:
      what = "the <script> element";
      then = "which would turn what the page shows after it into script. Close it with </script>.";
      break;
    case Unclosed::kRawText:
      what = fmt::format("the <{}> element", u.name);
      then = fmt::format("which would turn what the page shows after it into its text. Close it with </{}>.", u.name);
      break;
    case Unclosed::kPlaintext:
      what = "the <plaintext> element";
      then = "which would show the rest of the page as plain text. Nothing closes it: remove it.";
      break;
    case Unclosed::kTag: {
      // A name is shown as it was written when it is plain ASCII.
      const bool plain = !u.name.empty() && std::all_of(u.name.begin(), u.name.end(), [](char c) {
        return c > ' ' && c < 0x7f;
      });
      what = plain ? fmt::format("the tag <{}{}", u.end_tag ? "/" : "", u.name) : "a tag";
      then = u.quote ? fmt::format("{}. Close it with {}>.", kInTag, u.quote) : fmt::format("{}. Close it with >.", kInTag);
      break;
    }
    case Unclosed::kLessThan:
      what = "a tag";
      then = fmt::format("{}. Write a lone < as &lt;.", kInTag);
      break;
  }
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(u.at, text.size())), '\n'));
  std::string end = "the file";
  if (path) {
    end = "the value";
    for (std::size_t k = 0; k < path->size(); ++k) {
      end += k ? "/" : " at ";
      end += (*path)[k];
    }
  }
  return fmt::format("{}, line {}: this leaves {} open at the end of {}, {}", p, line, what, end, then);
}

}  // namespace

std::optional<std::string> newly_left_open(std::string_view p, TextKind kind, std::string_view old_t,
                                           std::string_view new_t, const std::vector<Unclosed>& before,
                                           const std::vector<Unclosed>& after) {
  if (after.empty() || !rendered_among_others(p, kind)) return std::nullopt;
  if (kind != TextKind::kJson) {
    for (const Unclosed& u : after)
      if (std::none_of(before.begin(), before.end(), [&](const Unclosed& b) { return same_open(u, b); }))
        return left_open(p, new_t, u, nullptr);
    return std::nullopt;
  }
  auto paths = [](std::string_view t, const std::vector<Unclosed>& open) {
    std::vector<std::size_t> starts;
    starts.reserve(open.size());
    for (const Unclosed& u : open) starts.push_back(u.value);
    return key_paths(t, starts);
  };
  const std::vector<KeyPath> after_paths = paths(new_t, after);
  const std::vector<KeyPath> before_paths = paths(old_t, before);
  std::map<KeyPath, std::vector<const Unclosed*>> was;
  for (std::size_t k = 0; k < before.size(); ++k) was[before_paths[k]].push_back(&before[k]);
  for (std::size_t k = 0; k < after.size(); ++k) {
    auto it = was.find(after_paths[k]);
    const bool open_before = it != was.end() && std::any_of(it->second.begin(), it->second.end(),
                                                             [&](const Unclosed* b) { return same_open(after[k], *b); });
    if (!open_before) return left_open(p, new_t, after[k], &after_paths[k]);
  }
  return std::nullopt;
}

}  // namespace quillmark::guard
