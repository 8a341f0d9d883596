// The theme_check tool through the store platform's real CLI (from
// scripts/install-shopify-cli.sh, in the folder the build names in
// QM_TOOLS_DIR) on a copy of the classic theme. A missing CLI fails the test:
// it never passes unchecked.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/tools/dispatch.hpp"
#include "support/theme_copy.hpp"

namespace quillmark::tools {
namespace {

namespace stdfs = std::filesystem;

std::string header(const theme_check::ThemeCheckReport& r) {
  return fmt::format("Theme Check: {} errors, {} warnings, {} suggestions.\n", r.errors, r.warnings, r.suggestions);
}

TEST(RealThemeCheckTool, CountsAreTheReportsWithoutKnownProblems) {
  const stdfs::path tools = QM_TOOLS_DIR;
  ASSERT_TRUE(stdfs::exists(tools / "bin" / "shopify"))
      << "The store platform's CLI is not installed in " << tools.string()
      << ". Install it with: bash scripts/install-shopify-cli.sh " << tools.string();
  agent_testing::ThemeCopy copy("classic");
  theme_check::Cache cache;
  theme_check::RunOptions options;
  options.search = (tools / "bin").string() + ":" + (tools / "node" / "bin").string() + ":/usr/bin:/bin";
  options.cache = &cache;
  options.limit = std::chrono::seconds(170);

  CancelToken cancel;
  const ToolOutput first = execute(copy.root, "theme_check", nlohmann::json::object(), cancel, options);
  auto report = theme_check::run(copy.root, nullptr, options);  // from the cache now
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_GT(report->errors, 0u) << first.text;
  EXPECT_TRUE(first.text.starts_with(header(*report))) << first.text;
  EXPECT_FALSE(first.ok);

  // Every error recorded as a known problem: none counted, all still listed.
  nlohmann::json known = nlohmann::json::array();
  for (const auto& o : report->offenses)
    if (o.severity == theme::problems::Severity::error)
      known.push_back({{"path", o.path}, {"check", o.check}, {"message", o.message}});
  copy.write(".quillmark/known-problems.json", known.dump());
  const ToolOutput second = execute(copy.root, "theme_check", nlohmann::json::object(), cancel, options);
  auto again = theme_check::run(copy.root, nullptr, options);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->errors, 0u);
  EXPECT_EQ(again->known_errors, report->errors);
  EXPECT_TRUE(second.text.starts_with(header(*again))) << second.text;
  EXPECT_TRUE(second.ok);
  const auto& o = report->offenses.front();
  EXPECT_NE(second.text.find(fmt::format("{}:{} {}: ", o.path, o.line, o.check)), std::string::npos) << second.text;
}

}  // namespace
}  // namespace quillmark::tools
