#include "theme/guard/liquid_reader.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quillmark::guard::reading {
namespace {

// A tag or output of a template: its name or expression and its extent.
struct Markup {
  std::string_view name;  // a tag's name ("#" for the inline comment)
  std::string_view rest;  // what follows the name, or an output's expression
  std::size_t end = 0;    // just past its "%}" or "}}"
};

std::string_view trim_markup(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.ends_with('-')) s.remove_suffix(1);
  while (!s.empty() && is_liquid_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_liquid_space(s.back())) s.remove_suffix(1);
  return s;
}

// The tag at `at` ("{%"), through the first "%}"; none when it is never
// closed.
std::optional<Markup> tag_at(std::string_view t, std::size_t at) {
  const std::size_t close = t.find("%}", at + 2);
  if (close == npos) return std::nullopt;
  std::string_view inside = trim_markup(t.substr(at + 2, close - at - 2));
  std::size_t word = 0;
  if (inside.starts_with('#'))
    word = 1;
  else
    while (word < inside.size() && is_word(inside[word]) && inside[word] != '-') ++word;
  std::string_view rest = inside.substr(word);
  while (!rest.empty() && is_liquid_space(rest.front())) rest.remove_prefix(1);
  return Markup{inside.substr(0, word), rest, close + 2};
}

// The first tag from `from` named `name`, as Liquid ends a raw block or a
// doc or schema body: its start, or none.
// Every "{%" is tried, for Liquid ends such a body at a tag with text of its
// own before its name ("{%{% endraw %}"); the "%}" they end at is looked for
// once for all those before it.
std::optional<std::pair<std::size_t, Markup>> find_tag(std::string_view t, std::size_t from, std::string_view name) {
  std::size_t close = 0;
  for (std::size_t at = t.find("{%", from); at != npos; at = t.find("{%", at + 2)) {
    if (close < at + 2) {
      close = t.find("%}", at + 2);
      if (close == npos) return std::nullopt;
    }
    // The name as tag_at reads it, looked at from the front only.
    std::size_t i = at + 2;
    if (i < close && t[i] == '-') ++i;
    while (i < close && is_liquid_space(t[i])) ++i;
    std::size_t word = i;
    if (word < close && t[word] == '#')
      ++word;
    else
      while (word < close && is_word(t[word]) && t[word] != '-') ++word;
    if (t.substr(i, word - i) == name) return std::pair{at, *tag_at(t, at)};
  }
  return std::nullopt;
}

// The variable an expression starts with ("x" of "x.size | plus: 1"), or a
// capture's name, quoted or not.
std::string_view variable(std::string_view expr) {
  if (!expr.empty() && (expr.front() == '\'' || expr.front() == '"')) {
    const std::size_t close = expr.find(expr.front(), 1);
    return close == npos ? std::string_view() : expr.substr(1, close - 1);
  }
  std::size_t n = 0;
  while (n < expr.size() && is_word(expr[n])) ++n;
  return expr.substr(0, n);
}

}  // namespace

Reader& Reader::operator=(const Reader& other) {
  if (this == &other) return *this;
  out_ = other.out_;
  html_ = other.html_;
  html_.bind(&out_.inert, &out_.uncertain);
  t_ = other.t_;
  src_ = other.src_;
  open_ = other.open_;
  captures_ = other.captures_;
  outputs_ = other.outputs_;
  resets_ = other.resets_;
  names_ = other.names_;
  return *this;
}

// One Liquid template whose characters lie in the text as `src` tells.
void Reader::read_template(std::string_view t, Source src) {
  t_ = t;
  src_ = src;
  open_.clear();
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t at = t.find('{', i);
    while (at != npos && at + 1 < t.size() && t[at + 1] != '{' && t[at + 1] != '%') at = t.find('{', at + 1);
    if (at == npos || at + 1 >= t.size()) break;
    feed(i, at);
    i = t[at + 1] == '%' ? tag(at) : output(at);
  }
  feed(i, t.size());
  // A capture never ended runs to the template's end.
  for (const auto& c : open_) captures_.push_back({c.name, c.from, src_.at(t.size())});
  open_.clear();
}

