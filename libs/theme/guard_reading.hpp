#pragma once
// How the edit guard reads a theme text: where nothing of it takes effect on
// the storefront, read first as the store's Liquid renders it and then as a
// browser reads what comes out, and where Liquid stands in the HTML at a place
// that decides what takes effect after it, so the reading there is uncertain.
// Pure functions; each reading is one pass over the text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark::guard {

// Runs [start, end) of a text.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// How a file's text is read.
enum class TextKind {
  kTemplate,  // Liquid whose output is HTML (and any text the guard knows no better reading for)
  kScript,    // Liquid whose output is JavaScript (.js, .js.liquid)
  kJson,      // JSON whose string values are each a Liquid template giving HTML (.json)
};

// The kind of text at `path` (a normalised theme path).
TextKind text_kind(std::string_view path);

// What Liquid whose output is not known stands in, as the guard names it.
enum class Construct {
  kScriptTag,  // a script start tag, outside the quoted value of an attribute other than type and language
  kTagName,    // the name of a tag or of an end tag, or between "<" and it
  kComment,    // "<!--", "-->" or a dash of an HTML comment (or of the escaped text of a script)
  kAfterLt,    // the text of a script or raw-text element, right after "<"
  kBranches,   // a branch of a conditional or a loop's body that ends inside something other than where it began
};

// A run of the text whose reading Liquid makes uncertain.
struct Uncertain {
  std::size_t from = 0, to = 0;
  Construct what = Construct::kTagName;
  std::string_view element;  // kAfterLt: the element whose text it is ("script", "title", ...)
  bool operator==(const Uncertain&) const = default;
};

// Something a text leaves open at its end, so that a browser reads what
// follows it as part of it.
struct Unclosed {
  enum Kind {
    kComment,       // "<!--"
    kBogusComment,  // "<!", "<?" or "</" not followed by a letter
    kCdata,         // "<![CDATA["
    kScript,        // a script element
    kRawText,       // a raw-text element (noscript, textarea, title, style, ...)
    kPlaintext,     // a plaintext element: nothing closes it
    kTemplate,      // a template element
    kTag,           // a tag not yet ended by ">"
    kLessThan,      // a "<" or "</" that what follows may make a tag
  };
  Kind kind = kComment;
  std::string name;       // kRawText: the element; kTag: the tag's name, empty when not known
  bool end_tag = false;   // kTag: the tag is an end tag
  char quote = 0;         // kTag: the quote of the attribute value it ends in
  std::size_t at = 0;     // where it began
  std::size_t value = 0;  // JSON: where the contents of the string value it ends begin
  bool operator==(const Unclosed&) const = default;
};

struct Reading {
  // In order and apart: where nothing takes effect. Liquid comments (the
  // inline tag, comment blocks, "#" lines and comment blocks of a liquid tag),
  // raw bodies, doc and schema bodies, captures whose variable is never output
  // after them where that takes effect; HTML comments and other comment tokens,
  // script elements that are not JavaScript, the contents of raw-text elements
  // (noscript, textarea, title, style, xmp, iframe, noembed, noframes) and
  // all that follows plaintext; comments of JavaScript; in JSON everything
  // but the contents of string values.
  Spans inert;
  // In order of their starts: Liquid whose output is not known standing in a
  // script start tag (outside the quoted value of an attribute other than
  // type and language), between "<" and a tag name, or inside "<!--", "-->"
  // or the end tag of a script or raw-text element. A run reaches from the
  // start of the HTML construct to the end of the Liquid, or of the script
  // start tag. A conditional whose branches are plain text, and an output
  // known to give a word of its own (an asset's URL, the page type), is no
  // such Liquid where every text it can give reads alike.
  std::vector<Uncertain> uncertain;
  // In order and apart: text the browser shows as text (HTML's data state,
  // outside template elements), of characters the text holds; Liquid whose
  // output is not known (and what follows it up to the next "<"), a
  // capture's body and a javascript or stylesheet tag's body are none of it.
  Spans text;
  // In order and apart: Liquid whose output is not known standing where the
  // browser reads no markup: in a tag, or in a script's text.
  Spans outside_markup;
  // What a template leaves open at its end, the innermost first (a template
  // element last); in JSON, what each string value leaves open at its own
  // end, each value being read on its own from HTML's data state.
  std::vector<Unclosed> unclosed;
};

Reading read_text(std::string_view text, TextKind kind);

// The readings of two texts whose first `same` bytes are the same, each as
// read_text gives it.
std::pair<Reading, Reading> read_texts(std::string_view a, std::string_view b, TextKind kind, std::size_t same);

}  // namespace quillmark::guard
