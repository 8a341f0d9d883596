#pragma once
// Helpers of the theme tests: a theme folder made for one test and removed
// after it, the shared fixture themes, and text edits.
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmark::theme::testing {

class TempTheme {
 public:
  TempTheme();
  ~TempTheme();
  TempTheme(const TempTheme&) = delete;
  TempTheme& operator=(const TempTheme&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Writes `content` to root/relative, creating folders.
  void write(std::string_view relative, std::string_view content) const;
  void mkdir(std::string_view relative) const;

 private:
  std::filesystem::path root_;
};

// A file of the shared fixture themes (tests/fixtures/themes/<name>).
std::filesystem::path fixture_theme(std::string_view name);
// The whole text of a file (empty when missing).
std::string slurp(const std::filesystem::path& path);
// `text` with the first occurrence of `from` replaced by `to` (a test failure
// when there is none): what a format-preserving edit of one value must produce.
std::string with_replaced(std::string text, std::string_view from, std::string_view to);

}  // namespace quillmark::theme::testing
