#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "theme/guard/chars.hpp"
#include "theme/guard/html_tokens.hpp"

namespace quillmark::guard::reading {

// Where the characters of a template come from in the text: the character at
// d of the template is at offsets[d], or at base + d without offsets (which
// hold one more entry, the end).
struct Source {
  std::size_t base = 0;
  const std::size_t* offsets = nullptr;
  std::size_t at(std::size_t d) const { return offsets ? offsets[d] : base + d; }
};

// A captured text and where it stands: [from, to) from "capture" through
// "endcapture".
struct Capture {
  std::string name;
  std::size_t from = 0, to = 0;
};

// An output of a variable that a capture set.
struct Output {
  std::string name;
  std::size_t at = 0;
};

// True when the text gives `template` or `request` a value of its own (an
// assign, a capture, or a loop's variable).
bool assigns_page_objects(std::string_view text);

// A tag or output of a template: its name or expression and its extent.
struct Markup {
  std::string_view name;  // a tag's name ("#" for the inline comment)
  std::string_view rest;  // what follows the name, or an output's expression
  std::size_t end = 0;    // just past its "%}" or "}}"
};

class Reader {
 public:
  explicit Reader(bool script_file) : html_(&out_.inert, &out_.uncertain, script_file, &out_.text, &out_.outside_markup) {}
  // A copy goes on reading from where this one is, into its own reading.
  Reader(const Reader& other) : Reader(false) { *this = other; }
  Reader& operator=(const Reader& other);

  Reading take() { return std::move(out_); }
  Spans& inert() { return out_.inert; }

  Html& html() { return html_; }

  // One Liquid template whose characters lie in the text as `src` tells.
  void read_template(std::string_view t, Source src);

  // The text ends at `end`: notes what it leaves open and settles what
  // captures make inert.
  void finish(std::size_t end);

  // The whole text of the file (for what it gives a value anywhere); asked
  // again when set: asked() tells whether a reading so far depended on it.
  void set_file(std::string_view text) {
    file_ = text;
    page_objects_assigned_.reset();
  }
  bool asked() const { return page_objects_assigned_.has_value(); }

  // The string value whose contents begin at `value` ends at `end`: what it
  // leaves open is noted, and the next is read from the data state.
  void end_value(std::size_t value, std::size_t end);

  // The string value `t` whose contents begin at `value`, read as the plain
  // text a setting that is not Liquid outputs: what it leaves open is noted.
  void plain_value(std::string_view t, Source src, std::size_t value);

 private:
  std::size_t at(std::size_t d) const { return src_.at(d); }

  // Characters [from, to) of the template, output as they stand.
  void feed(std::size_t from, std::size_t to);
  // Text that Liquid outputs for the markup at [from, to).
  void literal(std::string_view s, std::size_t from, std::size_t to);
  void inert(std::size_t from, std::size_t to) { add(out_.inert, at(from), at(to)); }
  void opaque(std::size_t from, std::size_t to) { html_.opaque(at(from), at(to)); }

  // The tag at `open`; returns where reading goes on.
  std::size_t tag(std::size_t open);

  // Just past the "endcomment" that closes a comment whose body starts at
  // `from` (comments nest; a raw block in it is passed over whole), or the
  // template's end.
  std::size_t comment_end(std::size_t from);

  // The lines of a liquid tag [open, end): each is a tag; "#" lines and
  // comment blocks are comments.
  void liquid_lines(std::size_t open, std::size_t end);

  void begin_capture(std::string_view name, std::size_t d);

  // A capture or assign at `d` gives `name` a new value.
  void note_reset(std::string_view name, std::size_t d);

  void end_capture(std::size_t end);

  void note_output(std::string_view name, std::size_t d);

  // The output at `open` ("{{"), through the first "}" (and a second one
  // right after it), as Liquid reads it.
  std::size_t output(std::size_t open);

  bool inert_at(std::size_t pos) const;

  // More readings than this of one conditional leave its place uncertain.
  static constexpr std::size_t kMostBranches = 8;
  std::optional<std::size_t> conditional(std::size_t open, const Markup& tag);
  bool alike_after(Html& primary, std::size_t after, std::size_t start);
  std::size_t next_markup(std::size_t from) const;
  bool opens_conditional(std::size_t at) const;

  // Sorts and joins overlapping or touching runs.
  static void settle(Spans& spans);

  // A conditional or loop being read: the reading where its branches or
  // body begin, each of which must end where it began.
  struct Block {
    std::string_view name;  // "if", "unless", "case", "for" or "tablerow"
    Html start;
  };
  void begin_block(std::string_view name);
  void end_branch(std::string_view name, std::size_t open, std::size_t end);
  std::vector<Block> blocks_;
  bool branches_noted_ = false;  // such a branch was noted: the uncertain runs are sorted at the end

  Reading out_;
  Html html_;
  std::string_view t_;
  Source src_;
  std::vector<Capture> open_;  // captures begun and not yet ended
  std::vector<Capture> captures_;
  std::vector<Output> outputs_;
  std::vector<Output> resets_;  // captures and assigns of variables captured before
  std::unordered_set<std::string> names_;  // of variables captured so far
  std::string_view file_;
  // Whether the file gives `template` or `request` a value of its own, so the
  // page type's output is not known: found out when first needed.
  std::optional<bool> page_objects_assigned_;
  bool page_objects_assigned() {
    if (!page_objects_assigned_) page_objects_assigned_ = assigns_page_objects(file_);
    return *page_objects_assigned_;
  }
  // The reading before the white space that a "{%-" at before_space_at_ takes away.
  std::optional<Html> before_space_;
  std::size_t before_space_at_ = npos;
  // Readings tried aside, and where what they note goes.
  std::vector<Html> alternatives_;
  std::vector<std::pair<std::size_t, std::size_t>> segments_;
  Spans scratch_inert_;
  std::vector<Uncertain> scratch_uncertain_;
};

}  // namespace quillmark::guard::reading
