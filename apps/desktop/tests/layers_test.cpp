// The folders of src/ depend one way (src/README.md): a file includes headers
// of its own folder and of folders below it only, and every command body is
// registered under commands/<area>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bottom first: each folder may include itself and the folders before it.
const std::vector<std::string> kLayers = {
    "dispatch", "context", "ports", "secrets", "projects", "pty", "preview", "updater", "commands", "app", "shell",
};

fs::path src_root() { return fs::path(QM_SOURCE_ROOT) / "apps/desktop/src"; }

std::vector<fs::path> sources() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(src_root())) {
    if (!e.is_regular_file()) continue;
    auto ext = e.path().extension().string();
    if (ext == ".cpp" || ext == ".hpp" || ext == ".h") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string top_folder(const fs::path& file) { return fs::relative(file, src_root()).begin()->string(); }

std::ptrdiff_t rank(const std::string& folder) {
  auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : it - kLayers.begin();
}

TEST(Layers, EveryFolderHasItsPlaceInTheOrder) {
  for (const auto& e : fs::directory_iterator(src_root())) {
    if (!e.is_directory()) continue;
    EXPECT_GE(rank(e.path().filename().string()), 0)
        << e.path().filename() << " is a folder of src/ with no place in the order of src/README.md";
  }
}

TEST(Layers, AFolderIncludesOnlyItselfAndTheFoldersBelowIt) {
  static const std::regex include(R"re(#\s*include\s*"([a-z_]+)/)re");
  std::vector<std::string> upward;
  for (const auto& file : sources()) {
    const std::string own = top_folder(file);
    const auto own_rank = rank(own);
    const std::string text = read(file);
    for (std::sregex_iterator m(text.begin(), text.end(), include), end; m != end; ++m) {
      const std::string target = (*m)[1];
      const auto target_rank = rank(target);
      if (target_rank < 0) continue;  // a library's folder (base/, agent/, ...)
      if (target_rank > own_rank)
        upward.push_back(fs::relative(file, src_root()).string() + " includes " + target + "/");
    }
  }
  EXPECT_EQ(upward, std::vector<std::string>{});
}

TEST(Layers, CommandBodiesLiveUnderCommandsArea) {
  std::vector<std::string> elsewhere;
  for (const auto& file : sources()) {
    const auto rel = fs::relative(file, src_root());
    if (rel == fs::path("dispatch/dispatcher.hpp")) continue;  // where the macro is defined
    if (read(file).find("QM_COMMAND_MODULE(") == std::string::npos) continue;
    const bool in_area = std::distance(rel.begin(), rel.end()) == 3 && *rel.begin() == "commands";
    if (!in_area) elsewhere.push_back(rel.string());
  }
  EXPECT_EQ(elsewhere, std::vector<std::string>{});
}

}  // namespace
