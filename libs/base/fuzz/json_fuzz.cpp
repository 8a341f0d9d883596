// The strict JSON reader on arbitrary bytes: it never crashes, and whatever it
// accepts comes back unchanged through the compact writer, in both key orders.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "base/json.hpp"

namespace {

template <class J, class Parse>
void round_trip(std::string_view text, Parse parse) {
  auto first = parse(text);
  if (!first.ok()) return;
  std::string written = quillmark::json::compact(*first);
  auto second = parse(written);
  if (!second.ok() || *second != *first || quillmark::json::compact(*second) != written) {
    std::fprintf(stderr, "[fuzz] accepted value does not round-trip: %s\n", written.c_str());
    std::abort();
  }
  // The pretty form reads back as the same value too.
  auto third = parse(quillmark::json::pretty(*first));
  if (!third.ok() || *third != *first) {
    std::fprintf(stderr, "[fuzz] pretty form does not read back: %s\n", written.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<quillmark::json::Json>(text, [](std::string_view t) { return quillmark::json::parse_strict(t); });
  round_trip<quillmark::json::OrderedJson>(
      text, [](std::string_view t) { return quillmark::json::parse_strict_ordered(t); });
  return 0;
}
