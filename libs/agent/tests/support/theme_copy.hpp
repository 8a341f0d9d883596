#pragma once
// A writable copy of one of the shared fixture themes, removed after the test.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::agent_testing {

struct ThemeCopy {
  theme::testing::TempTheme scratch;
  std::filesystem::path root = scratch.root();
  explicit ThemeCopy(std::string_view fixture) {
    std::filesystem::remove(root);
    std::filesystem::copy(theme::testing::fixture_theme(fixture), root, std::filesystem::copy_options::recursive);
  }
  void write(std::string_view relative, std::string_view content) const { scratch.write(relative, content); }
  std::string read(std::string_view relative) const { return theme::testing::slurp(root / relative); }
  // Every regular file's bytes, by path below the root.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = theme::testing::slurp(e.path());
    return out;
  }
};

}  // namespace quillmark::agent_testing
