/*
 * An HTML tokenizer that follows the theme's output one character at a time and notes runs the
 * browser never acts on (comments, raw-text elements, templates, scripts that do not run), runs of
 * plain text, and places where Liquid of unknown output could change what follows. text() skips
 * ahead with memchr and feeds put(), which drives the state machine; script states go through
 * script(), and JavaScript characters also go to js_. opaque() is called for Liquid whose output
 * is not known, and same_course() and same_enclosure() compare two readers. bind() must point a
 * reader, and a copy of one, at its output vectors before reading; finish() and unclosed() report
 * the end.
 */
#include "theme/guard/html_tokens.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.hpp"

namespace quillmark::guard::reading {
namespace {

// Elements whose contents are read as raw text up to their own end tag; emit_tag opens an inert
// run just after the start tag of each.
constexpr std::array<std::string_view, 8> kRawTextElements = {
    "noscript", "textarea", "title", "style", "xmp", "iframe", "noembed", "noframes",
};

// True when `name` begins one of the tag names that decide what takes effect
// after them.
bool begins_significant_name(std::string_view name) {
  // True when a full name starts with the partial name read so far, so "scr" counts while
  // "scripts" does not.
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

// Trims HTML white space from both ends and lower-cases, so " Text/JavaScript " becomes
// "text/javascript".
std::string script_type(std::string_view type) {
  while (!type.empty() && is_html_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_html_space(type.back())) type.remove_suffix(1);
  return text::ascii_lower(type);
}

bool is_javascript_type(std::string_view type) {
  const std::string lowered = script_type(type);
  // A type that is empty after trimming, such as type="" or type="  ", counts as JavaScript.
  return lowered.empty() ||
         std::find(kJavaScriptTypes.begin(), kJavaScriptTypes.end(), lowered) != kJavaScriptTypes.end();
}

}  // namespace

// Characters at `from`, `from` + 1, and so on.
void Html::text(std::string_view s, std::size_t from) {
  // i indexes `s`; the output position of s[i] is from + i.
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs in which only one character can change the state are skipped.
    char stop = 0;
    switch (state_) {
      // In data, text is opened at the current position before the skip, so the skipped characters
      // fall inside the run; open_text does nothing when a run is already open.
      case kData:
        open_text(from + i);
        stop = '<';
        break;
      case kRawText:
        stop = '<';
        break;
      case kScriptData:
        // A JavaScript script is never skipped, since js_ must see every character.
        if (!javascript_) stop = '<';
        break;
      case kComment:
        stop = '-';
        break;
      case kBogusComment:
        stop = '>';
        break;
      // Nothing ends plaintext, so the rest of the input needs no reading.
      case kPlaintext:
        return;
      default:
        break;
    }
    if (stop) {
      const void* hit = std::memchr(s.data() + i, stop, s.size() - i);
      // The stop character is absent, so no character left can change the state.
      if (!hit) return;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    }
    put(s[i], from + i, from + i + 1);
    ++i;
  }
}

// One character of output at `at`, the next one's source beginning at `next`.
void Html::put(char c, std::size_t at, std::size_t next) {
  // The tokenizer reads a NUL in a name or value as U+FFFD: a byte that is
  // no letter, white space or sign of HTML stands for it.
  if (c == 0) c = '\xef';
  // A `continue` reads the same character again in the new state; a `return` takes it.
  for (;;) {
    switch (state_) {
      case kData:
        // The text run ends before the "<", and text noted as unsure after Liquid becomes sure
        // again at a tag; token_at_ and open_at_ both hold the "<".
        if (c == '<') {
          close_text(at);
          text_unsure_ = false;
          state_ = kTagOpen;
          token_at_ = open_at_ = at;
        } else {
          open_text(at);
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
          // The letter is read again in kTagName so that it becomes the first letter of the name.
          continue;
        } else if (c == '?') {  // "<?" begins a comment up to the next ">"
          begin_inert(token_at_);
          state_ = kBogusComment;
        } else {
          // A "<" before anything but "!", "/", "?" or a letter is text; the next character is
          // read again as data.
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
        if (c == '>') {
          // "</>" is dropped whole and reading goes back to data.
          state_ = kData;
        } else {  // "</" and no name: a comment up to the next ">"
          begin_inert(token_at_);
          state_ = kBogusComment;
        }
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
        // "/" and ">" are read again in kAfterAttrName, which handles both.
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
          // The name is classified before the state changes, so type_, language_ and the script
          // flags see it.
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
          // Another character after a name with no value begins the next attribute.
          begin_attr();
          state_ = kAttrName;
          continue;
        }
        return;
      case kBeforeAttrValue:
        if (is_html_space(c)) return;
        // An empty type or language value is noted as an empty string before the value is read, so
        // a "type" followed by "=" and then ">" counts as an empty type.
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
          // Only the value of a type or language attribute is kept.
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
        // A "/" not followed by ">" is dropped and the character is read as the start of an
        // attribute name.
        state_ = kBeforeAttrName;
        continue;
      case kMarkupOpen:
        if (c == '-') {
          state_ = kMarkupDash;
          return;
        }
        // From "<!" on, anything but "-" makes the construct inert from its "<".
        begin_inert(token_at_);
        if (c == '[') {
          state_ = kCdataOpen;
          // match_ starts at 1, so the next character is compared with kCdata[1].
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
          // match_ counts consecutive "]"; "a]]>" reaches 2 before ">" and ends the section, and
          // "]>" does not.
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
        // The inert run closes just after the ">" that ends it.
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
          // token_at_ holds the first "-" of a possible end, so an uncertain place begins there.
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
          // The "<" is remembered in case it begins the element's end tag.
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
        // Letters are taken whether or not they match; the name matches only when match_ equals
        // its length.
        if (end_name_char(c, raw_name_)) return;
        // For "</style>" inside style, match_ is 5, the inert run ends at the "<", and the ">" is
        // read again as part of an end tag; "</styles>" pushes match_ past 5 and stays raw text.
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
        // A file that is only script sends every character to js_.
        js_.put(c, at, next);
        return;
      default:
        // The script states; true means the element ended and the character is read again.
        if (script(c, at, next)) continue;
        return;
    }
  }
}

// Where Liquid of unknown output, met in the current state, could change how the rest is read, and
// what it could change; none when its output cannot.
std::optional<Html::Place> Html::uncertain_place() const {
  // An end tag's name, or what follows "<" or "</" before any of it.
  auto name_or_lt = [&](std::string_view element) {
    // match_ is 0 when no letter of the end tag's name has been read, so the place is as after
    // "<".
    return match_ == 0 ? Place{Construct::kAfterLt, element} : Place{Construct::kTagName, {}};
  };
  switch (state_) {
    case kTagOpen:
      // Right after "<" the output could begin any tag name.
      return Place{Construct::kTagName, {}};
    case kTagName:
      // Output could still complete a name that decides what follows, or, in an end tag,
      // "template"; a name of kNameBytes or more letters can complete none.
      if (name_len_ < kNameBytes && (end_tag_ ? std::string_view("template").starts_with(std::string_view(name_, name_len_))
                                              : begins_significant_name(std::string_view(name_, name_len_))))
        return Place{Construct::kTagName, {}};
      [[fallthrough]];
    case kBeforeAttrName:
    case kAttrName:
    case kAfterAttrName:
    case kBeforeAttrValue:
    case kAttrValueUnq:
    case kAfterAttrValueQuoted:
    case kSelfClosing:
      // Inside a script's tag any attribute could decide whether it runs.
      if (script_tag()) return Place{Construct::kScriptTag, {}};
      return std::nullopt;
    case kAttrValueDq:
    case kAttrValueSq:
      // Inside a quoted value it can only change that value.
      if (script_tag() && attr_kind_ != kOther) return Place{Construct::kScriptTag, {}};
      return std::nullopt;
    case kMarkupOpen:
    case kMarkupDash:
    case kCdataOpen:
    case kCommentStart:
    case kCommentStartDash:
    case kCommentEndDash:
    case kCommentEnd:
    case kCommentEndBang:
    case kScriptEscapeStartDash:
    case kEscapedDash:
    case kEscapedDashDash:
      // Output here could make or break the dashes that open or close a comment or a script
      // escape.
      return Place{Construct::kComment, {}};
    case kRawLt:
      return Place{Construct::kAfterLt, raw_name_};
    case kRawEndName:
      return name_or_lt(raw_name_);
    case kScriptLt:
    case kScriptEscapeStart:
    case kEscapedLt:
      return Place{Construct::kAfterLt, "script"};
    case kScriptEndName:
    case kEscapedEndName:
    case kDoubleEscapeStart:
    case kDoubleEscapeEnd:
      return name_or_lt("script");
    default:
      return std::nullopt;
  }
}

bool Html::takes_words() const {
  switch (state_) {
    case kBeforeAttrValue:
    case kAttrValueUnq:
      // In an unquoted value this holds only for an attribute that does not decide whether a
      // script runs.
      return attr_kind_ == kOther;
    case kMarkupOpen:
    case kMarkupDash:
    case kCommentStart:
    case kCommentStartDash:
    case kCommentEndDash:
    case kCommentEnd:
    case kCommentEndBang:
    case kScriptLt:
    case kScriptEscapeStart:
    case kScriptEscapeStartDash:
    case kEscapedDash:
    case kEscapedDashDash:
    case kRawLt:
      // The states just after "<!", inside the dashes that open or close comments and script
      // escapes, and after a "<" in script or raw text.
      return true;
    default:
      return false;
  }
}

// Liquid at [at, next) whose output is not known.
void Html::opaque(std::size_t at, std::size_t next) {
  // In data, the text run ends at the Liquid and text_unsure_ keeps open_text from opening another
  // until a "<" clears it.
  if (state_ == kData) {
    // It may output markup: what follows is text only from the next tag on.
    close_text(at);
    text_unsure_ = true;
  } else if (outside_markup_ && state_ != kScriptFile) {
    // Liquid inside markup is noted as outside-markup output, except in a file that is only
    // script.
    add(*outside_markup_, at, next);
  }
  const auto place = uncertain_place();
  if (!place) return;
  // The uncertain run reaches from the start of the construct to just past the Liquid.
  unsure(token_at_, next, *place);
  // For a script tag emit_tag later stretches this run to the tag's end.
  if (place->what == Construct::kScriptTag) tag_unsure_ = true;
}

// The name of the tag being read as what it decides: a name that begins (or,
// once it ended, is) one of those that decide what follows, or none.
std::string_view Html::deciding_name() const {
  const std::string_view name = name_of(name_, name_len_);
  // While the name is still being read, a prefix of a significant name counts, and any end tag's
  // name counts; once it ended, only an exact name does.
  if (state_ == kTagName) return begins_significant_name(name) || end_tag_ ? name : std::string_view();
  if (name == "script" || name == "template" || name == "plaintext") return name;
  for (std::string_view raw : kRawTextElements)
    if (name == raw) return name;
  return {};
}

// True when both readers would read any further characters alike and note the same runs.
bool Html::same_course(const Html& o) const {
  if (state_ != o.state_ || inert_open_ != o.inert_open_ || template_depth_ != o.template_depth_) return false;
  // This and the other range tests rely on the order in which the states are declared.
  if (state_ >= kTagName && state_ <= kSelfClosing) {
    if (end_tag_ != o.end_tag_ || deciding_name() != o.deciding_name()) return false;
    if (script_tag()) {
      if (attr_kind_ != o.attr_kind_ || type_ != o.type_ || language_ != o.language_ || src_ != o.src_ ||
          nomodule_ != o.nomodule_ || for_ != o.for_ || event_ != o.event_)
        return false;
      if (state_ == kAttrName) {
        // An attribute's name counts while it may still become one that
        // decides whether the script runs.
        auto deciding = [](std::string_view n) {
          // A partial name that may still become a deciding one is kept; all others map to one
          // sentinel no name equals, so "data" and "class" compare equal while "sr" and "ty" do
          // not.
          for (std::string_view d : {"type", "language", "src", "nomodule", "for", "event"})
            if (d.starts_with(n)) return n;
          return std::string_view("\x01");
        };
        if (deciding(name_of(attr_, attr_len_)) != deciding(name_of(o.attr_, o.attr_len_))) return false;
      }
    }
  }
  switch (state_) {
    case kCdataOpen:
    case kCdataSection:
    case kRawEndName:
    case kScriptEndName:
    case kEscapedEndName:
    case kDoubleEscapeStart:
    case kDoubleEscapeEnd:
      // match_ matters only in states that count matched characters.
      if (match_ != o.match_) return false;
      break;
    default:
      break;
  }
  if (state_ >= kRawText && state_ <= kRawEndName && raw_name_ != o.raw_name_) return false;
  if (state_ >= kScriptData && state_ <= kDoubleEscapeEnd) {
    if (javascript_ != o.javascript_ || double_ != o.double_) return false;
  }
  // Inside a running script, or a file that is only script, the JavaScript reader must agree too.
  if ((javascript_ && state_ >= kScriptData && state_ <= kDoubleEscapeEnd) || state_ == kScriptFile)
    return js_.same_course(o.js_);
  return true;
}

// A looser test than same_course: two readers inside one tag, outside a quoted value, count as
// alike whatever attribute state each is in.
bool Html::same_enclosure(const Html& o) const {
  auto in_tag = [](State s) { return s >= kTagName && s <= kSelfClosing && s != kAttrValueDq && s != kAttrValueSq; };
  if (template_depth_ != o.template_depth_) return false;
  // A "<" or "</" read alone has no name yet: any tag but a script's
  // begun from it reads on alike.
  auto begun = [](State s) { return s == kTagOpen || s == kEndTagOpen; };
  if (begun(state_) || begun(o.state_)) {
    auto tag_not_script = [&](const Html& h) { return begun(h.state_) || (in_tag(h.state_) && !h.script_tag()); };
    return tag_not_script(*this) && tag_not_script(o);
  }
  if (in_tag(state_) != in_tag(o.state_) || (!in_tag(state_) && state_ != o.state_)) return false;
  if (state_ >= kTagName && state_ <= kSelfClosing) {
    if (end_tag_ != o.end_tag_ || deciding_name() != o.deciding_name() || script_tag() != o.script_tag()) return false;
    if (script_tag() && (type_ != o.type_ || language_ != o.language_ || src_ != o.src_ || nomodule_ != o.nomodule_ ||
                         for_ != o.for_ || event_ != o.event_))
      return false;
    // Both in a quoted value need the same quote; otherwise being inside the tag is enough.
    return state_ == o.state_ || in_tag(state_);
  }
  if (state_ >= kScriptData && state_ <= kDoubleEscapeEnd) {
    if (javascript_ != o.javascript_ || double_ != o.double_) return false;
    // js_ is compared by state alone here, not by course.
    if (javascript_ && !js_.same_state(o.js_)) return false;
  }
  if (state_ == kScriptFile) return js_.same_state(o.js_);
  if (state_ >= kRawText && state_ <= kRawEndName && raw_name_ != o.raw_name_) return false;
  return true;
}

// Where the reading goes (after a copy of a reader).
void Html::bind(Spans* inert, std::vector<Uncertain>* uncertain, Spans* text, Spans* outside_markup) {
  inert_ = inert;
  uncertain_ = uncertain;
  text_ = text;
  outside_markup_ = outside_markup;
  js_.bind(inert);
}

void Html::open_text(std::size_t at) {
  // Text opens only when no run is open, nothing holds text, no Liquid made it unsure, and no
  // template encloses it; a null text_ notes none.
  if (text_ && !text_open_ && !text_held_ && !text_unsure_ && template_depth_ == 0) {
    text_open_ = true;
    text_from_ = at;
  }
}

void Html::close_text(std::size_t at) {
  if (text_open_ && text_) add(*text_, text_from_, at);
  text_open_ = false;
}

void Html::hold_text(bool held, std::size_t at) {
  close_text(at);
  // Holds nest as a count, and a release with no hold leaves it at 0.
  text_held_ += held ? 1 : text_held_ > 0 ? -1 : 0;
}

// The output ends at `end`.
void Html::finish(std::size_t end) {
  close_text(end);
  // An inert run still open, such as an unclosed comment, ends with the output.
  if (inert_open_) add(*inert_, inert_from_, end);
  inert_open_ = false;
  if (javascript_ || state_ == kScriptFile) js_.end(end);
}

// Notes what is left open at the end of the output, each with where it began and with `value`
// passed through.
void Html::unclosed(std::size_t value, std::vector<Unclosed>& out) const {
  auto note = [&](Unclosed::Kind kind, std::size_t at) -> Unclosed& {
    Unclosed& u = out.emplace_back();
    u.kind = kind;
    u.at = at;
    u.value = value;
    return u;
  };
  switch (state_) {
    case kData:
    case kScriptFile:
      break;
    case kTagOpen:
    case kEndTagOpen:
      // A "<" or "</" with nothing after it is noted at the "<".
      note(Unclosed::kLessThan, token_at_);
      break;
    case kTagName:
    case kBeforeAttrName:
    case kAttrName:
    case kAfterAttrName:
    case kBeforeAttrValue:
    case kAttrValueDq:
    case kAttrValueSq:
    case kAttrValueUnq:
    case kAfterAttrValueQuoted:
    case kSelfClosing: {
      Unclosed& u = note(Unclosed::kTag, token_at_);
      u.name = name_of(name_, name_len_);
      u.end_tag = end_tag_;
      // quote is the quote of a value left open, or 0.
      u.quote = state_ == kAttrValueDq ? '"' : state_ == kAttrValueSq ? '\'' : 0;
      break;
    }
    case kMarkupOpen:
    case kMarkupDash:
    case kCdataOpen:
    case kBogusComment:
      // Comments and raw text are noted at open_at_, the "<" that began them.
      note(Unclosed::kBogusComment, open_at_);
      break;
    case kCdataSection:
      note(Unclosed::kCdata, open_at_);
      break;
    case kCommentStart:
    case kCommentStartDash:
    case kComment:
    case kCommentEndDash:
    case kCommentEnd:
    case kCommentEndBang:
      note(Unclosed::kComment, open_at_);
      break;
    case kRawText:
    case kRawLt:
    case kRawEndName:
      note(Unclosed::kRawText, open_at_).name = raw_name_;
      break;
    case kPlaintext:
      note(Unclosed::kPlaintext, open_at_);
      break;
    case kScriptData:
    case kScriptLt:
    case kScriptEndName:
    case kScriptEscapeStart:
    case kScriptEscapeStartDash:
    case kEscaped:
    case kEscapedDash:
    case kEscapedDashDash:
    case kEscapedLt:
    case kEscapedEndName:
    case kDoubleEscapeStart:
    case kDoubleEscapeEnd:
      note(Unclosed::kScript, open_at_);
      break;
  }
  // A template left open adds its own entry, at the outermost template's start tag.
  if (template_depth_ > 0) note(Unclosed::kTemplate, template_at_);
}

void Html::restart(std::size_t end) {
  // Only the state, the template depth and the script flags are reset; other fields keep their
  // values.
  finish(end);
  state_ = kData;
  template_depth_ = 0;
  javascript_ = double_ = false;
}

// A name buffer keeps the first kNameBytes - 1 letters, lower case; a longer
// name is marked by its length alone and matches none of the names looked
// for.
void Html::append(char* buf, std::size_t& len, char c) {
  // Letters are stored only below kNameBytes, and len stops at kNameBytes + 1, so it never wraps
  // and the buffer is never overrun.
  if (len < kNameBytes) buf[len] = lower(c);
  if (len <= kNameBytes) ++len;
}

std::string_view Html::name_of(const char* buf, std::size_t len) {
  // A name of kNameBytes or more letters reads as empty.
  return len < kNameBytes ? std::string_view(buf, len) : std::string_view();
}

void Html::begin_tag(bool end_tag) {
  // Each tag starts with no type, language or script flags, and no uncertain run of its own.
  end_tag_ = end_tag;
  name_len_ = 0;
  type_.reset();
  language_.reset();
  attr_kind_ = kOther;
  tag_unsure_ = false;
  src_ = nomodule_ = for_ = event_ = false;
}

void Html::begin_attr() {
  attr_len_ = 0;
  attr_kind_ = kOther;
}

void Html::end_attr_name() {
  attr_kind_ = kOther;
  // Attributes are classified only in a script tag, as only there do they decide anything.
  if (!script_tag()) return;
  const std::string_view name = name_of(attr_, attr_len_);
  // The first of two attributes of one name counts.
  if (name == "type" && !type_) attr_kind_ = kType;
  if (name == "language" && !language_) attr_kind_ = kLanguage;
  // src, nomodule, for and event count by name alone, with or without a value.
  src_ = src_ || name == "src";
  nomodule_ = nomodule_ || name == "nomodule";
  for_ = for_ || name == "for";
  event_ = event_ || name == "event";
}

void Html::start_value() {
  // Both are noted as an empty string before any character arrives.
  if (attr_kind_ == kType) type_.emplace();
  if (attr_kind_ == kLanguage) language_.emplace();
}

void Html::value_char(char c) {
  if (attr_kind_ == kType) type_->push_back(c);
  if (attr_kind_ == kLanguage) language_->push_back(c);
}

// A tag ends; the next character's source begins at `next`.
void Html::emit_tag(std::size_t next) {
  // A script tag made uncertain by Liquid has its uncertain run stretched to the tag's end.
  if (tag_unsure_ && !uncertain_->empty()) uncertain_->back().to = next;
  // An attribute named but given no value is there, empty.
  if (attr_kind_ == kType && !type_) type_.emplace();
  if (attr_kind_ == kLanguage && !language_) language_.emplace();
  state_ = kData;
  const std::string_view name = name_of(name_, name_len_);
  // A template's contents are never rendered; templates nest.
  if (name == "template") {
    // Only the outermost template opens the inert run and records where it began; inner ones just
    // count depth.
    if (!end_tag_ && template_depth_++ == 0) {
      begin_inert(token_at_);
      template_at_ = token_at_;
    }
    // The inert run ends after the end tag that brings the depth back to 0; an extra end tag at
    // depth 0 is ignored.
    if (end_tag_ && template_depth_ > 0 && --template_depth_ == 0) end_inert(next, kData);
  }
  if (end_tag_) return;
  if (name == "script") {
    bool runs = true;
    // A type decides first; otherwise a non-empty language is prefixed with "text/", so
    // language="JavaScript" gives "text/JavaScript", which lower-cases to a JavaScript type.
    if (type_)
      runs = is_javascript_type(*type_);
    else if (language_ && !language_->empty())
      runs = is_javascript_type("text/" + *language_);
    // A classic script marked nomodule is passed over, and so is one for
    // an element's event; the contents of one with a src are never run.
    if (nomodule_ && !(type_ && script_type(*type_) == "module")) runs = false;
    if (for_ && event_) runs = false;
    // Only a running script without src is read as JavaScript.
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
      // raw_name_ views the constant array, so it stays valid after the name buffer changes.
      raw_name_ = raw;
      state_ = kRawText;
      begin_inert(next);
    }
  }
}

// One more character of the name of an end tag after "</" that may close
// the element `name`: true when it is a letter (taken, matching or not).
bool Html::end_name_char(char c, std::string_view name) {
  if (!is_alpha(c)) return false;
  if (match_ < name.size() && lower(c) == name[match_])
    ++match_;
  else
    match_ = name.size() + 1;
  return true;
}

// An element's end tag was read up to its name: the rest of it is a tag.
void Html::after_end_tag() {
  begin_tag(true);
  state_ = kBeforeAttrName;
}

void Html::begin_inert(std::size_t at) {
  // An inert run already open keeps its earlier start, so a comment inside a template does not
  // move it.
  if (!inert_open_) inert_from_ = at;
  inert_open_ = true;
}

void Html::end_inert(std::size_t at, State then) {
  // Inside a template the run stays open until the outermost template closes; the state changes
  // either way.
  if (inert_open_ && template_depth_ == 0) {
    add(*inert_, inert_from_, at);
    inert_open_ = false;
  }
  state_ = then;
}

void Html::unsure(std::size_t from, std::size_t to, const Place& place) {
  // Liquid found again in one construct, from the same start, widens the last run instead of
  // adding one.
  if (!uncertain_->empty() && uncertain_->back().from == from) {
    uncertain_->back().to = std::max(uncertain_->back().to, to);
    return;
  }
  uncertain_->push_back({from, to, place.what, place.element});
}

// Script data and its escaped states; a JavaScript script's characters go
// to its comment reader as well. True when the element ended and the
// character is to be read again in the state after it.
bool Html::script(char c, std::size_t at, std::size_t next) {
  // js_ sees each character first, the "</script" that ends the element included.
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
        // 6 is the length of "script"; the name must be followed by white space, "/" or ">".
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
      // "<!--" in script data enters the escaped states at kEscapedDashDash.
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
          // "-->" ends the escape, including a double one.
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
        // In an escape, "<" and a letter may begin "<script", which sets double escape; inside a
        // double escape only "</" matters.
        state_ = !double_ && is_alpha(c) ? kDoubleEscapeStart : kEscaped;
        match_ = 0;
        continue;
      case kDoubleEscapeStart:
      case kDoubleEscapeEnd:
        if (end_name_char(c, "script")) return false;
        // A whole "script" name sets double_ after "<" and clears it after "</"; either way
        // reading goes on escaped.
        if (match_ == 6 && (is_html_space(c) || c == '/' || c == '>')) double_ = state_ == kDoubleEscapeStart;
        state_ = kEscaped;
        continue;
      default:
        return false;
    }
  }
}

// "</script" was read, at token_at_.
void Html::end_script() {
  // The JavaScript and any inert run both end at the "<" of "</script", and the rest is read as an
  // end tag.
  if (javascript_) js_.end(token_at_);
  javascript_ = false;
  end_inert(token_at_, kData);
  after_end_tag();
}
}  // namespace quillmark::guard::reading
