#include "theme/json_edit.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/text.hpp"

namespace quillmark::json {
namespace {

constexpr std::string_view kNotObject = "the file isn't a JSON object";
constexpr std::string_view kNoParse = "this JSON doesn't parse";
constexpr std::string_view kEndsEarly = "the file ends early";
constexpr std::string_view kNeverClosed = "an object or list is never closed";

// The bytes that matter when stepping over a bracketed value.
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("{}[]\"/")) t[c] = true;
  return t;
}();

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool starts_comment(std::string_view text, std::size_t i) {
  return i + 1 < text.size() && text[i] == '/' && (text[i + 1] == '/' || text[i + 1] == '*');
}

// Just past the closing quote of the string whose opening quote is at `open`,
// or nothing when the string runs to the end of the text.
std::optional<std::size_t> string_end(std::string_view text, std::size_t open) {
  const char* data = text.data();
  std::size_t from = open + 1;
  while (from < text.size()) {
    const void* quote = std::memchr(data + from, '"', text.size() - from);
    if (!quote) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
    // A backslash escapes the byte after it, so the quote closes the string
    // when the run of backslashes just before it is even.
    std::size_t slashes = 0;
    while (at - slashes > open + 1 && data[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return at + 1;
    from = at + 1;
  }
  return std::nullopt;
}

// The text of a key string, decoded as JSON. Plain keys (no escapes, no
// control bytes, valid UTF-8) are their own bytes; the rest go through the
// JSON reader, whose message is the error.
Result<std::string> decode_key(std::string_view quoted) {
  if (quoted.size() >= 2 && quoted.back() == '"') {
    std::string_view inner = quoted.substr(1, quoted.size() - 2);
    bool plain = true;
    for (char c : inner) {
      if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) {
        plain = false;
        break;
      }
    }
    if (plain && text::is_valid_utf8(inner)) return std::string(inner);
  }
  auto parsed = parse_strict(quoted);
  if (!parsed) return err(std::move(parsed).error());
  if (!parsed->is_string()) return err(std::string(kNoParse));
  return parsed->get<std::string>();
}

// Where the top-level value starts: leading byte-order marks are stepped over
// like the lenient reader does, then space and comments.
std::size_t top_start(std::string_view text) {
  std::size_t i = 0;
  while (text.substr(i, 3) == "\xEF\xBB\xBF") i += 3;
  return skip_space(text, i);
}

std::string join_path(std::span<const std::string> keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += '.';
    out += keys[i];
  }
  return out;
}

// `text` with the bytes [from, to) replaced by `middle`, built once.
std::string splice(std::string_view text, std::size_t from, std::size_t to,
                   std::string_view middle) {
  std::string out;
  out.reserve(text.size() - (to - from) + middle.size());
  out.append(text.substr(0, from));
  out.append(middle);
  out.append(text.substr(to));
  return out;
}

// The members of an object that is empty: `{` through `}` become the new
// member on a line of its own between the brackets.
std::string fill_empty(std::string_view text, std::size_t open, std::size_t close,
                       std::string_view member_indent, std::string_view member_text,
                       std::string_view closing_indent) {
  std::string middle = fmt::format("{{\n{}{}\n{}}}", member_indent, member_text, closing_indent);
  return splice(text, open, close + 1, middle);
}

void write_pretty(const Json& v, std::string& out, std::string& indent, std::string_view unit) {
  if (v.is_object() && !v.empty()) {
    out += "{\n";
    indent += unit;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      out += escape_string(it.key());
      out += ": ";
      write_pretty(it.value(), out, indent, unit);
    }
    indent.resize(indent.size() - unit.size());
    out += '\n';
    out += indent;
    out += '}';
  } else if (v.is_array() && !v.empty()) {
    out += "[\n";
    indent += unit;
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      write_pretty(item, out, indent, unit);
    }
    indent.resize(indent.size() - unit.size());
    out += '\n';
    out += indent;
    out += ']';
  } else {
    out += compact(v);  // scalars, "{}" and "[]"
  }
}

}  // namespace

std::size_t skip_space(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  const std::size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      if (i + 3 >= n) return n;  // fewer than two bytes after "/*"
      std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return n;
      i = close + 2;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      std::size_t lf = text.find('\n', i + 2);
      if (lf == std::string_view::npos) return n;
      i = lf;  // the line feed is stepped over as space
    } else {
      break;
    }
  }
  return i < n ? i : n;
}

