#include "theme/guard/js_comments.hpp"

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
}  // namespace quillmark::guard::reading
