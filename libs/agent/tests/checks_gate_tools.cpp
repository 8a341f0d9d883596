// The Theme Check gate through the store platform's real CLI (from
// scripts/install-shopify-cli.sh, in the folder the build names in
// QM_TOOLS_DIR) on a copy of the classic theme in a real repository. A missing
// CLI fails the test: it never passes unchecked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/checks/gate.hpp"
#include "support/theme_repo.hpp"

namespace quillmark::checks {
namespace {

namespace stdfs = std::filesystem;

TEST(RealGate, AnUnclosedTagCountsOnlyInAChangedFile) {
  const stdfs::path tools = QM_TOOLS_DIR;
  ASSERT_TRUE(stdfs::exists(tools / "bin" / "shopify"))
      << "The store platform's CLI is not installed in " << tools.string()
      << ". Install it with: bash scripts/install-shopify-cli.sh " << tools.string();
  agent_testing::ThemeRepo repo;
  // The same fault in a section the request changed and in one it did not.
  for (const char* path : {"sections/rich-text.liquid", "sections/footer.liquid"})
    agent_testing::put(repo.dir / path, "{% if product %}\n" + agent_testing::slurp(repo.dir / path));
  theme_check::Cache cache;
  theme_check::RunOptions options;
  options.search = (tools / "bin").string() + ":" + (tools / "node" / "bin").string() + ":/usr/bin:/bin";
  options.cache = &cache;
  options.limit = std::chrono::seconds(170);

  const auto lines = theme_check_gate(repo.dir, {"sections/rich-text.liquid", "templates/index.json"}, nullptr, options);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->starts_with("sections/rich-text.liquid:1 LiquidHTMLSyntaxError: ")) << *lines;
  EXPECT_NE(lines->find("'if'"), std::string::npos) << *lines;
  EXPECT_EQ(lines->find("footer"), std::string::npos) << *lines;

  // Theme Check did report the unchanged file (answered from the cache now).
  auto report = theme_check::run(repo.dir, nullptr, options);
  ASSERT_TRUE(report.ok()) << report.error();
  bool footer = false;
  for (const auto& o : report->offenses) footer = footer || o.path == "sections/footer.liquid";
  EXPECT_TRUE(footer);
}

}  // namespace
}  // namespace quillmark::checks