Result<std::size_t> skip_value(std::string_view text, std::size_t offset) {
  const std::size_t n = text.size();
  if (offset >= n) return err(std::string(kEndsEarly));
  char c = text[offset];
  if (c == '"') return string_end(text, offset).value_or(n);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    std::size_t i = offset;
    while (i < n) {
      char b = text[i];
      if (b == '{' || b == '[') {
        ++depth;
        ++i;
      } else if (b == '}' || b == ']') {
        if (depth == 1) return i + 1;
        --depth;
        ++i;
      } else if (b == '"') {
        auto end = string_end(text, i);
        if (!end) return err(std::string(kNeverClosed));
        i = *end;
      } else if (starts_comment(text, i)) {
        i = skip_space(text, i);
      } else {
        ++i;
        while (i < n && !kStructural[static_cast<unsigned char>(text[i])]) ++i;
      }
    }
    return err(std::string(kNeverClosed));
  }
  // A plain value runs to white space, a separator or a closing bracket. It
  // also stops where a comment starts, so a comment written right after a
  // number stays in the file when that number is replaced.
  std::size_t i = offset;
  while (i < n) {
    char b = text[i];
    if (is_space(b) || b == ',' || b == ']' || b == '}' || starts_comment(text, i)) break;
    ++i;
  }
  return i;
}

Result<ObjectSpan> object_members(std::string_view text, std::size_t open) {
  ObjectSpan out;
  const std::size_t n = text.size();
  std::size_t i = skip_space(text, open + 1);
  while (true) {
    if (i >= n) return err(std::string(kNoParse));
    char c = text[i];
    if (c == '}') {
      out.close = i;
      return out;
    }
    if (c != '"') return err(std::string(kNoParse));
    std::size_t key_end = string_end(text, i).value_or(n);
    auto key = decode_key(text.substr(i, key_end - i));
    if (!key) return err(std::move(key).error());
    i = skip_space(text, key_end);
    if (i >= n || text[i] != ':') return err(fmt::format("expected `:` after “{}”", *key));
    std::size_t start = skip_space(text, i + 1);
    auto end = skip_value(text, start);
    if (!end) return err(std::move(end).error());
    out.members.push_back(MemberSpan{std::move(key).value(), start, *end});
    i = skip_space(text, *end);
    if (i < n && text[i] == ',') i = skip_space(text, i + 1);
  }
}

Result<std::optional<MemberSpan>> top_member(std::string_view text, std::string_view key) {
  std::size_t open = top_start(text);
  if (open >= text.size() || text[open] != '{') return err(std::string(kNotObject));
  auto end = skip_value(text, open);
  if (!end) return err(std::move(end).error());
  auto obj = object_members(text, open);
  if (!obj) return err(std::move(obj).error());
  for (auto m = obj->members.rbegin(); m != obj->members.rend(); ++m) {
    if (m->key == key) return std::optional<MemberSpan>(std::move(*m));
  }
  return std::optional<MemberSpan>();
}

std::string_view line_indent(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t lf = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
  std::size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(start, end - start);
}

std::string file_indent(std::string_view text) {
  std::size_t open = top_start(text);
  if (open < text.size() && text[open] == '{') {
    auto obj = object_members(text, open);
    if (obj && !obj->members.empty()) {
      std::string_view indent = line_indent(text, obj->members.front().value_start);
      if (!indent.empty()) return std::string(indent);
    }
  }
  return "  ";
}

std::string pretty_at_indent(const Json& value, std::string_view base_indent,
                             std::string_view unit) {
  std::string out;
  std::string indent(base_indent);
  write_pretty(value, out, indent, unit);
  return out;
}

std::string nested_groups_text(std::span<const std::string> keys, std::string_view value_text,
                               std::string_view indent, std::string_view unit) {
  std::string key = escape_string(keys.front());
  if (keys.size() == 1) return fmt::format("{}: {}", key, value_text);
  std::string inner_indent = fmt::format("{}{}", indent, unit);
  std::string inner = nested_groups_text(keys.subspan(1), value_text, inner_indent, unit);
  return fmt::format("{}: {{\n{}{}\n{}}}", key, inner_indent, inner, indent);
}

