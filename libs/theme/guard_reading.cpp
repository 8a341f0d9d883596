#include "theme/guard_reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"

namespace quillmark::guard {
namespace {

constexpr std::size_t npos = std::string_view::npos;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// White space as HTML's tokenizer knows it.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_liquid_space(char c) { return is_html_space(c) || c == '\v'; }
bool is_word(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// Adds [from, to) to `spans` unless it is empty.
void add(Spans& spans, std::size_t from, std::size_t to) {
  if (from < to) spans.emplace_back(from, to);
}

// ---- JavaScript -------------------------------------------------------------

// The comments of JavaScript code fed one character at a time: "//" and "/*"
// outside strings and template literals, and the HTML-like "<!--" (anywhere
// in code) and "-->" (first on a line) that close a line as "//" does.
// Regular-expression literals are not told from division.
class JsComments {
 public:
  explicit JsComments(Spans* inert) : inert_(inert) {}
  void bind(Spans* inert) { inert_ = inert; }

  void start() {
    state_ = kCode;
    escape_ = star_ = dollar_ = false;
    substitutions_.clear();
    forget();
    line_code_ = 0;
  }

  void put(char c, std::size_t at, std::size_t next) {
    switch (state_) {
      case kLine:
        if (c == '\n' || c == '\r') {
          add(*inert_, since_, at);
          state_ = kCode;
          line_code_ = 0;
        }
        return;
      case kBlock:
        if (star_ && c == '/') {
          add(*inert_, since_, next);
          state_ = kCode;
        }
        star_ = c == '*';
        return;
      case kSingle:
      case kDouble:
      case kTemplate: {
        const bool escaped = escape_;
        if (escape_) {
          escape_ = false;
        } else if (c == '\\') {
          escape_ = true;
        } else if (c == quote_) {
          state_ = kCode;
        } else if (state_ == kTemplate && c == '{' && dollar_) {
          // A substitution is code up to its matching "}".
          state_ = kCode;
          substitutions_.push_back(0);
          forget();
        } else if (state_ != kTemplate && c == '\n') {
          state_ = kCode;  // a string never spans lines
          line_code_ = 0;
        }
        dollar_ = c == '$' && !escaped;
        return;
      }
      case kCode:
        break;
    }
    if (!substitutions_.empty() && (c == '{' || c == '}')) {
      if (c == '{') {
        ++substitutions_.back();
      } else if (substitutions_.back()-- == 0) {
        substitutions_.pop_back();
        state_ = kTemplate;
        quote_ = '`';
        escape_ = dollar_ = false;
        return;
      }
    }
    if (c == '/' && prev_[0] == '/') return comment(kLine, at_[0]);
    if (c == '*' && prev_[0] == '/') return comment(kBlock, at_[0]);
    if (c == '-' && prev_[0] == '-' && prev_[1] == '!' && prev_[2] == '<') return comment(kLine, at_[2]);
    if (c == '>' && prev_[0] == '-' && prev_[1] == '-' && line_code_ == 2) return comment(kLine, at_[1]);
    if (c == '\'' || c == '"' || c == '`') {
      state_ = c == '\'' ? kSingle : c == '"' ? kDouble : kTemplate;
      quote_ = c;
      escape_ = dollar_ = false;
      forget();
      ++line_code_;
      return;
    }
    if (c == '\n' || c == '\r') {
      line_code_ = 0;
    } else if (!is_liquid_space(c)) {
      ++line_code_;
    }
    prev_ = {c, prev_[0], prev_[1]};
    at_ = {at, at_[0], at_[1]};
  }

  // The script ends at `at`.
  void end(std::size_t at) {
    if (state_ == kLine || state_ == kBlock) add(*inert_, since_, at);
    state_ = kCode;
  }

 private:
  enum State { kCode, kSingle, kDouble, kTemplate, kLine, kBlock };

  void comment(State s, std::size_t from) {
    state_ = s;
    since_ = from;
    star_ = false;
    forget();
  }
  void forget() { prev_ = {0, 0, 0}; }

  Spans* inert_;
  State state_ = kCode;
  char quote_ = 0;
  bool escape_ = false, star_ = false;
  bool dollar_ = false;                  // the last character of a template literal was an unescaped "$"
  std::vector<std::size_t> substitutions_;  // template substitutions open, each with its braces open inside
  std::array<char, 3> prev_{};  // the last code characters, latest first
  std::array<std::size_t, 3> at_{};
  int line_code_ = 0;  // characters of code on the line so far, white space left out
  std::size_t since_ = 0;
};

// ---- HTML ---------------------------------------------------------------------

constexpr std::array<std::string_view, 8> kRawTextElements = {
    "noscript", "textarea", "title", "style", "xmp", "iframe", "noembed", "noframes",
};

// True when `name` begins one of the tag names that decide what takes effect
// after them.
bool begins_significant_name(std::string_view name) {
  auto begins = [&](std::string_view full) { return full.starts_with(name); };
  return begins("script") || begins("template") || begins("plaintext") ||
         std::any_of(kRawTextElements.begin(), kRawTextElements.end(), begins);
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

std::string script_type(std::string_view type) {
  while (!type.empty() && is_html_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_html_space(type.back())) type.remove_suffix(1);
  return text::ascii_lower(type);
}

bool is_javascript_type(std::string_view type) {
  const std::string lowered = script_type(type);
  return lowered.empty() ||
         std::find(kJavaScriptTypes.begin(), kJavaScriptTypes.end(), lowered) != kJavaScriptTypes.end();
}

// HTML's tokenizer, fed the output one character at a time (each with where
// it comes from in the text), as far as it decides what takes effect: tags
// and their attributes, comments and other comment tokens, script data with
// its escaped and double-escaped states, raw-text elements and plaintext.
// Liquid whose output is not known is fed as such: the reading goes on as if
// it gave nothing, and notes the construct when it stands where it matters.
class Html {
 public:
  Html(Spans* inert, Spans* uncertain, bool script_file)
      : inert_(inert), uncertain_(uncertain), js_(inert) {
    if (script_file) {
      state_ = kScriptFile;
      js_.start();
    }
  }

  // Characters at `from`, `from` + 1, and so on.
  void text(std::string_view s, std::size_t from) {
    std::size_t i = 0;
    while (i < s.size()) {
      // Runs in which only one character can change the state are skipped.
      char stop = 0;
      switch (state_) {
        case kData:
        case kRawText:
          stop = '<';
          break;
        case kScriptData:
          if (!javascript_) stop = '<';
          break;
        case kComment:
          stop = '-';
          break;
        case kBogusComment:
          stop = '>';
          break;
        case kPlaintext:
          return;
        default:
          break;
      }
      if (stop) {
        const void* hit = std::memchr(s.data() + i, stop, s.size() - i);
        if (!hit) return;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
      }
      put(s[i], from + i, from + i + 1);
      ++i;
    }
  }

  // One character of output at `at`, the next one's source beginning at `next`.
  void put(char c, std::size_t at, std::size_t next) {
    // The tokenizer reads a NUL in a name or value as U+FFFD: a byte that is
    // no letter, white space or sign of HTML stands for it.
    if (c == 0) c = '\xef';
    for (;;) {
      switch (state_) {
        case kData:
          if (c == '<') {
            state_ = kTagOpen;
            token_at_ = at;
          }
          return;
        case kTagOpen:
          if (c == '!') {
            state_ = kMarkupOpen;
          } else if (c == '/') {
            state_ = kEndTagOpen;
          } else if (is_alpha(c)) {
            begin_tag(false);
            state_ = kTagName;
            continue;
          } else if (c == '?') {
            state_ = kBogusComment;
          } else {
            state_ = kData;
            continue;
          }
          return;
        case kEndTagOpen:
          if (is_alpha(c)) {
            begin_tag(true);
            state_ = kTagName;
            continue;
          }
          state_ = c == '>' ? kData : kBogusComment;
          return;
        case kTagName:
          if (is_html_space(c)) {
            state_ = kBeforeAttrName;
          } else if (c == '/') {
            state_ = kSelfClosing;
          } else if (c == '>') {
            emit_tag(next);
          } else {
            append(name_, name_len_, c);
          }
          return;
        case kBeforeAttrName:
          if (is_html_space(c)) return;
          if (c == '/' || c == '>') {
            state_ = kAfterAttrName;
            continue;
          }
          begin_attr();
          state_ = kAttrName;
          if (c == '=') {  // an attribute name may begin with "="
            append(attr_, attr_len_, c);
            return;
          }
          continue;
        case kAttrName:
          if (is_html_space(c) || c == '/' || c == '>') {
            end_attr_name();
            state_ = kAfterAttrName;
            continue;
          }
          if (c == '=') {
            end_attr_name();
            state_ = kBeforeAttrValue;
            return;
          }
          append(attr_, attr_len_, c);
          return;
        case kAfterAttrName:
          if (is_html_space(c)) return;
          if (c == '/') {
            state_ = kSelfClosing;
          } else if (c == '=') {
            state_ = kBeforeAttrValue;
          } else if (c == '>') {
            emit_tag(next);
          } else {
            begin_attr();
            state_ = kAttrName;
            continue;
          }
          return;
        case kBeforeAttrValue:
          if (is_html_space(c)) return;
          start_value();
          if (c == '"') {
            state_ = kAttrValueDq;
          } else if (c == '\'') {
            state_ = kAttrValueSq;
          } else if (c == '>') {
            emit_tag(next);
          } else {
            state_ = kAttrValueUnq;
            continue;
          }
          return;
        case kAttrValueDq:
        case kAttrValueSq:
          if (c == (state_ == kAttrValueDq ? '"' : '\'')) {
            state_ = kAfterAttrValueQuoted;
          } else {
            value_char(c);
          }
          return;
        case kAttrValueUnq:
          if (is_html_space(c)) {
            state_ = kBeforeAttrName;
          } else if (c == '>') {
            emit_tag(next);
          } else {
            value_char(c);
          }
          return;
        case kAfterAttrValueQuoted:
          if (is_html_space(c)) {
            state_ = kBeforeAttrName;
          } else if (c == '/') {
            state_ = kSelfClosing;
          } else if (c == '>') {
            emit_tag(next);
          } else {
            state_ = kBeforeAttrName;
            continue;
          }
          return;
        case kSelfClosing:
          if (c == '>') {
            emit_tag(next);
            return;
          }
          state_ = kBeforeAttrName;
          continue;
        case kMarkupOpen:
          if (c == '-') {
            state_ = kMarkupDash;
            return;
          }
          begin_inert(token_at_);
          if (c == '[') {
            state_ = kCdataOpen;
            match_ = 1;
            return;
          }
          state_ = kBogusComment;
          continue;
        case kCdataOpen:
          if (c == kCdata[match_]) {
            if (++match_ == kCdata.size()) {
              state_ = kCdataSection;
              match_ = 0;
            }
            return;
          }
          state_ = kBogusComment;
          continue;
        case kCdataSection:
          // Outside SVG and MathML the section is a comment up to the first
          // ">"; inside, text up to "]]>": it is read as the longer of the two.
          if (c == '>' && match_ >= 2) {
            end_inert(next, kData);
          } else {
            match_ = c == ']' ? match_ + 1 : 0;
          }
          return;
        case kMarkupDash:
          if (c == '-') {
            begin_inert(token_at_);
            state_ = kCommentStart;
            return;
          }
          begin_inert(token_at_);
          state_ = kBogusComment;
          continue;
        case kBogusComment:
          if (c == '>') end_inert(next, kData);
          return;
        case kCommentStart:  // "<!--" and "<!---" end at once at ">"
        case kCommentStartDash:
          if (c == '-') {
            state_ = state_ == kCommentStart ? kCommentStartDash : kCommentEnd;
          } else if (c == '>') {
            end_inert(next, kData);
          } else {
            state_ = kComment;
            continue;
          }
          return;
        case kComment:
          if (c == '-') {
            state_ = kCommentEndDash;
            token_at_ = at;
          }
          return;
        case kCommentEndDash:
          if (c == '-') {
            state_ = kCommentEnd;
            return;
          }
          state_ = kComment;
          continue;
        case kCommentEnd:
          if (c == '>') {
            end_inert(next, kData);
          } else if (c == '!') {
            state_ = kCommentEndBang;
          } else if (c != '-') {
            state_ = kComment;
            continue;
          }
          return;
        case kCommentEndBang:
          if (c == '-') {
            state_ = kCommentEndDash;
            token_at_ = at;
          } else if (c == '>') {
            end_inert(next, kData);
          } else {
            state_ = kComment;
            continue;
          }
          return;
        case kRawText:
          if (c == '<') {
            state_ = kRawLt;
            token_at_ = at;
          }
          return;
        case kRawLt:
          if (c == '/') {
            state_ = kRawEndName;
            match_ = 0;
            return;
          }
          state_ = kRawText;
          continue;
        case kRawEndName:
          if (end_name_char(c, raw_name_)) return;
          if (match_ == raw_name_.size() && (is_html_space(c) || c == '/' || c == '>')) {
            end_inert(token_at_, kData);
            after_end_tag();
            continue;
          }
          state_ = kRawText;
          continue;
        case kPlaintext:
          return;
        case kScriptFile:
          js_.put(c, at, next);
          return;
        default:
          if (script(c, at, next)) continue;
          return;
      }
    }
  }

  // Liquid at [at, next) whose output is not known.
  void opaque(std::size_t at, std::size_t next) {
    switch (state_) {
      case kTagOpen:
        return unsure(token_at_, next);
      case kTagName:
        if (name_len_ < kNameBytes && (end_tag_ ? std::string_view("template").starts_with(std::string_view(name_, name_len_))
                                                : begins_significant_name(std::string_view(name_, name_len_))))
          return unsure(token_at_, next);
        [[fallthrough]];
      case kBeforeAttrName:
      case kAttrName:
      case kAfterAttrName:
      case kBeforeAttrValue:
      case kAttrValueUnq:
      case kAfterAttrValueQuoted:
      case kSelfClosing:
        if (script_tag()) {
          unsure(token_at_, next);
          tag_unsure_ = true;
        }
        return;
      case kAttrValueDq:
      case kAttrValueSq:
        // Inside a quoted value it can only change that value.
        if (script_tag() && attr_kind_ != kOther) {
          unsure(token_at_, next);
          tag_unsure_ = true;
        }
        return;
      case kMarkupOpen:
      case kMarkupDash:
      case kCdataOpen:
      case kCommentStart:
      case kCommentStartDash:
      case kCommentEndDash:
      case kCommentEnd:
      case kCommentEndBang:
      case kRawLt:
      case kRawEndName:
      case kScriptLt:
      case kScriptEndName:
      case kScriptEscapeStart:
      case kScriptEscapeStartDash:
      case kEscapedDash:
      case kEscapedDashDash:
      case kEscapedLt:
      case kEscapedEndName:
      case kDoubleEscapeStart:
      case kDoubleEscapeEnd:
        return unsure(token_at_, next);
      default:
        return;
    }
  }

  // Where the reading goes (after a copy of a reader).
  void bind(Spans* inert, Spans* uncertain) {
    inert_ = inert;
    uncertain_ = uncertain;
    js_.bind(inert);
  }

  // True when characters other than "<" leave the reading as it is.
  bool at_rest() const { return state_ == kData || state_ == kPlaintext; }

  // The output ends at `end`.
  void finish(std::size_t end) {
    if (inert_open_) add(*inert_, inert_from_, end);
    inert_open_ = false;
    if (javascript_ || state_ == kScriptFile) js_.end(end);
  }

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
  static void append(char* buf, std::size_t& len, char c) {
    if (len < kNameBytes) buf[len] = lower(c);
    if (len <= kNameBytes) ++len;
  }
  static std::string_view name_of(const char* buf, std::size_t len) {
    return len < kNameBytes ? std::string_view(buf, len) : std::string_view();
  }

  void begin_tag(bool end_tag) {
    end_tag_ = end_tag;
    name_len_ = 0;
    type_.reset();
    language_.reset();
    attr_kind_ = kOther;
    tag_unsure_ = false;
    src_ = nomodule_ = for_ = event_ = false;
  }
  bool script_tag() const { return !end_tag_ && name_of(name_, name_len_) == "script"; }

  void begin_attr() {
    attr_len_ = 0;
    attr_kind_ = kOther;
  }
  void end_attr_name() {
    attr_kind_ = kOther;
    if (!script_tag()) return;
    const std::string_view name = name_of(attr_, attr_len_);
    // The first of two attributes of one name counts.
    if (name == "type" && !type_) attr_kind_ = kType;
    if (name == "language" && !language_) attr_kind_ = kLanguage;
    src_ = src_ || name == "src";
    nomodule_ = nomodule_ || name == "nomodule";
    for_ = for_ || name == "for";
    event_ = event_ || name == "event";
  }
  void start_value() {
    if (attr_kind_ == kType) type_.emplace();
    if (attr_kind_ == kLanguage) language_.emplace();
  }
  void value_char(char c) {
    if (attr_kind_ == kType) type_->push_back(c);
    if (attr_kind_ == kLanguage) language_->push_back(c);
  }

  // A tag ends; the next character's source begins at `next`.
  void emit_tag(std::size_t next) {
    if (tag_unsure_ && !uncertain_->empty()) uncertain_->back().second = next;
    // An attribute named but given no value is there, empty.
    if (attr_kind_ == kType && !type_) type_.emplace();
    if (attr_kind_ == kLanguage && !language_) language_.emplace();
    state_ = kData;
    const std::string_view name = name_of(name_, name_len_);
    // A template's contents are never rendered; templates nest.
    if (name == "template") {
      if (!end_tag_ && template_depth_++ == 0) begin_inert(token_at_);
      if (end_tag_ && template_depth_ > 0 && --template_depth_ == 0) end_inert(next, kData);
    }
    if (end_tag_) return;
    if (name == "script") {
      bool runs = true;
      if (type_)
        runs = is_javascript_type(*type_);
      else if (language_ && !language_->empty())
        runs = is_javascript_type("text/" + *language_);
      // A classic script marked nomodule is passed over, and so is one for
      // an element's event; the contents of one with a src are never run.
      if (nomodule_ && !(type_ && script_type(*type_) == "module")) runs = false;
      if (for_ && event_) runs = false;
      javascript_ = runs && !src_;
      state_ = kScriptData;
      double_ = false;
      if (javascript_)
        js_.start();
      else
        begin_inert(runs ? next : token_at_);
    } else if (name == "plaintext") {
      state_ = kPlaintext;
      begin_inert(next);
    } else {
      for (std::string_view raw : kRawTextElements) {
        if (name != raw) continue;
        raw_name_ = raw;
        state_ = kRawText;
        begin_inert(next);
      }
    }
  }

  // One more character of the name of an end tag after "</" that may close
  // the element `name`: true when it is a letter (taken, matching or not).
  bool end_name_char(char c, std::string_view name) {
    if (!is_alpha(c)) return false;
    if (match_ < name.size() && lower(c) == name[match_])
      ++match_;
    else
      match_ = name.size() + 1;
    return true;
  }
  // An element's end tag was read up to its name: the rest of it is a tag.
  void after_end_tag() {
    begin_tag(true);
    state_ = kBeforeAttrName;
  }

  void begin_inert(std::size_t at) {
    if (!inert_open_) inert_from_ = at;
    inert_open_ = true;
  }
  void end_inert(std::size_t at, State then) {
    if (inert_open_ && template_depth_ == 0) {
      add(*inert_, inert_from_, at);
      inert_open_ = false;
    }
    state_ = then;
  }

  void unsure(std::size_t from, std::size_t to) {
    if (!uncertain_->empty() && uncertain_->back().first == from) {
      uncertain_->back().second = std::max(uncertain_->back().second, to);
      return;
    }
    uncertain_->emplace_back(from, to);
  }

  // Script data and its escaped states; a JavaScript script's characters go
  // to its comment reader as well. True when the element ended and the
  // character is to be read again in the state after it.
  bool script(char c, std::size_t at, std::size_t next) {
    if (javascript_) js_.put(c, at, next);
    for (;;) {
      switch (state_) {
        case kScriptData:
          if (c == '<') {
            state_ = kScriptLt;
            token_at_ = at;
          }
          return false;
        case kScriptLt:
          if (c == '/') {
            state_ = kScriptEndName;
            match_ = 0;
          } else if (c == '!') {
            state_ = kScriptEscapeStart;
          } else {
            state_ = kScriptData;
            continue;
          }
          return false;
        case kScriptEndName:
        case kEscapedEndName: {
          if (end_name_char(c, "script")) return false;
          if (match_ == 6 && (is_html_space(c) || c == '/' || c == '>')) {
            end_script();
            return true;
          }
          state_ = state_ == kScriptEndName ? kScriptData : kEscaped;
          continue;
        }
        case kScriptEscapeStart:
          if (c == '-') {
            state_ = kScriptEscapeStartDash;
            return false;
          }
          state_ = kScriptData;
          continue;
        case kScriptEscapeStartDash:
          if (c == '-') {
            state_ = kEscapedDashDash;
            return false;
          }
          state_ = kScriptData;
          continue;
        // The escaped states, and with double_ set the double-escaped ones
        // (where "</script" does not end the element).
        case kEscaped:
        case kEscapedDash:
        case kEscapedDashDash:
          if (c == '-') {
            if (state_ == kEscaped) token_at_ = at;
            state_ = state_ == kEscaped ? kEscapedDash : kEscapedDashDash;
          } else if (c == '<') {
            state_ = kEscapedLt;
            token_at_ = at;
          } else if (c == '>' && state_ == kEscapedDashDash) {
            state_ = kScriptData;
            double_ = false;
          } else {
            state_ = kEscaped;
          }
          return false;
        case kEscapedLt:
          if (c == '/') {
            state_ = double_ ? kDoubleEscapeEnd : kEscapedEndName;
            match_ = 0;
            return false;
          }
          state_ = !double_ && is_alpha(c) ? kDoubleEscapeStart : kEscaped;
          match_ = 0;
          continue;
        case kDoubleEscapeStart:
        case kDoubleEscapeEnd:
          if (end_name_char(c, "script")) return false;
          if (match_ == 6 && (is_html_space(c) || c == '/' || c == '>')) double_ = state_ == kDoubleEscapeStart;
          state_ = kEscaped;
          continue;
        default:
          return false;
      }
    }
  }

  // "</script" was read, at token_at_.
  void end_script() {
    if (javascript_) js_.end(token_at_);
    javascript_ = false;
    end_inert(token_at_, kData);
    after_end_tag();
  }

  Spans* inert_;
  Spans* uncertain_;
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
  std::size_t match_ = 0;  // letters of an end tag's name matched so far (past the name: no match)
};

// ---- Liquid -------------------------------------------------------------------

// Where the characters of a template come from in the text: the character at
// d of the template is at offsets[d], or at base + d without offsets (which
// hold one more entry, the end).
struct Source {
  std::size_t base = 0;
  const std::size_t* offsets = nullptr;
  std::size_t at(std::size_t d) const { return offsets ? offsets[d] : base + d; }
};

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

class Reader {
 public:
  explicit Reader(bool script_file) : html_(&out_.inert, &out_.uncertain, script_file) {}
  // A copy goes on reading from where this one is, into its own reading.
  Reader(const Reader& other) : Reader(false) { *this = other; }
  Reader& operator=(const Reader& other) {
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

  Reading take() { return std::move(out_); }
  Spans& inert() { return out_.inert; }

  Html& html() { return html_; }

  // One Liquid template whose characters lie in the text as `src` tells.
  void read_template(std::string_view t, Source src) {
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
  void finish(std::size_t end) {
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

 private:
  std::size_t at(std::size_t d) const { return src_.at(d); }

  // Characters [from, to) of the template, output as they stand.
  void feed(std::size_t from, std::size_t to) {
    if (from >= to) return;
    if (!src_.offsets) return html_.text(t_.substr(from, to - from), src_.base + from);
    for (std::size_t d = from; d < to; ++d) html_.put(t_[d], at(d), at(d + 1));
  }
  // Text that Liquid outputs for the markup at [from, to).
  void literal(std::string_view s, std::size_t from, std::size_t to) {
    for (char c : s) html_.put(c, at(from), at(to));
  }
  void inert(std::size_t from, std::size_t to) { add(out_.inert, at(from), at(to)); }
  void opaque(std::size_t from, std::size_t to) { html_.opaque(at(from), at(to)); }

  // The tag at `open`; returns where reading goes on.
  std::size_t tag(std::size_t open) {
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
  std::size_t comment_end(std::size_t from) {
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
  void liquid_lines(std::size_t open, std::size_t end) {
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

  void begin_capture(std::string_view name, std::size_t d) {
    note_reset(name, d);
    open_.push_back({std::string(name), at(d), 0});
    names_.emplace(name);
  }

  // A capture or assign at `d` gives `name` a new value.
  void note_reset(std::string_view name, std::size_t d) {
    if (name.empty() || !names_.count(std::string(name))) return;
    resets_.push_back({std::string(name), at(d)});
  }

  void end_capture(std::size_t end) {
    if (open_.empty()) return;
    Capture c = std::move(open_.back());
    open_.pop_back();
    c.to = at(end);
    captures_.push_back(std::move(c));
  }

  void note_output(std::string_view name, std::size_t d) {
    if (names_.empty() || name.empty()) return;
    std::string n(name);
    if (names_.count(n)) outputs_.push_back({std::move(n), at(d)});
  }

  // The output at `open` ("{{"), through the first "}" (and a second one
  // right after it), as Liquid reads it.
  std::size_t output(std::size_t open) {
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

  bool inert_at(std::size_t pos) const {
    auto it = std::upper_bound(out_.inert.begin(), out_.inert.end(), pos,
                               [](std::size_t p, const auto& s) { return p < s.first; });
    return it != out_.inert.begin() && std::prev(it)->second > pos;
  }

  // Sorts and joins overlapping or touching runs.
  static void settle(Spans& spans) {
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

  Reading out_;
  Html html_;
  std::string_view t_;
  Source src_;
  std::vector<Capture> open_;  // captures begun and not yet ended
  std::vector<Capture> captures_;
  std::vector<Output> outputs_;
  std::vector<Output> resets_;  // captures and assigns of variables captured before
  std::unordered_set<std::string> names_;  // of variables captured so far
};

// ---- JSON -----------------------------------------------------------------------

// The next place of one character in a text from a position on, found with
// memchr and kept while it lies ahead: asked with positions that only grow,
// the text is searched once.
class Next {
 public:
  Next(std::string_view t, char c) : t_(t), c_(c) {}
  std::size_t operator()(std::size_t i) {
    if (i >= t_.size()) return npos;
    if (!started_ || next_ < i) {
      const void* hit = std::memchr(t_.data() + i, c_, t_.size() - i);
      next_ = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data()) : npos;
      started_ = true;
    }
    return next_;
  }

 private:
  std::string_view t_;
  char c_;
  bool started_ = false;
  std::size_t next_ = 0;  // npos: none ahead
};

// The places of the characters that give JSON text its structure besides
// brackets and commas: '"', '\\' and '/', asked for from positions that only
// grow. Sixty-four bytes are looked at a time (sixteen at once where the
// processor allows), for in theme JSON these characters are a few bytes apart.
class JsonMarks {
 public:
  explicit JsonMarks(std::string_view t) : t_(t) {}

  std::size_t operator()(std::size_t i) {
    while (i < t_.size()) {
      const std::size_t block = i & ~std::size_t{63};
      if (block != block_) load(block);
      const std::uint64_t bits = mask_ >> (i - block);
      if (bits) return i + static_cast<std::size_t>(__builtin_ctzll(bits));
      i = block + 64;
    }
    return npos;
  }

 private:
  static bool is_mark(char c) { return c == '"' || c == '\\' || c == '/'; }

  void load(std::size_t block) {
    block_ = block;
    mask_ = 0;
#if defined(__SSE2__)
    if (block + 64 <= t_.size()) {
      const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), slash = _mm_set1_epi8('/');
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + block + 16 * k));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(v, slash));
        mask_ |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit))) << (16 * k);
      }
      return;
    }
#endif
    for (std::size_t k = 0; k < 64 && block + k < t_.size(); ++k)
      if (is_mark(t_[block + k])) mask_ |= std::uint64_t{1} << k;
  }

  std::string_view t_;
  std::size_t block_ = npos;
  std::uint64_t mask_ = 0;
};

// Past the white space and comments from `i`.
std::size_t skip_blank(std::string_view t, std::size_t i) {
  while (i < t.size()) {
    if (is_liquid_space(t[i])) {
      ++i;
    } else if (t.substr(i, 2) == "//") {
      i = t.find('\n', i);
      if (i == npos) return t.size();
    } else if (t.substr(i, 2) == "/*") {
      i = t.find("*/", i + 2);
      if (i == npos) return t.size();
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Four hexadecimal digits at `i`, or none.
std::optional<std::uint32_t> hex4(std::string_view t, std::size_t i) {
  if (i + 4 > t.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = t[k];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (lower(c) >= 'a' && lower(c) <= 'f')
      v |= static_cast<std::uint32_t>(lower(c) - 'a' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// The contents [from, to) of a JSON string with escapes, decoded, and where
// each decoded byte comes from (one entry more: the end).
void decode(std::string_view t, std::size_t from, std::size_t to, std::string& out, std::vector<std::size_t>& offsets) {
  out.clear();
  offsets.clear();
  std::size_t i = from;
  while (i < to) {
    const std::size_t start = i;
    if (t[i] != '\\' || i + 1 >= to) {
      out += t[i++];
    } else {
      const char e = t[i + 1];
      i += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4(t.substr(0, to), i);
          if (!cp) {
            out += 'u';
            break;
          }
          i += 4;
          if (*cp >= 0xD800 && *cp < 0xDC00 && t.substr(i, 2) == "\\u") {
            auto low = hex4(t.substr(0, to), i + 2);
            if (low && *low >= 0xDC00 && *low < 0xE000) {
              *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
              i += 6;
            }
          }
          if (*cp >= 0xD800 && *cp < 0xE000) *cp = 0xFFFD;
          put_utf8(out, *cp);
          break;
        }
        default: out += e; break;
      }
    }
    offsets.resize(out.size(), start);
  }
  offsets.push_back(to);
}

// Where the reading of a JSON text is: every string value before `at` has
// been read, and the inert run that began at `run` goes on.
struct JsonPlace {
  std::size_t at = 0;
  std::size_t run = 0;
};

// Every string value of a JSON text from `place` on read as a template, in
// order; keys, comments and the rest of the text are inert. Stops before
// anything whose reading would look at `stop` or beyond, and returns true
// then; otherwise reads to the end.
bool read_json(std::string_view t, JsonPlace& place, Reader& reader, std::size_t stop = npos) {
  std::string decoded;
  std::vector<std::size_t> offsets;
  Spans& inert = reader.inert();
  JsonMarks marks(t);
  Next lt(t, '<'), brace(t, '{');
  std::size_t i = place.at;
  while (i < t.size()) {
    const std::size_t next = marks(i);
    if (next == npos && stop == npos) break;
    if (next >= stop) {  // the end of the text too
      place.at = i;
      return true;
    }
    i = place.at = next;
    if (t[i] != '"') {  // a comment, or a sign that JSON does not allow there
      const std::size_t after = skip_blank(t, i);
      // skip_blank looks at the byte it stops at and, at a "/", the next one.
      if (std::max(after, i + 1) + 1 >= stop) return true;
      i = after > i ? after : i + 1;
      continue;
    }
    const std::size_t from = i + 1;
    std::size_t j = from;
    bool escaped = false;
    while (true) {
      j = marks(j);
      if (j == npos || t[j] == '"') break;
      if (t[j] == '\\') {
        escaped = true;
        ++j;
      }
      ++j;
    }
    const std::size_t to = j == npos ? t.size() : std::min(j, t.size());
    i = std::min(to + 1, t.size());
    char after = i < t.size() ? t[i] : 0;
    std::size_t seen = i;  // the last place looked at
    if (after != ':' && after != ',' && after != '}' && after != ']') {
      seen = skip_blank(t, i);
      after = seen < t.size() ? t[seen] : 0;
    }
    if (seen + 1 >= stop) return true;
    if (after == ':') continue;  // a key
    add(inert, place.run, from);
    place.run = to;
    // Text without markup or Liquid changes nothing outside an element.
    if (!escaped && reader.html().at_rest() && lt(from) >= to && brace(from) >= to) continue;
    if (!escaped) {
      reader.read_template(t.substr(from, to - from), Source{from, nullptr});
    } else {
      decode(t, from, to, decoded, offsets);
      reader.read_template(decoded, Source{0, offsets.data()});
    }
  }
  if (stop != npos) {  // where the text ends is not the same in both
    place.at = i;
    return true;
  }
  place.at = t.size();
  add(inert, place.run, t.size());
  return false;
}

}  // namespace

TextKind text_kind(std::string_view path) {
  if (path.ends_with(".json")) return TextKind::kJson;
  if (path.ends_with(".js") || path.ends_with(".js.liquid")) return TextKind::kScript;
  return TextKind::kTemplate;
}

Reading read_text(std::string_view text, TextKind kind) {
  Reader reader(kind == TextKind::kScript);
  if (kind == TextKind::kJson) {
    JsonPlace place;
    read_json(text, place, reader);
  } else {
    reader.read_template(text, Source{});
  }
  reader.finish(text.size());
  return reader.take();
}

std::pair<Reading, Reading> read_texts(std::string_view a, std::string_view b, TextKind kind, std::size_t same) {
  if (kind != TextKind::kJson) return {read_text(a, kind), read_text(b, kind)};
  // The common start reads the same in both: it is read once.
  Reader ra(false);
  JsonPlace place;
  read_json(a, place, ra, same);
  Reader rb = ra;
  JsonPlace place_b = place;
  read_json(a, place, ra);
  read_json(b, place_b, rb);
  ra.finish(a.size());
  rb.finish(b.size());
  return {ra.take(), rb.take()};
}

}  // namespace quillmark::guard