// The text ends at `end`: settles what captures make inert.
void Reader::finish(std::size_t end) {
  html_.finish(end);
  settle(out_.inert);
  if (captures_.empty()) return;
  const std::size_t before = out_.inert.size();
  // A capture takes effect when an output of its variable that takes effect
  // follows it. Whether an output takes effect depends only on captures that
  // end after it, so captures are settled from the last end to the first.
  std::sort(captures_.begin(), captures_.end(), [](const auto& a, const auto& b) { return a.to > b.to; });
  std::sort(outputs_.begin(), outputs_.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  // Where each variable is given a new value, in order: an output after that
  // no longer shows what an earlier capture held.
  std::unordered_map<std::string_view, std::vector<std::size_t>> resets;
  for (const Output& r : resets_) resets[r.name].push_back(r.at);
  for (auto& [name, at] : resets)
    if (!std::is_sorted(at.begin(), at.end())) std::sort(at.begin(), at.end());
  auto next_reset = [&](const Capture& c) {
    auto it = resets.find(c.name);
    if (it == resets.end()) return npos;
    const std::vector<std::size_t>& at = it->second;
    auto r = std::lower_bound(at.begin(), at.end(), c.to);
    return r == at.end() ? npos : *r;
  };
  // The first output of each variable that takes effect, of those at or
  // after the end of the capture being settled.
  std::unordered_map<std::string_view, std::size_t> first_output;
  std::vector<const Capture*> dead;  // by descending end
  std::size_t next_output = 0, dead_seen = 0, dead_from = npos;
  for (const Capture& c : captures_) {
    for (; next_output < outputs_.size() && outputs_[next_output].at >= c.to; ++next_output) {
      const Output& o = outputs_[next_output];
      for (; dead_seen < dead.size() && dead[dead_seen]->to > o.at; ++dead_seen)
        dead_from = std::min(dead_from, dead[dead_seen]->from);
      if (!inert_at(o.at) && !(dead_from != npos && dead_from < o.at)) first_output[o.name] = o.at;
    }
    auto out = first_output.find(c.name);
    if (out == first_output.end() || out->second >= next_reset(c)) dead.push_back(&c);
  }
  for (const Capture* c : dead) add(out_.inert, c->from, c->to);
  if (out_.inert.size() != before) settle(out_.inert);
}

// Characters [from, to) of the template, output as they stand.
void Reader::feed(std::size_t from, std::size_t to) {
  if (from >= to) return;
  if (!src_.offsets) return html_.text(t_.substr(from, to - from), src_.base + from);
  for (std::size_t d = from; d < to; ++d) html_.put(t_[d], at(d), at(d + 1));
}

// Text that Liquid outputs for the markup at [from, to).
void Reader::literal(std::string_view s, std::size_t from, std::size_t to) {
  for (char c : s) html_.put(c, at(from), at(to));
}

// The tag at `open`; returns where reading goes on.
std::size_t Reader::tag(std::size_t open) {
  auto tag = tag_at(t_, open);
  if (!tag) {  // never closed: Liquid refuses the template; read the rest as text
    feed(open, t_.size());
    return t_.size();
  }
  const std::string_view name = tag->name;
  const std::size_t end = tag->end;
  if (name == "#") {
    inert(open, end);
    return end;
  }
  if (name == "comment") {
    const std::size_t stop = comment_end(end);
    inert(open, stop);
    return stop;
  }
  if (name == "raw") {
    // The body is output as it stands, and none of it is Liquid.
    auto close = find_tag(t_, end, "endraw");
    const std::size_t body_end = close ? close->first : t_.size();
    const std::size_t stop = close ? close->second.end : t_.size();
    inert(open, stop);
    feed(end, body_end);
    return stop;
  }
  if (name == "doc" || name == "schema") {
    auto close = find_tag(t_, end, name == "doc" ? "enddoc" : "endschema");
    const std::size_t stop = close ? close->second.end : t_.size();
    inert(open, stop);
    return stop;
  }
  if (name == "style" || name == "endstyle") {
    literal(name == "style" ? "<style>" : "</style>", open, end);
    return end;
  }
  if (name == "liquid") {
    liquid_lines(open, end);
  } else if (name == "capture") {
    begin_capture(variable(tag->rest), open);
  } else if (name == "assign") {
    note_reset(variable(tag->rest), open);
  } else if (name == "endcapture") {
    end_capture(end);
  } else if (name == "echo") {
    note_output(variable(tag->rest), open);
  }
  opaque(open, end);
  return end;
}

// Just past the "endcomment" that closes a comment whose body starts at
// `from` (comments nest; a raw block in it is passed over whole), or the
// template's end.
std::size_t Reader::comment_end(std::size_t from) {
  int depth = 1;
  std::size_t i = from;
  while (true) {
    const std::size_t at = t_.find("{%", i);
    if (at == npos) return t_.size();
    auto tag = tag_at(t_, at);
    if (!tag) return t_.size();
    i = tag->end;
    if (tag->name == "comment") {
      ++depth;
    } else if (tag->name == "endcomment") {
      if (--depth == 0) return i;
    } else if (tag->name == "raw") {
      auto close = find_tag(t_, i, "endraw");
      if (!close) return t_.size();
      i = close->second.end;
    }
  }
}

// The lines of a liquid tag [open, end): each is a tag; "#" lines and
// comment blocks are comments.
void Reader::liquid_lines(std::size_t open, std::size_t end) {
  std::size_t i = t_.find("liquid", open) + 6;
  const std::size_t stop = end - 2;
  int depth = 0;
  while (i < stop) {
    std::size_t eol = t_.find('\n', i);
    if (eol == npos || eol > stop) eol = stop;
    std::string_view line = t_.substr(i, eol - i);
    while (!line.empty() && is_liquid_space(line.front())) line.remove_prefix(1);
    std::size_t word = 0;
    if (line.starts_with('#'))
      word = 1;
    else
      while (word < line.size() && is_word(line[word]) && line[word] != '-') ++word;
    const std::string_view name = line.substr(0, word);
    std::string_view rest = line.substr(word);
    while (!rest.empty() && is_liquid_space(rest.front())) rest.remove_prefix(1);
    if (depth > 0 || name == "#" || name == "comment") {
      if (name == "comment") ++depth;
      if (name == "endcomment") --depth;
      inert(i, eol);
    } else if (name == "echo") {
      note_output(variable(rest), i);
    } else if (name == "capture") {
      begin_capture(variable(rest), i);
    } else if (name == "assign") {
      note_reset(variable(rest), i);
    } else if (name == "endcapture") {
      end_capture(eol);
    }
    i = eol + 1;
  }
}

void Reader::begin_capture(std::string_view name, std::size_t d) {
  note_reset(name, d);
  open_.push_back({std::string(name), at(d), 0});
  names_.emplace(name);
}

// A capture or assign at `d` gives `name` a new value.
void Reader::note_reset(std::string_view name, std::size_t d) {
  if (name.empty() || !names_.count(std::string(name))) return;
  resets_.push_back({std::string(name), at(d)});
}

void Reader::end_capture(std::size_t end) {
  if (open_.empty()) return;
  Capture c = std::move(open_.back());
  open_.pop_back();
  c.to = at(end);
  captures_.push_back(std::move(c));
}

void Reader::note_output(std::string_view name, std::size_t d) {
  if (names_.empty() || name.empty()) return;
  std::string n(name);
  if (names_.count(n)) outputs_.push_back({std::move(n), at(d)});
}

// The output at `open` ("{{"), through the first "}" (and a second one
// right after it), as Liquid reads it.
std::size_t Reader::output(std::size_t open) {
  const std::size_t close = t_.find('}', open + 2);
  if (close == npos) {  // never closed: Liquid refuses the template; read the rest as text
    feed(open, t_.size());
    return t_.size();
  }
  const std::size_t end = close + 1 < t_.size() && t_[close + 1] == '}' ? close + 2 : close + 1;
  const std::string_view expr = trim_markup(t_.substr(open + 2, close - open - 2));
  // A string literal alone is output as its text.
  if (expr.size() >= 2 && (expr.front() == '\'' || expr.front() == '"') &&
      expr.find(expr.front(), 1) == expr.size() - 1) {
    literal(expr.substr(1, expr.size() - 2), open, end);
    return end;
  }
  note_output(variable(expr), open);
  opaque(open, end);
  return end;
}

bool Reader::inert_at(std::size_t pos) const {
  auto it = std::upper_bound(out_.inert.begin(), out_.inert.end(), pos,
                             [](std::size_t p, const auto& s) { return p < s.first; });
  return it != out_.inert.begin() && std::prev(it)->second > pos;
}

// Sorts and joins overlapping or touching runs.
void Reader::settle(Spans& spans) {
  if (!std::is_sorted(spans.begin(), spans.end())) std::sort(spans.begin(), spans.end());
  std::size_t n = 0;
  for (const auto& s : spans) {
    if (n > 0 && s.first <= spans[n - 1].second) {
      spans[n - 1].second = std::max(spans[n - 1].second, s.second);
    } else {
      spans[n++] = s;
    }
  }
  spans.resize(n);
}
}  // namespace quillmark::guard::reading
