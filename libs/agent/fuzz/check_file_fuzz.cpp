// Fuzzes the validation of a written theme file: any text as a Liquid file and
// as a JSON file never crashes, and the problems always come back sorted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/tools/validate.hpp"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view path : {"sections/x.liquid", "templates/x.json"}) {
    auto problems = tools::validate::check_file(path, text);
    if (!std::is_sorted(problems.begin(), problems.end())) std::abort();
  }
  return 0;
}