Result<SetOutcome> set_value(std::string_view text, std::span<const std::string> key_path,
                             const Json& value, bool keep_existing) {
  if (value.is_array() || value.is_object())
    return err("only plain values (text, numbers, true/false) can be set");
  std::string value_text = compact(value);
  std::size_t open = top_start(text);
  if (open >= text.size() || text[open] != '{') return err(std::string(kNotObject));
  if (key_path.empty()) return err("empty key");

  for (std::size_t level = 0; level < key_path.size(); ++level) {
    auto obj = object_members(text, open);
    if (!obj) return err(std::move(obj).error());
    // A name given twice is read with its last value: that one is edited.
    const MemberSpan* found = nullptr;
    for (auto m = obj->members.rbegin(); m != obj->members.rend(); ++m) {
      if (m->key == key_path[level]) {
        found = &*m;
        break;
      }
    }
    const bool last = level + 1 == key_path.size();
    if (found && last) {
      if (text[found->value_start] == '{')
        return err(fmt::format("“{}” is a group of keys; set a key inside it", join_path(key_path)));
      std::string_view old = text.substr(found->value_start, found->value_end - found->value_start);
      if (keep_existing || old == value_text) return SetOutcome{std::string(text), false};
      return SetOutcome{splice(text, found->value_start, found->value_end, value_text), true};
    }
    if (found) {
      if (text[found->value_start] != '{')
        return err(fmt::format("“{}” is text, not a group", join_path(key_path.first(level + 1))));
      open = found->value_start;
      continue;
    }
    // Not there: the rest of the path is created at this level.
    auto rest = key_path.subspan(level);
    std::string_view closing_indent = line_indent(text, obj->close);
    if (!obj->members.empty()) {
      std::string_view member_indent = line_indent(text, obj->members.front().value_start);
      std::string_view unit = "  ";
      if (member_indent.size() > closing_indent.size() &&
          member_indent.substr(0, closing_indent.size()) == closing_indent)
        unit = member_indent.substr(closing_indent.size());
      std::string middle =
          fmt::format("\n{}{},", member_indent, nested_groups_text(rest, value_text, member_indent, unit));
      return SetOutcome{splice(text, open + 1, open + 1, middle), true};
    }
    std::string member_indent = fmt::format("{}  ", closing_indent);
    std::string member_text = nested_groups_text(rest, value_text, member_indent, "  ");
    return SetOutcome{fill_empty(text, open, obj->close, member_indent, member_text, closing_indent),
                      true};
  }
  return err("empty key");  // not reached: the loop always returns
}

namespace {

// The keys set_values sets, as a tree: a leaf holds the text of its value (one
// text may serve many leaves), a group its keys in the order first given.
struct KeyTree {
  std::string key;
  const std::string* value_text = nullptr;
  std::vector<KeyTree> children;
  std::unordered_map<std::string, std::size_t> index;  // key -> position in children
};

Status add_to_tree(KeyTree& root, std::span<const std::string> key_path, const std::string* value_text,
                   bool keep_existing) {
  if (key_path.empty()) return err("empty key");
  KeyTree* node = &root;
  for (std::size_t level = 0; level < key_path.size(); ++level) {
    auto [at, fresh] = node->index.try_emplace(key_path[level], node->children.size());
    if (fresh) node->children.push_back(KeyTree{key_path[level], nullptr, {}, {}});
    KeyTree& child = node->children[at->second];
    if (level + 1 == key_path.size()) {
      if (!child.children.empty())
        return err(fmt::format("“{}” is a group of keys; set a key inside it", join_path(key_path)));
      if (!child.value_text || !keep_existing) child.value_text = value_text;
      return {};
    }
    if (child.value_text)
      return err(fmt::format("“{}” is text, not a group", join_path(key_path.first(level + 1))));
    node = &child;
  }
  return {};
}

std::size_t leaf_count(const KeyTree& node) {
  if (node.value_text) return 1;
  std::size_t n = 0;
  for (const KeyTree& child : node.children) n += leaf_count(child);
  return n;
}

// One change of the text: the bytes [from, to) give way to a value set in
// place, or to members created in the object whose `{` is at `from`. The new
// bytes are only described here, so that the size of the result is known
// before any of it is made.
struct Splice {
  std::size_t from = 0, to = 0;
  const std::string* value = nullptr;
  std::vector<const KeyTree*> created;
  // A created member at depth d below the object is indented by `base`
  // followed by `levels` + d times `unit`.
  std::string_view base, unit;
  std::size_t levels = 0;
  // The object was empty: `{` through `}` become its new members, each on a
  // line of its own, and `}` on a line indented by `base`.
  bool fills_empty = false;
};

// Adds up the sizes of what it is given without keeping any of it.
struct Measure {
  std::uint64_t size = 0;
  void add(std::string_view s) { size += s.size(); }
  void add(char) { ++size; }
  void add_repeated(std::string_view s, std::size_t times) { size += static_cast<std::uint64_t>(s.size()) * times; }
};

// Appends what it is given.
struct Build {
  std::string& out;
  void add(std::string_view s) { out.append(s); }
  void add(char c) { out += c; }
  void add_repeated(std::string_view s, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) out.append(s);
  }
};

