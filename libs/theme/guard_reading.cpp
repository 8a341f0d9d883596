/*
 * Chooses how a theme file is read from its path, reads one text into a Reading, and reads two
 * texts that share a start. For a JSON pair, the common start is read once and the Reader and JSON
 * place are then copied, so each copy goes on into its own text. The copy must be taken before
 * either reader continues.
 */
#include "theme/guard_reading.hpp"

#include "theme/guard/json_strings.hpp"
#include "theme/guard/liquid_reader.hpp"

namespace quillmark::guard {

using reading::JsonPlace;
using reading::Reader;
using reading::read_json;
using reading::Source;

TextKind text_kind(std::string_view path) {
  if (path.ends_with(".json")) return TextKind::kJson;
  if (path.ends_with(".js") || path.ends_with(".js.liquid")) return TextKind::kScript;
  return TextKind::kTemplate;
}

Reading read_text(std::string_view text, TextKind kind) {
  Reader reader(kind == TextKind::kScript);
  reader.set_file(text);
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
  // The common start reads the same in both: it is read once, unless its
  // reading depended on what only one of the texts gives a value.
  Reader ra(false);
  ra.set_file(a);
  JsonPlace place;
  read_json(a, place, ra, same);
  // A shared reading that asked about page objects holds only if both texts answer alike.
  if (ra.asked() && reading::assigns_page_objects(a) != reading::assigns_page_objects(b))
    return {read_text(a, kind), read_text(b, kind)};
  Reader rb = ra;
  // set_file drops the copied answer, so later reading asks again of b.
  rb.set_file(b);
  JsonPlace place_b = place;
  // Each reader goes on with its own place, copied at the same point.
  read_json(a, place, ra);
  read_json(b, place_b, rb);
  ra.finish(a.size());
  rb.finish(b.size());
  return {ra.take(), rb.take()};
}

}  // namespace quillmark::guard
