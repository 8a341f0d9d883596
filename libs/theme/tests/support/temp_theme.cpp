/*
 * Provides the test helpers behind temp_theme.hpp. TempTheme creates a fresh folder under the
 * system temporary directory and deletes it, with everything inside, when it is destroyed. write
 * and mkdir create paths below that root; the free functions find fixture themes, read whole files
 * in binary and replace one occurrence of a text.
 */
#include "theme/tests/support/temp_theme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>

namespace quillmark::theme::testing {

TempTheme::TempTheme() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-theme-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the pattern buffer must be writable, and afterwards
  // it holds the created folder's name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTheme::~TempTheme() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempTheme::write(std::string_view relative, std::string_view content) const {
  auto path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

void TempTheme::mkdir(std::string_view relative) const { std::filesystem::create_directories(root_ / relative); }

std::filesystem::path fixture_theme(std::string_view name) {
  return std::filesystem::path(QM_SOURCE_ROOT) / "tests" / "fixtures" / "themes" / name;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string with_replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

}  // namespace quillmark::theme::testing
