// theme_check through the dispatcher with the real store CLI of the tools
// cache on the classic fixture theme: every snippet row is the file's row.
#include <fstream>

#include "base/env.hpp"
#include "commands/deploy/deploy.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;

namespace {

// Uses QM_TOOLS_CACHE when it is set and non-empty, otherwise build/.tools under the source root.
stdfs::path tools() {
  if (auto v = env::get("QM_TOOLS_CACHE"); v && !v->empty()) return *v;
  return stdfs::path(QM_SOURCE_ROOT) / "build" / ".tools";
}

// Returns rows without their newline; a file that can't be opened yields an empty list.
std::vector<std::string> lines_of(const stdfs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class RealThemeHealth : public CommandTest {};

TEST_F(RealThemeHealth, SnippetsMatchTheFiles) {
  // Without the CLI in the cache the test is skipped, so it runs only where the tools are present.
  if (!stdfs::exists(tools() / "bin" / "shopify")) GTEST_SKIP() << "no tools cache at " << tools();
  const stdfs::path folder = add_project("classic").path;
  stdfs::copy(stdfs::path(QM_SOURCE_ROOT) / "tests/fixtures/themes/classic", folder, stdfs::copy_options::recursive);
  auto settings = std::make_shared<commands::deploy::DeploySettings>();
  // The cache's bin and node bin come first, so the real CLI and its runtime are found ahead of
  // anything in /usr/bin.
  settings->search = (tools() / "bin").string() + ":" + (tools() / "node" / "bin").string() + ":/usr/bin:/bin";
  // A long limit gives the real check time to finish on a full theme.
  settings->check_limit = std::chrono::seconds(170);
  state->manage(settings);

  Answer a = call("theme_check", {{"projectId", "classic"}});
  ASSERT_TRUE(a.ok) << a.error;
  const auto& report = a.value;
  ASSERT_FALSE(report["offenses"].empty());
  std::size_t with_snippet = 0, errors = 0, warnings = 0, infos = 0;
  for (const auto& o : report["offenses"]) {
    const std::string path = o["path"];
    ASSERT_TRUE(stdfs::exists(folder / path)) << path;
    const std::string severity = o["severity"];
    (severity == "error" ? errors : severity == "warning" ? warnings : infos) += 1;
    const auto line = o["line"].get<std::size_t>(), end = o["endLine"].get<std::size_t>();
    EXPECT_GE(end, line) << path;
    const auto rows = lines_of(folder / path);
    for (const auto& e : o["snippet"]) {
      const auto row = e["line"].get<std::size_t>();
      ASSERT_GE(row, 1u);
      ASSERT_LE(row, rows.size()) << path;
      const std::string text = e["text"];
      // Snippet text may be cut short, so only a prefix of the 1-based file row is compared.
      EXPECT_EQ(text, rows[row - 1].substr(0, text.size())) << path << ":" << row;
      // The hit flag marks exactly the rows from line through endLine.
      EXPECT_EQ(e["hit"].get<bool>(), row >= line && row <= end) << path << ":" << row;
    }
    if (!o["snippet"].empty()) ++with_snippet;
  }
  EXPECT_GT(with_snippet, 0u);
  // Known errors are counted apart from errors; together they equal the offenses of error
  // severity.
  EXPECT_EQ(report["errors"].get<std::size_t>() + report["knownErrors"].get<std::size_t>(), errors);
  EXPECT_EQ(report["warnings"].get<std::size_t>(), warnings);
  EXPECT_EQ(report["suggestions"].get<std::size_t>(), infos);
  EXPECT_GT(report["filesChecked"].get<std::size_t>(), 0u);
}

}  // namespace
