#pragma once
#include <array>
#include <cstddef>
#include <vector>

#include "theme/guard/chars.hpp"

namespace quillmark::guard::reading {

// The comments of JavaScript code fed one character at a time: "//" and "/*"
// outside strings and template literals, and the HTML-like "<!--" (anywhere
// in code) and "-->" (first on a line) that close a line as "//" does.
// Regular-expression literals are not told from division.
class JsComments {
 public:
  explicit JsComments(Spans* inert) : inert_(inert) {}
  void bind(Spans* inert) { inert_ = inert; }

  void start();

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
  void end(std::size_t at);

  // True when the reading after this point goes as the other's does.
  bool same_course(const JsComments& other) const;
  // True when both are in code, or in the same kind of string or comment.
  bool same_state(const JsComments& other) const {
    return state_ == other.state_ && substitutions_ == other.substitutions_;
  }

 private:
  enum State { kCode, kSingle, kDouble, kTemplate, kLine, kBlock };

  void comment(State s, std::size_t from);
  void forget() { prev_ = {0, 0, 0}; }
  // What of the last code characters a comment's start may still build on.
  int lookbehind() const;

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

}  // namespace quillmark::guard::reading
