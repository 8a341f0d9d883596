#pragma once
#include <cstddef>
#include <string_view>

#include "theme/guard/chars.hpp"
#include "theme/guard/liquid_reader.hpp"

namespace quillmark::guard::reading {

// Where the reading of a JSON text is: every string value before `at` has
// been read, and the inert run that began at `run` goes on.
struct JsonPlace {
  std::size_t at = 0;
  std::size_t run = 0;
};

// Every string value of a JSON text from `place` on read as a template, in
// order, each on its own from HTML's data state (a section listed later may
// render earlier); keys, comments and the rest of the text are inert. Stops before
// anything whose reading would look at `stop` or beyond, and returns true
// then; otherwise reads to the end.
bool read_json(std::string_view t, JsonPlace& place, Reader& reader, std::size_t stop = npos);

}  // namespace quillmark::guard::reading