template <class Sink>
void add_indent(const Splice& s, std::size_t depth, Sink& sink) {
  sink.add(s.base);
  sink.add_repeated(s.unit, s.levels + depth);
}

// `"key": value` of a member that is created, its groups written out as
// nested_groups_text writes one key path.
template <class Sink>
void add_new_member(const Splice& s, const KeyTree& node, std::size_t depth, Sink& sink) {
  sink.add(escape_string(node.key));
  sink.add(": ");
  if (node.value_text) {
    sink.add(*node.value_text);
    return;
  }
  sink.add("{\n");
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i) sink.add(",\n");
    add_indent(s, depth + 1, sink);
    add_new_member(s, node.children[i], depth + 1, sink);
  }
  sink.add('\n');
  add_indent(s, depth, sink);
  sink.add('}');
}

// The new bytes of a splice. New members come first in their object, each on
// a line of its own, as set_value writes one.
template <class Sink>
void add_splice(const Splice& s, Sink& sink) {
  if (s.value) {
    sink.add(*s.value);
    return;
  }
  if (!s.fills_empty) {
    for (const KeyTree* child : s.created) {
      sink.add('\n');
      add_indent(s, 0, sink);
      add_new_member(s, *child, 0, sink);
      sink.add(',');
    }
    return;
  }
  sink.add("{\n");
  for (std::size_t i = 0; i < s.created.size(); ++i) {
    if (i) sink.add(",\n");
    add_indent(s, 0, sink);
    add_new_member(s, *s.created[i], 0, sink);
  }
  sink.add('\n');
  sink.add(s.base);
  sink.add('}');
}

// The splices that set `node`'s keys in the object whose `{` is at `open`;
// `changed` counts the keys whose text changes.
Status plan_object(std::string_view text, std::size_t open, const KeyTree& node, std::vector<std::string>& path,
                   bool keep_existing, std::vector<Splice>& splices, std::size_t& changed) {
  auto obj = object_members(text, open);
  if (!obj) return err(std::move(obj).error());
  // A name given twice is read with its last value: that one is edited.
  std::unordered_map<std::string_view, const MemberSpan*> last;
  last.reserve(obj->members.size());
  for (const MemberSpan& m : obj->members) last[m.key] = &m;
  Splice created;
  for (const KeyTree& child : node.children) {
    auto found = last.find(child.key);
    if (found == last.end()) {
      created.created.push_back(&child);
      changed += leaf_count(child);
      continue;
    }
    const MemberSpan& m = *found->second;
    path.push_back(child.key);
    const bool group_in_file = text[m.value_start] == '{';
    if (child.value_text) {
      if (group_in_file) return err(fmt::format("“{}” is a group of keys; set a key inside it", join_path(path)));
      std::string_view old = text.substr(m.value_start, m.value_end - m.value_start);
      if (!keep_existing && old != *child.value_text) {
        Splice replaced;
        replaced.from = m.value_start;
        replaced.to = m.value_end;
        replaced.value = child.value_text;
        splices.push_back(std::move(replaced));
        ++changed;
      }
    } else {
      if (!group_in_file) return err(fmt::format("“{}” is text, not a group", join_path(path)));
      if (auto inner = plan_object(text, m.value_start, child, path, keep_existing, splices, changed); !inner)
        return inner;
    }
    path.pop_back();
  }
  if (created.created.empty()) return {};
  std::string_view closing_indent = line_indent(text, obj->close);
  if (!obj->members.empty()) {
    std::string_view member_indent = line_indent(text, obj->members.front().value_start);
    std::string_view unit = "  ";
    if (member_indent.size() > closing_indent.size() && member_indent.substr(0, closing_indent.size()) == closing_indent)
      unit = member_indent.substr(closing_indent.size());
    created.from = created.to = open + 1;
    created.base = member_indent;
    created.unit = unit;
  } else {
    created.from = open;
    created.to = obj->close + 1;
    created.base = closing_indent;
    created.unit = "  ";
    created.levels = 1;
    created.fills_empty = true;
  }
  splices.push_back(std::move(created));
  return {};
}

