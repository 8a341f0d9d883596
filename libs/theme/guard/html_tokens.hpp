#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "theme/guard/chars.hpp"
#include "theme/guard/js_comments.hpp"

namespace quillmark::guard::reading {

// HTML's tokenizer, fed the output one character at a time (each with where
// it comes from in the text), as far as it decides what takes effect: tags
// and their attributes, comments and other comment tokens, script data with
// its escaped and double-escaped states, raw-text elements and plaintext.
// Liquid whose output is not known is fed as such: the reading goes on as if
// it gave nothing, and notes the construct when it stands where it matters.
class Html {
 public:
  Html(Spans* inert, std::vector<Uncertain>* uncertain, bool script_file, Spans* text = nullptr,
       Spans* outside_markup = nullptr)
      : inert_(inert), uncertain_(uncertain), text_(text), outside_markup_(outside_markup), js_(inert) {
    if (script_file) {
      state_ = kScriptFile;
      js_.start();
    }
  }

  // Characters at `from`, `from` + 1, and so on.
  void text(std::string_view s, std::size_t from);

  // One character of output at `at`, the next one's source beginning at `next`.
  void put(char c, std::size_t at, std::size_t next);

  // Liquid at [at, next) whose output is not known.
  void opaque(std::size_t at, std::size_t next);

  // Where the reading goes (after a copy of a reader); without `text` and
  // `outside_markup`, the runs of text and the Liquid outside markup are not
  // kept.
  void bind(Spans* inert, std::vector<Uncertain>* uncertain, Spans* text = nullptr, Spans* outside_markup = nullptr);

  // Output whose characters are not there to read ends a run of text at
  // `at`; with `held`, none begins until as many calls without it (what a
  // capture holds is output elsewhere).
  void hold_text(bool held, std::size_t at);

  // What Liquid of unknown output would stand in here, when it would make
  // the reading uncertain.
  struct Place {
    Construct what;
    std::string_view element;
  };
  std::optional<Place> uncertain_place() const;

  // True when a word of letters, digits, "_", "-" and "/" (no white space,
  // quote, "<", ">" or "!") can change the reading here only through its
  // dashes and through being there at all: not in a tag's name, an
  // attribute's name or the value of a script's type.
  bool takes_words() const;

  // True when the reading after this point goes as the other's does on the
  // same characters, where each stands in the text left aside.
  bool same_course(const Html& other) const;

  // True when the reading is inside the same things as the other's: the same
  // comment, element or string of a script, or a tag alike in its name, the
  // quote of its value and what decides whether a script runs.
  bool same_enclosure(const Html& other) const;

  // True when characters other than "<" leave the reading as it is.
  bool at_rest() const { return state_ == kData || state_ == kPlaintext; }

  // The output ends at `end`.
  void finish(std::size_t end);

  // True when nothing is open: the data state, outside any template element.
  bool closed() const { return state_ == kData && template_depth_ == 0; }
  // What the output so far leaves open, the innermost first, appended to
  // `out` with `value` as the string value it ends.
  void unclosed(std::size_t value, std::vector<Unclosed>& out) const;
  // The output ends at `end`, and reading starts again in the data state.
  void restart(std::size_t end);

 private:
  enum State {
    kData, kTagOpen, kEndTagOpen, kTagName, kBeforeAttrName, kAttrName, kAfterAttrName, kBeforeAttrValue,
    kAttrValueDq, kAttrValueSq, kAttrValueUnq, kAfterAttrValueQuoted, kSelfClosing,
    kMarkupOpen, kMarkupDash, kCdataOpen, kCdataSection, kBogusComment, kCommentStart, kCommentStartDash, kComment, kCommentEndDash,
    kCommentEnd, kCommentEndBang,
    kRawText, kRawLt, kRawEndName, kPlaintext,
    kScriptData, kScriptLt, kScriptEndName, kScriptEscapeStart, kScriptEscapeStartDash,
    kEscaped, kEscapedDash, kEscapedDashDash, kEscapedLt, kEscapedEndName, kDoubleEscapeStart, kDoubleEscapeEnd,
    kScriptFile,
  };
  enum AttrKind { kOther, kType, kLanguage };
  static constexpr std::size_t kNameBytes = 16;
  static constexpr std::string_view kCdata = "[CDATA[";

  // A name buffer keeps the first kNameBytes - 1 letters, lower case; a longer
  // name is marked by its length alone and matches none of the names looked
  // for.
  static void append(char* buf, std::size_t& len, char c);
  static std::string_view name_of(const char* buf, std::size_t len);

  void begin_tag(bool end_tag);
  bool script_tag() const { return !end_tag_ && name_of(name_, name_len_) == "script"; }

  void begin_attr();
  void end_attr_name();
  void start_value();
  void value_char(char c);

  // A tag ends; the next character's source begins at `next`.
  void emit_tag(std::size_t next);

  // One more character of the name of an end tag after "</" that may close
  // the element `name`: true when it is a letter (taken, matching or not).
  bool end_name_char(char c, std::string_view name);
  // An element's end tag was read up to its name: the rest of it is a tag.
  void after_end_tag();

  void begin_inert(std::size_t at);
  void end_inert(std::size_t at, State then);

  void unsure(std::size_t from, std::size_t to, const Place& place);
  std::string_view deciding_name() const;

  // Script data and its escaped states; a JavaScript script's characters go
  // to its comment reader as well. True when the element ended and the
  // character is to be read again in the state after it.
  bool script(char c, std::size_t at, std::size_t next);

  // "</script" was read, at token_at_.
  void end_script();

  Spans* inert_;
  std::vector<Uncertain>* uncertain_;
  // Runs of text in the data state, outside template elements; Liquid of
  // output not known ends one, and none begins again before the next "<".
  // Kept when there is somewhere to keep them.
  Spans* text_;
  Spans* outside_markup_;  // Liquid not known where no markup is read
  bool text_open_ = false;
  std::size_t text_from_ = 0;
  int text_held_ = 0;
  bool text_unsure_ = false;  // Liquid not known was output in the data state since the last tag
  void open_text(std::size_t at);
  void close_text(std::size_t at);
  JsComments js_;
  State state_ = kData;
  std::size_t token_at_ = 0;  // where the token being read began ("<", or the first "-" of an end)
  bool inert_open_ = false;
  std::size_t inert_from_ = 0;
  // The tag being read.
  bool end_tag_ = false;
  char name_[kNameBytes] = {};
  std::size_t name_len_ = 0;
  char attr_[kNameBytes] = {};
  std::size_t attr_len_ = 0;
  AttrKind attr_kind_ = kOther;
  std::optional<std::string> type_, language_;
  bool tag_unsure_ = false;
  bool src_ = false, nomodule_ = false, for_ = false, event_ = false;  // attributes of a script start tag
  // The element whose contents are being read.
  bool javascript_ = false;
  bool double_ = false;  // a script's escaped states are double-escaped
  std::string_view raw_name_;
  std::size_t template_depth_ = 0;  // template elements open
  std::size_t open_at_ = 0;      // the "<" that last left the data state
  std::size_t template_at_ = 0;  // the start tag of the outermost template element open
  std::size_t match_ = 0;  // letters of an end tag's name matched so far (past the name: no match)
};

}  // namespace quillmark::guard::reading
