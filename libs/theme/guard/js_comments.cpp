#include "theme/guard/js_comments.hpp"

#include <algorithm>

namespace quillmark::guard::reading {

void JsComments::start() {
  state_ = kCode;
  escape_ = star_ = dollar_ = false;
  substitutions_.clear();
  forget();
  line_code_ = 0;
}

// The script ends at `at`.
void JsComments::end(std::size_t at) {
  if (state_ == kLine || state_ == kBlock) add(*inert_, since_, at);
  state_ = kCode;
}

void JsComments::comment(State s, std::size_t from) {
  state_ = s;
  since_ = from;
  star_ = false;
  forget();
}

int JsComments::lookbehind() const {
  // How much of "<!-" the last characters end with, how many dashes they end
  // with, and whether the last one is a slash.
  int begun = prev_[0] == '<' ? 1 : prev_[0] == '!' && prev_[1] == '<' ? 2
              : prev_[0] == '-' && prev_[1] == '!' && prev_[2] == '<' ? 3 : 0;
  int dashes = prev_[0] != '-' ? 0 : prev_[1] == '-' ? 2 : 1;
  return begun * 8 + dashes * 2 + (prev_[0] == '/' ? 1 : 0);
}

bool JsComments::same_course(const JsComments& o) const {
  if (state_ != o.state_ || substitutions_ != o.substitutions_) return false;
  if (state_ == kLine) return true;  // what follows begins at the line's end
  // Only whether the line holds more than two characters of code counts.
  return star_ == o.star_ && escape_ == o.escape_ && dollar_ == o.dollar_ && lookbehind() == o.lookbehind() &&
         std::min(line_code_, 3) == std::min(o.line_code_, 3);
}

}  // namespace quillmark::guard::reading