// set_values over the key tree: planned and measured first, built only when
// the result is within `max_bytes`.
Result<SetOutcome> set_in_tree(std::string_view text, const KeyTree& tree, bool keep_existing,
                               std::uint64_t max_bytes) {
  std::size_t open = top_start(text);
  if (open >= text.size() || text[open] != '{') return err(std::string(kNotObject));
  SetOutcome unchanged{std::string(), false, 0, text.size()};
  if (tree.children.empty()) {
    unchanged.text = text;
    return unchanged;
  }
  std::vector<Splice> splices;
  std::vector<std::string> path;
  std::size_t changed = 0;
  if (auto planned = plan_object(text, open, tree, path, keep_existing, splices, changed); !planned)
    return err(std::move(planned).error());
  if (splices.empty()) {
    unchanged.text = text;
    return unchanged;
  }
  // Splices never overlap: an object's new members go in right after its
  // `{`, before any member that is edited.
  std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.from < b.from; });
  Measure measure{text.size()};
  for (const Splice& s : splices) {
    measure.size -= s.to - s.from;
    add_splice(s, measure);
  }
  SetOutcome outcome{std::string(), true, changed, measure.size};
  if (measure.size > max_bytes) return outcome;
  outcome.text.reserve(measure.size);
  Build build{outcome.text};
  std::size_t at = 0;
  for (const Splice& s : splices) {
    build.add(text.substr(at, s.from - at));
    add_splice(s, build);
    at = s.to;
  }
  build.add(text.substr(at));
  return outcome;
}

}  // namespace

Result<SetOutcome> set_values(std::string_view text, std::span<const KeyValue> edits, bool keep_existing,
                              std::uint64_t max_bytes) {
  std::vector<std::string> value_texts;
  value_texts.reserve(edits.size());  // the tree points into it
  KeyTree tree;
  for (const KeyValue& edit : edits) {
    if (edit.value.is_array() || edit.value.is_object())
      return err("only plain values (text, numbers, true/false) can be set");
    value_texts.push_back(compact(edit.value));
    if (auto added = add_to_tree(tree, edit.key_path, &value_texts.back(), keep_existing); !added)
      return err(std::move(added).error());
  }
  return set_in_tree(text, tree, keep_existing, max_bytes);
}

Result<SetOutcome> set_values(std::string_view text, std::span<const std::vector<std::string>> key_paths,
                              const Json& value, bool keep_existing, std::uint64_t max_bytes) {
  if (value.is_array() || value.is_object()) return err("only plain values (text, numbers, true/false) can be set");
  const std::string value_text = compact(value);
  KeyTree tree;
  for (const auto& key_path : key_paths)
    if (auto added = add_to_tree(tree, key_path, &value_text, keep_existing); !added)
      return err(std::move(added).error());
  return set_in_tree(text, tree, keep_existing, max_bytes);
}

Result<std::string> insert_section(std::string_view text, std::string_view id,
                                   const Json& section_value) {
  auto sections = top_member(text, "sections");
  if (!sections) return err(std::move(sections).error());
  if (!*sections) return err("“sections” is missing");
  const MemberSpan& group = **sections;
  if (text[group.value_start] != '{') return err("“sections” isn't a group");
  auto obj = object_members(text, group.value_start);
  if (!obj) return err(std::move(obj).error());
  for (const auto& m : obj->members) {
    if (m.key == id) return err(fmt::format("“{}” is already there", id));
  }
  std::string unit = file_indent(text);
  std::string_view closing_indent = line_indent(text, obj->close);
  std::string member_indent = obj->members.empty()
                                  ? fmt::format("{}{}", closing_indent, unit)
                                  : std::string(line_indent(text, obj->members.front().value_start));
  std::string member_text = fmt::format("{}: {}", escape_string(id),
                                        pretty_at_indent(section_value, member_indent, unit));
  if (obj->members.empty())
    return fill_empty(text, group.value_start, obj->close, member_indent, member_text, closing_indent);
  std::size_t cut = obj->members.back().value_end;
  return splice(text, cut, cut, fmt::format(",\n{}{}", member_indent, member_text));
}

Result<std::string> replace_order(std::string_view text, const Json& order_value) {
  auto order = top_member(text, "order");
  if (!order) return err(std::move(order).error());
  if (!*order) return err("“order” is missing");
  const MemberSpan& member = **order;
  std::string_view base = line_indent(text, member.value_start);
  std::string unit = file_indent(text);
  return splice(text, member.value_start, member.value_end, pretty_at_indent(order_value, base, unit));
}

}  // namespace quillmark::json
