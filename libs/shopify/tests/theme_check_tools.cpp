// Theme Check through the real CLI of the tools cache on the fixture themes:
// the offenses name files of the theme with rows and excerpts that match
// them, and a second call on an unchanged theme never reaches the CLI.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/env.hpp"
#include "shopify/theme_check.hpp"
#include "support/temp_dir.hpp"

namespace quillmark::theme_check {
namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

// Uses QM_TOOLS_CACHE when it is set and non-empty, else build/.tools under the source root.
stdfs::path tools() {
  if (auto v = env::get("QM_TOOLS_CACHE"); v && !v->empty()) return *v;
  return stdfs::path(QM_SOURCE_ROOT) / "build" / ".tools";
}

// Reads the file's lines without their newlines; a file that can't be opened gives an empty list.
std::vector<std::string> lines_of(const stdfs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(RealThemeCheck, OffensesMatchTheFilesAndASecondCallIsCached) {
  if (!stdfs::exists(tools() / "bin" / "shopify")) GTEST_SKIP() << "no tools cache at " << tools();
  for (const char* fixture : {"classic", "theme-blocks"}) {
    TempDir t;
    const stdfs::path theme = t.path() / "theme";
    stdfs::copy(stdfs::path(QM_SOURCE_ROOT) / "tests" / "fixtures" / "themes" / fixture, theme,
                 stdfs::copy_options::recursive);
    // A counting wrapper before the real CLI.
    const stdfs::path bin = t.path() / "bin";
    stdfs::create_directories(bin);
    // The wrapper appends one line to the count file per call before handing its arguments to the
    // real CLI, so the count file's length is the number of CLI runs.
    std::ofstream(bin / "shopify") << "#!/bin/sh\necho run >> '" << (t.path() / "count").string() << "'\nexec '"
                                   << (tools() / "bin" / "shopify").string() << "' \"$@\"\n";
    ::chmod((bin / "shopify").c_str(), 0755);
    Cache cache;
    RunOptions options;
    // The tools' node folder is on the search path so the real CLI can find node.
    options.search = bin.string() + ":" + (tools() / "node" / "bin").string() + ":/usr/bin:/bin";
    options.cache = &cache;
    options.limit = std::chrono::seconds(170);

    auto report = run(theme, nullptr, options);
    ASSERT_TRUE(report.ok()) << fixture << ": " << report.error();
    std::size_t with_excerpt = 0;
    for (const auto& o : report->offenses) {
      ASSERT_TRUE(stdfs::exists(theme / o.path)) << fixture << ": " << o.path;
      // SettingValue offenses carry a line found by name search and no excerpt, so only Theme
      // Check's own offenses are compared with the file.
      if (o.check == "SettingValue") continue;
      const auto lines = lines_of(theme / o.path);
      EXPECT_GE(o.end_line, o.line);
      if (lines.empty()) continue;
      // An offense may point one line past the file's last line.
      EXPECT_LE(o.line, lines.size() + 1) << o.path;
      for (const auto& e : o.snippet) {
        ASSERT_LE(e.line, lines.size()) << o.path;
        // Excerpt text may be shorter than the file line, so only a prefix is compared.
        EXPECT_EQ(e.text, lines[e.line - 1].substr(0, e.text.size())) << o.path << ":" << e.line;
        EXPECT_EQ(e.hit, e.line >= o.line && e.line <= o.end_line);
      }
      if (!o.snippet.empty()) ++with_excerpt;
    }
    EXPECT_GT(with_excerpt, 0u) << fixture;
    EXPECT_GT(report->files_checked, 0u);

    auto again = run(theme, nullptr, options);
    ASSERT_TRUE(again.ok());
    // Still one line: the second run was served from the cache.
    EXPECT_EQ(lines_of(t.path() / "count").size(), 1u) << fixture;
    EXPECT_EQ(again->offenses.size(), report->offenses.size());
  }
}

}  // namespace
}  // namespace quillmark::theme_check
