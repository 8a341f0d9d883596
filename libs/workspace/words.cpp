/*
 * Each function reads the UTF-8 input into an ICU UnicodeString, walks it one code point at a time
 * (moveIndex32 keeps surrogate pairs whole) and turns the result back into UTF-8.
 */
#include "workspace/words.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.hpp"

namespace quillmark::words {
namespace {

icu::UnicodeString to_unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string collapse_white_space(std::string_view s) {
  icu::UnicodeString in = to_unicode(s), out;
  bool pending_space = false;
  for (int32_t i = 0; i < in.length(); i = in.moveIndex32(i, 1)) {
    UChar32 c = in.char32At(i);
    if (is_white_space(static_cast<char32_t>(c))) {
      // A space is owed only when text has already been written, and it is written only before the
      // next non-space, so leading and trailing runs vanish: "  a \t b " gives "a b".
      pending_space = !out.isEmpty();
      continue;
    }
    if (pending_space) out.append(static_cast<UChar>(' '));
    pending_space = false;
    out.append(c);
  }
  return to_utf8(out);
}

std::string letters_and_digits(std::string_view s) {
  icu::UnicodeString in = to_unicode(s), out;
  for (int32_t i = 0; i < in.length(); i = in.moveIndex32(i, 1)) {
    UChar32 c = in.char32At(i);
    if (text::is_letter_or_digit(static_cast<char32_t>(c))) out.append(c);
  }
  return to_utf8(out);
}

std::string upper_first(std::string_view s) {
  icu::UnicodeString in = to_unicode(s);
  if (in.isEmpty()) return {};
  // end is just past the first code point, one or two UTF-16 units; the root locale keeps
  // upper-casing free of language rules.
  int32_t end = in.moveIndex32(0, 1);
  icu::UnicodeString first(in, 0, end), rest(in, end);
  first.toUpper(icu::Locale::getRoot());
  return to_utf8(first.append(rest));
}

}  // namespace quillmark::words
