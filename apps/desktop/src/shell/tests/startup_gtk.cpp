// What the program maps before main. The libraries it opens on first use (git,
// HTTP transfers, archives) and everything they need in turn stay out of the
// list the dynamic loader maps and relocates on every start.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace {

using namespace quillmark;

// What readelf prints for `file` with `option`.
std::string readelf(const char* option, const std::string& file) {
  process::Spec spec;
  spec.argv = {"readelf", option, "--wide", file};
  spec.env = process::current_env();
  auto ran = process::run(spec);
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
  if (!ran.ok()) return {};
  EXPECT_TRUE(ran->success()) << ran->err;
  return ran->out;
}

// The DT_NEEDED entries of an ELF file.
std::vector<std::string> needed_libraries(const std::string& file) {
  std::vector<std::string> out;
  std::istringstream lines(readelf("--dynamic", file));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    auto open = line.find('['), close = line.rfind(']');
    if (open != std::string::npos && close > open) out.push_back(line.substr(open + 1, close - open - 1));
  }
  return out;
}

TEST(ProgramStart, LibrariesOpenedOnFirstUseAreNotLinked) {
  const auto needed = needed_libraries(QM_QUILLMARK_BIN);
  // The toolkit is linked: an empty list would mean readelf was not read.
  ASSERT_NE(std::find_if(needed.begin(), needed.end(),
                         [](const std::string& n) { return n.rfind("libwebkit2gtk", 0) == 0; }),
            needed.end());
  for (const auto& name : needed) {
    for (const char* lazy : {"libgit2.", "libcurl.", "libarchive.", "libcrypto.", "libssl."}) {
      EXPECT_NE(name.rfind(lazy, 0), 0u) << name << " is linked: the loader maps it before main on every start";
    }
  }
}

// The program's own functions stay out of its dynamic symbol table, which the
// loader searches first for every symbol of every library.
TEST(ProgramStart, TheProgramExportsNoneOfItsOwnSymbols) {
  const std::string symbols = readelf("--dyn-syms", QM_QUILLMARK_BIN);
  ASSERT_NE(symbols.find("webkit_web_view_load_uri"), std::string::npos) << "readelf printed no dynamic symbols";
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" UND ") != std::string::npos) continue;  // what the program takes from its libraries
    EXPECT_EQ(line.find("quillmark"), std::string::npos) << line;
  }
}

}  // namespace
