#include "theme/guard/liquid_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quillmark::guard::reading {
namespace {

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

// Words that stand for every page type in a reading: what the reading of a
// word of letters, digits, "_", "-" and "/" depends on, where Html::takes_words
// holds, is whether it ends in no, one or more dashes, whether it holds
// anything else, and for JavaScript the few characters it ends with.
constexpr std::array<std::string_view, 10> kWords = {"a", "-", "--", "---", "a-", "a--", "-a", "a/a", "/a", "a/"};

// The filters that make a URL of an asset's name.
constexpr std::array<std::string_view, 6> kUrlFilters = {
    "asset_url", "file_url", "image_url", "img_url", "shopify_asset_url", "global_asset_url",
};

// The text of an output that applies a URL filter to a plain file name
// (letters, digits, ".", "-", "_" and "/"): a URL with no white space, quote,
// "<", ">" or "!", one address of Shopify's standing for the store's.
std::optional<std::string> asset_url(std::string_view expr) {
  if (expr.empty() || (expr.front() != '\'' && expr.front() != '"')) return std::nullopt;
  const std::size_t close = expr.find(expr.front(), 1);
  if (close == npos || close == 1) return std::nullopt;
  const std::string_view name = expr.substr(1, close - 1);
  for (char c : name)
    if (!is_word(c) && c != '.' && c != '/') return std::nullopt;
  std::string_view rest = trim_markup(expr.substr(close + 1));
  if (!rest.starts_with('|')) return std::nullopt;
  rest = trim_markup(rest.substr(1));
  if (std::find(kUrlFilters.begin(), kUrlFilters.end(), rest) == kUrlFilters.end()) return std::nullopt;
  std::string url = "//cdn.shopify.com/s/files/1/0/t/1/assets/";
  url += name;
  if (!rest.ends_with("_asset_url")) url += "?v=1";
  return url;
}

// The values a case's "when" compares with ("'a', 'b' or 3"), each as a
// type and its text, appended to `values`; false when it compares with
// anything but string literals and whole numbers.
bool when_literals(std::string_view rest, std::vector<std::string>& values) {
  while (true) {
    while (!rest.empty() && is_liquid_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (rest.front() == '\'' || rest.front() == '"') {
      const std::size_t close = rest.find(rest.front(), 1);
      if (close == npos) return false;
      values.push_back("'" + std::string(rest.substr(1, close - 1)));
      rest.remove_prefix(close + 1);
    } else {
      std::size_t n = 0;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
      if (n == 0 || (n < rest.size() && !is_liquid_space(rest[n]) && rest[n] != ',')) return false;
      std::string_view digits = rest.substr(0, n);
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      values.push_back("#" + std::string(digits));
      rest.remove_prefix(n);
    }
    while (!rest.empty() && is_liquid_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return true;
    if (rest.front() == ',')
      rest.remove_prefix(1);
    else if (rest.starts_with("or") && rest.size() > 2 && is_liquid_space(rest[2]))
      rest.remove_prefix(2);
    else
      return false;
  }
}

// True for a letter, digit or "_": what a name is made of, past the dash
// that is_word also takes (which may be a tag's "{%-").
bool is_name_char(char c) { return c != '-' && is_word(c); }

// True when the word at `at` of `t` begins a tag: it follows "{%" (and its
// dash), a liquid tag's name, or the start of one of its lines.
bool starts_tag(std::string_view t, std::size_t at) {
  std::size_t j = at;
  while (j > 0 && is_liquid_space(t[j - 1])) {
    if (t[j - 1] == '\n') return true;
    --j;
  }
  if (j >= 6 && j < at && t.substr(j - 6, 6) == "liquid" && (j == 6 || !is_name_char(t[j - 7]))) return true;
  if (j > 0 && t[j - 1] == '-') --j;
  return j > 0 && t[j - 1] == '%';
}

}  // namespace

bool assigns_page_objects(std::string_view t) {
  auto find = [&](std::string_view name, std::size_t from) {
    const void* hit = memmem(t.data() + from, t.size() - from, name.data(), name.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t.data()) : npos;
  };
  // A snippet included shares the file's variables, and may give them values.
  constexpr std::string_view kInclude = "include";
  for (std::size_t at = find(kInclude, 0); at != npos; at = find(kInclude, at + kInclude.size())) {
    const std::size_t after = at + kInclude.size();
    if ((after < t.size() && is_name_char(t[after])) || (at > 0 && is_name_char(t[at - 1]))) continue;
    if (starts_tag(t, at)) return true;
  }
  for (std::string_view name : {std::string_view("template"), std::string_view("request")}) {
    for (std::size_t at = find(name, 0); at != npos; at = find(name, at + name.size())) {
      const std::size_t after = at + name.size();
      if ((after < t.size() && is_name_char(t[after])) || (at > 0 && (is_word(t[at - 1]) || t[at - 1] == '.'))) continue;
      std::size_t j = at;
      if (j > 0 && (t[j - 1] == '\'' || t[j - 1] == '"')) --j;
      const std::size_t word_end = j;
      while (j > 0 && is_liquid_space(t[j - 1])) --j;
      if (j == word_end) continue;
      std::size_t k = j;
      while (k > 0 && is_name_char(t[k - 1])) --k;
      const std::string_view word = t.substr(k, j - k);
      if (word == "assign" || word == "capture" || word == "for" || word == "tablerow" || word == "increment" ||
          word == "decrement")
        return true;
    }
  }
  return false;
}

bool Reader::opens_conditional(std::size_t at) const {
  auto tag = tag_at(t_, at);
  return tag && (tag->name == "if" || tag->name == "unless" || tag->name == "case");
}

Reader& Reader::operator=(const Reader& other) {
  if (this == &other) return *this;
  out_ = other.out_;
  html_ = other.html_;
  html_.bind(&out_.inert, &out_.uncertain, &out_.text, &out_.outside_markup);
  t_ = other.t_;
  src_ = other.src_;
  open_ = other.open_;
  captures_ = other.captures_;
  outputs_ = other.outputs_;
  resets_ = other.resets_;
  names_ = other.names_;
  blocks_ = other.blocks_;
  branches_noted_ = other.branches_noted_;
  file_ = other.file_;
  page_objects_assigned_ = other.page_objects_assigned_;
  return *this;
}

// One Liquid template whose characters lie in the text as `src` tells.
void Reader::read_template(std::string_view t, Source src) {
  t_ = t;
  src_ = src;
  open_.clear();
  blocks_.clear();
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t at = next_markup(i);
    if (at == npos) break;
    // A conditional that takes the white space before it away is read from
    // where the reading was before that white space.
    std::size_t space = at;
    if (t[at + 1] == '%' && at + 2 < t.size() && t[at + 2] == '-')
      while (space > i && is_liquid_space(t[space - 1])) --space;
    if (space < at && opens_conditional(at)) {
      feed(i, space);
      before_space_.emplace(html_);
      before_space_at_ = at;
      feed(space, at);
    } else {
      feed(i, at);
    }
    i = t[at + 1] == '%' ? tag(at) : output(at);
  }
  before_space_.reset();
  feed(i, t.size());
  // A capture never ended runs to the template's end.
  for (const auto& c : open_) {
    captures_.push_back({c.name, c.from, src_.at(t.size())});
    html_.hold_text(false, src_.at(t.size()));
  }
  open_.clear();
}

// The text ends at `end`: settles what captures make inert.
void Reader::end_value(std::size_t value, std::size_t end) {
  if (html_.closed()) return;
  html_.unclosed(value, out_.unclosed);
  html_.restart(end);
}

void Reader::plain_value(std::string_view t, Source src, std::size_t value) {
  Html plain(&scratch_inert_, &scratch_uncertain_, false);
  if (!src.offsets)
    plain.text(t, src.base);
  else
    for (std::size_t d = 0; d < t.size(); ++d) plain.put(t[d], src.at(d), src.at(d + 1));
  if (!plain.closed()) plain.unclosed(value, out_.unclosed);
  scratch_inert_.clear();
  scratch_uncertain_.clear();
}

void Reader::begin_block(std::string_view name) {
  blocks_.push_back({name, html_});
  blocks_.back().start.bind(&scratch_inert_, &scratch_uncertain_);
}

// A branch of the block `name` belongs to ends at the tag [open, end) (an
// "else", "when" or the block's end): noted as uncertain when the reading is
// not inside what it was inside where the branch began, for then Liquid's
// choice of branch, or the number of times a body is output, decides what the
// text after it is inside.
void Reader::end_branch(std::string_view name, std::size_t open, std::size_t end) {
  if (blocks_.empty()) return;
  const std::string_view block = blocks_.back().name;
  const bool ends = name == "end" + std::string(block);
  const bool belongs = ends || name == "else" || (name == "elsif" && (block == "if" || block == "unless")) ||
                       (name == "when" && block == "case");
  if (!belongs) return;
  if (!html_.same_enclosure(blocks_.back().start)) {
    // Runs noted after it may begin before it, at the start of a token.
    branches_noted_ = true;
    out_.uncertain.push_back({at(open), at(end), Construct::kBranches, {}});
  }
  if (ends) blocks_.pop_back();
}

void Reader::finish(std::size_t end) {
  if (branches_noted_)
    std::stable_sort(out_.uncertain.begin(), out_.uncertain.end(),
                     [](const Uncertain& a, const Uncertain& b) { return a.from < b.from; });
  if (!html_.closed()) html_.unclosed(0, out_.unclosed);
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
  if (name == "javascript" || name == "stylesheet") {
    // Gathered into a file of the theme's own, never output in place.
    auto close = find_tag(t_, end, name == "javascript" ? "endjavascript" : "endstylesheet");
    html_.hold_text(true, at(open));
    html_.hold_text(false, at(open));
    return close ? close->second.end : t_.size();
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
  if (name == "if" || name == "unless" || name == "case") {
    if (auto past = conditional(open, *tag)) return *past;
  }
  if (name == "if" || name == "unless" || name == "case" || name == "for" || name == "tablerow") {
    opaque(open, end);
    begin_block(name);
    return end;
  }
  if (name == "elsif" || name == "else" || name == "when" || name == "endif" || name == "endunless" ||
      name == "endcase" || name == "endfor" || name == "endtablerow")
    end_branch(name, open, end);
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
  html_.hold_text(true, at(d));
}

// A capture or assign at `d` gives `name` a new value.
void Reader::note_reset(std::string_view name, std::size_t d) {
  if (name.empty() || !names_.count(std::string(name))) return;
  resets_.push_back({std::string(name), at(d)});
}

void Reader::end_capture(std::size_t end) {
  if (open_.empty()) return;
  html_.hold_text(false, at(end));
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
  // White space that the output's dashes take away joins its text to what
  // stands beside it, which the reading does not follow.
  const bool strips = (t_[open + 2] == '-' && open > 0 && is_liquid_space(t_[open - 1])) ||
                      (end - open >= 5 && t_[end - 3] == '-' && end < t_.size() && is_liquid_space(t_[end]));
  if (auto url = strips ? std::nullopt : asset_url(expr)) {
    literal(*url, open, end);
    return end;
  }
  note_output(variable(expr), open);
  if ((expr == "template.name" || expr == "request.page_type") && !strips && html_.takes_words() &&
      html_.uncertain_place() && !page_objects_assigned()) {
    // A page type: whatever word it is, the reading must go on alike.
    alternatives_.clear();
    for (std::string_view word : kWords) {
      alternatives_.push_back(html_);
      alternatives_.back().bind(&scratch_inert_, &scratch_uncertain_);
      alternatives_.back().text(word, 0);
    }
    Html primary = html_;
    primary.bind(&scratch_inert_, &scratch_uncertain_);
    const bool certain = alike_after(primary, end, end);
    scratch_inert_.clear();
    scratch_uncertain_.clear();
    if (certain) return end;
  }
  opaque(open, end);
  return end;
}

// A conditional at `open` whose branches are plain text, standing where
// Liquid makes the reading uncertain: each branch is read as Liquid outputs
// it, and on past the closing tag until the construct is decided. When every
// reading is then alike, and alike with the reading of all its text in a row
// (the one that goes on), the conditional is read as that text and where the
// reading goes on is returned; otherwise nothing, and it is read as any tag.
std::optional<std::size_t> Reader::conditional(std::size_t open, const Markup& tag) {
  const bool strips_before = t_[open + 2] == '-';
  const Html& base = strips_before && before_space_ && before_space_at_ == open ? *before_space_ : html_;
  if (!base.uncertain_place()) return std::nullopt;
  const bool is_case = tag.name == "case";
  const std::string_view closing = is_case ? "endcase" : tag.name == "if" ? "endif" : "endunless";
  struct Branch {
    std::size_t from, to;
    bool lstrip, rstrip;
  };
  std::vector<Branch> branches;
  segments_.clear();
  bool in_branch = !is_case;  // what precedes a case's first "when" is never output
  bool has_else = false;
  bool lstrip = t_[tag.end - 3] == '-';
  std::size_t from = tag.end, close_end = 0;
  bool strips_after = false;
  // A case outputs every "when" whose value matches, and an "else" where no
  // "when" before it did: its branches are one another's alternatives only
  // when no two of its values can match together and its one "else" is last.
  std::vector<std::string> when_values;
  while (true) {
    const std::size_t m = next_markup(from);
    if (m == npos || t_[m + 1] == '{') return std::nullopt;  // unclosed, or an output in it
    auto inner = tag_at(t_, m);
    if (!inner) return std::nullopt;
    const bool closes = inner->name == closing;
    const bool next = is_case ? inner->name == "when" || inner->name == "else"
                              : inner->name == "elsif" || inner->name == "else";
    if (!closes && !next) return std::nullopt;
    if (is_case && has_else && !closes) return std::nullopt;
    if (is_case && inner->name == "when" && !when_literals(inner->rest, when_values)) return std::nullopt;
    segments_.emplace_back(from, m);
    if (in_branch) branches.push_back({from, m, lstrip, t_[m + 2] == '-'});
    if (closes) {
      close_end = inner->end;
      strips_after = t_[inner->end - 3] == '-';
      break;
    }
    has_else = has_else || inner->name == "else";
    in_branch = true;
    lstrip = t_[inner->end - 3] == '-';
    from = inner->end;
  }
  if (is_case) {
    std::sort(when_values.begin(), when_values.end());
    if (std::adjacent_find(when_values.begin(), when_values.end()) != when_values.end()) return std::nullopt;
  }
  if (!has_else) branches.push_back({close_end, close_end, false, false});  // nothing is output
  // The readings of the branches, each kept once.
  alternatives_.clear();
  bool certain = true;
  for (const Branch& b : branches) {
    std::string_view text = t_.substr(b.from, b.to - b.from);
    if (b.lstrip)
      while (!text.empty() && is_liquid_space(text.front())) text.remove_prefix(1);
    if (b.rstrip)
      while (!text.empty() && (is_liquid_space(text.back()) || text.back() == '\0')) text.remove_suffix(1);
    Html h = base;
    h.bind(&scratch_inert_, &scratch_uncertain_);
    h.text(text, 0);
    if (std::none_of(alternatives_.begin(), alternatives_.end(), [&](const Html& r) { return r.same_course(h); }))
      alternatives_.push_back(std::move(h));
    if (alternatives_.size() > kMostBranches) {
      certain = false;
      break;
    }
  }
  if (certain) {
    Html primary = html_;
    primary.bind(&scratch_inert_, &scratch_uncertain_);
    for (const auto& [a, b] : segments_) primary.text(t_.substr(a, b - a), 0);
    std::size_t start = close_end;
    if (strips_after)
      while (start < t_.size() && is_liquid_space(t_[start])) ++start;
    certain = alike_after(primary, close_end, start);
  }
  scratch_inert_.clear();
  scratch_uncertain_.clear();
  if (!certain) return std::nullopt;
  for (const auto& [a, b] : segments_) feed(a, b);
  return close_end;
}

// Reads on from `after`, `primary` from there and every alternative from
// `start` (past what Liquid strips), up to the next Liquid: true when all
// come to a place where the construct is decided together, and alike there.
bool Reader::alike_after(Html& primary, std::size_t after, std::size_t start) {
  std::size_t limit = std::min(next_markup(after), t_.size());
  // White space that the next markup takes away is not output.
  if (limit + 2 < t_.size() && t_[limit + 2] == '-')
    while (limit > after && is_liquid_space(t_[limit - 1])) --limit;
  for (std::size_t p = after;; ++p) {
    if (p >= start && !primary.uncertain_place() &&
        std::none_of(alternatives_.begin(), alternatives_.end(), [](const Html& h) { return h.uncertain_place(); }))
      return std::all_of(alternatives_.begin(), alternatives_.end(), [&](const Html& h) { return h.same_course(primary); });
    if (p >= limit) return false;
    primary.put(t_[p], 0, 0);
    if (p >= start)
      for (Html& h : alternatives_) h.put(t_[p], 0, 0);
  }
}

// Where the next output or tag from `from` begins, or npos.
std::size_t Reader::next_markup(std::size_t from) const {
  std::size_t at = t_.find('{', from);
  while (at != npos && at + 1 < t_.size() && t_[at + 1] != '{' && t_[at + 1] != '%') at = t_.find('{', at + 1);
  return at == npos || at + 1 >= t_.size() ? npos : at;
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
