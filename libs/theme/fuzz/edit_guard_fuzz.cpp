// Fuzzing the edit guard's reading of theme text and its comparison of two
// texts.
//
// Input layout: byte 0 picks the kind of file (template, script, JSON); the
// rest is the old text, a NUL byte, then the new text (without a NUL, the new
// text is the old one with its last byte dropped). Besides crashes and
// sanitizer findings, the target checks what the reading promises: inert runs
// in order, apart and inside the text, uncertain runs in order of their starts
// and inside the text, runs of text and of Liquid outside markup in order and
// inside the text, what is left open begun inside the text, the same reading
// for the same text, and two texts read together (their common start once) as
// each is read alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "theme/edit_guard.hpp"
#include "theme/guard_reading.hpp"

using namespace quillmark;
using guard::Spans;

namespace {

void check(std::string_view text, guard::TextKind kind) {
  const guard::Reading r = guard::read_text(text, kind);
  std::size_t last = 0;
  for (const auto& [from, to] : r.inert) {
    if (from >= to || to > text.size() || (last > 0 && from <= last)) std::abort();
    last = to;
  }
  std::size_t start = 0;
  for (const guard::Uncertain& u : r.uncertain) {
    if (u.from > u.to || u.to > text.size() || u.from < start) std::abort();
    start = u.from;
  }
  for (const Spans* runs : {&r.text, &r.outside_markup}) {
    last = 0;
    for (const auto& [from, to] : *runs) {
      if (from >= to || to > text.size() || (last > 0 && from < last)) std::abort();
      last = to;
    }
  }
  for (const auto& u : r.unclosed)
    if (u.at >= text.size() || u.value > text.size()) std::abort();
  const guard::Reading again = guard::read_text(text, kind);
  if (again.inert != r.inert || again.uncertain != r.uncertain || again.unclosed != r.unclosed || again.text != r.text ||
      again.outside_markup != r.outside_markup)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr const char* kPaths[] = {"layout/theme.liquid", "assets/app.js", "templates/index.json"};
  const std::size_t pick = data[0] % 3;
  const guard::TextKind kind = guard::text_kind(kPaths[pick]);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view old_text = rest.substr(0, nul);
  const std::string_view new_text =
      nul == std::string_view::npos ? rest.substr(0, rest.empty() ? 0 : rest.size() - 1) : rest.substr(nul + 1);
  check(old_text, kind);
  check(new_text, kind);
  std::size_t same = 0;
  while (same < old_text.size() && same < new_text.size() && old_text[same] == new_text[same]) ++same;
  const auto [a, b] = guard::read_texts(old_text, new_text, kind, same);
  const guard::Reading alone_a = guard::read_text(old_text, kind), alone_b = guard::read_text(new_text, kind);
  if (a.inert != alone_a.inert || a.uncertain != alone_a.uncertain || b.inert != alone_b.inert ||
      b.uncertain != alone_b.uncertain || a.unclosed != alone_a.unclosed || b.unclosed != alone_b.unclosed ||
      a.text != alone_a.text || b.text != alone_b.text || a.outside_markup != alone_a.outside_markup ||
      b.outside_markup != alone_b.outside_markup)
    std::abort();
  guard::check_edit(kPaths[pick], old_text, new_text);
  // A snippet is held to what it leaves open at its end; the layout is not.
  if (pick == 0) guard::check_edit("snippets/x.liquid", old_text, new_text);
  return 0;
}
