#pragma once
// Editing theme JSON in place. Each edit finds the bytes of the one member it
// changes and rewrites only those, so comments, member order, spacing and line
// breaks everywhere else stay exactly as they were. New text is indented to
// match its surroundings. A failed edit gives a short sentence for the model
// and no text.
//
// The scanner here is deliberately small: it steps over comments between
// tokens and only needs the objects on the edited path to be well formed, not
// the whole file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillmark::json {

// One member of an object: its decoded key and the byte range of its value.
struct MemberSpan {
  std::string key;
  std::size_t value_start = 0;
  std::size_t value_end = 0;  // just past the value's last byte
};

// The members of one object in file order and the offset of its closing `}`.
struct ObjectSpan {
  std::vector<MemberSpan> members;
  std::size_t close = 0;
};

// The outcome of set_value and set_values: the new text and whether it
// differs from the old.
struct SetOutcome {
  std::string text;
  bool changed = false;
  // set_values: how many of the key paths given have a new text (a path given
  // twice counts once), and the size of the new text. A text that would be
  // longer than the limit it was given is not made: `text` is then empty.
  std::size_t changed_keys = 0;
  std::uint64_t size = 0;
};

// ---- Edits ------------------------------------------------------------------

// Every edit changes the member that a reader of the file sees: where an
// object names a member twice, the last one (the reader keeps the later
// value).

// Sets the plain value (null, boolean, number or string) at `key_path`, keys
// from the top-level object down. Missing keys are created, as groups where
// needed, as the first member of the deepest existing object. With
// `keep_existing` a key that is already there keeps its value.
Result<SetOutcome> set_value(std::string_view text, std::span<const std::string> key_path,
                             const Json& value, bool keep_existing);

// One edit of set_values: a key path and the plain value to set there.
struct KeyValue {
  std::vector<std::string> key_path;
  Json value;
};

// set_value for many keys in one pass over the text: the result reads as the
// edits made one after another (a path given twice: the last value, or with
// `keep_existing` the first), but each object on the way is scanned once, so
// the time grows with the text and the number of keys, not their product.
// Keys created in one object come first in it, in the order given. The size
// of the result is added up from its pieces before it is made: past
// `max_bytes` the outcome carries that size and no text.
Result<SetOutcome> set_values(std::string_view text, std::span<const KeyValue> edits, bool keep_existing,
                              std::uint64_t max_bytes = UINT64_MAX);

// The same with one value at every key path (a setting on many instances),
// its text made once.
Result<SetOutcome> set_values(std::string_view text, std::span<const std::vector<std::string>> key_paths,
                              const Json& value, bool keep_existing, std::uint64_t max_bytes = UINT64_MAX);

// Adds `id` with `section_value` as the last member of the top-level
// "sections" object.
Result<std::string> insert_section(std::string_view text, std::string_view id,
                                   const Json& section_value);

// Replaces the value of the top-level "order" member by `order_value`.
Result<std::string> replace_order(std::string_view text, const Json& order_value);

// ---- Scanner steps (shared by the edits, exposed for tests and tools) --------

// The offset of the first byte at or after `offset` that is neither ASCII
// white space nor part of a `//` or `/* */` comment (the text's length when
// there is none).
std::size_t skip_space(std::string_view text, std::size_t offset);

// The end of the value that starts at `offset`. Brackets are counted, not
// matched by kind.
Result<std::size_t> skip_value(std::string_view text, std::size_t offset);

// The members of the object whose `{` is at `open`. Missing commas between
// members and a comma after the last one are accepted.
Result<ObjectSpan> object_members(std::string_view text, std::size_t open);

// The top-level member named `key` that a reader of the file sees (the last
// one when the name is given twice), after checking that the whole top-level
// object closes; none when the object has no such member.
Result<std::optional<MemberSpan>> top_member(std::string_view text, std::string_view key);

// The run of spaces and tabs that starts the line holding `offset`.
std::string_view line_indent(std::string_view text, std::size_t offset);

// What one nesting level adds in this file: the indentation of the top-level
// object's first member, or two spaces when that is empty or unknown.
std::string file_indent(std::string_view text);

// `value` written pretty with `unit` per level (object members in key order);
// every line after the first is shifted by `base_indent`.
std::string pretty_at_indent(const Json& value, std::string_view base_indent,
                             std::string_view unit);

// `"k1": {\n<indent+unit>"k2": ... value_text\n<indent>}` for a non-empty key
// list: the groups that hold a value created below an existing object.
std::string nested_groups_text(std::span<const std::string> keys, std::string_view value_text,
                               std::string_view indent, std::string_view unit);

}  // namespace quillmark::json
