// The store platform's real CLI runs Theme Check over the fixture theme that
// holds every library section; no error may be reported. The CLI comes from
// scripts/install-shopify-cli.sh, installed into the folder the build names in
// QM_TOOLS_DIR. A missing CLI fails the test: it never passes unchecked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "agent/section_library.hpp"
#include "agent/tools/stock_and_docs.hpp"
#include "base/ids.hpp"
#include "base/json.hpp"
#include "base/process.hpp"

namespace fs = std::filesystem;
namespace sl = quillmark::section_library;
namespace process = quillmark::process;
using quillmark::json::Json;

namespace {

const fs::path kTools = QM_TOOLS_DIR;
const fs::path kFixture = fs::path(QM_SOURCE_ROOT) / "tests/fixtures/themes/sections-all";

struct Offense {
  std::string path, check, severity, message;
  int row = 0;
};

struct Report {
  std::vector<Offense> offenses;
  std::string failure;  // empty when the CLI ran and its report was read
};

fs::path node_binary() { return kTools / "node/bin/node"; }
fs::path cli_script() { return kTools / "shopify-cli/node_modules/@shopify/cli/bin/run.js"; }

// Runs `theme check --output json` over `theme` and reads its report.
Report theme_check(const fs::path& theme) {
  Report report;
  std::error_code ec;
  if (!fs::is_regular_file(node_binary(), ec) || !fs::is_regular_file(cli_script(), ec)) {
    report.failure = "The store platform's CLI is not installed in " + kTools.string() +
                     ". Install it with: bash scripts/install-shopify-cli.sh " + kTools.string();
    return report;
  }
  // A home of its own, so the CLI's config and cache files stay in the build.
  const fs::path home = fs::path(QM_TEST_BINARY_DIR) / "theme-check-home";
  fs::create_directories(home, ec);

  process::Spec spec;
  spec.argv = {node_binary().string(), cli_script().string(), "theme", "check",
               "--path", theme.string(), "--output", "json"};
  spec.env = {{"PATH", (kTools / "node/bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
              {"HOME", home.string()},
              {"XDG_CONFIG_HOME", (home / ".config").string()},
              {"XDG_CACHE_HOME", (home / ".cache").string()},
              {"SHOPIFY_CLI_NO_ANALYTICS", "1"},
              {"NO_COLOR", "1"},
              {"CI", "1"}};
  spec.timeout = std::chrono::minutes(5);
  auto run = process::run(spec);
  if (!run) {
    report.failure = "The CLI could not start: " + run.error();
    return report;
  }
  const auto& out = *run;
  if (out.timed_out) {
    report.failure = "Theme Check did not finish within five minutes";
    return report;
  }
  const auto start = out.out.find('[');
  auto parsed = quillmark::json::parse_strict(start == std::string::npos ? "" : out.out.substr(start));
  if (!parsed || !parsed->is_array()) {
    report.failure = "Theme Check gave no JSON report (exit " + std::to_string(out.exit_code) +
                     "): " + out.out.substr(0, 2000) + out.err.substr(0, 2000);
    return report;
  }
  for (const auto& file : *parsed) {
    for (const auto& o : file.value("offenses", Json::array())) {
      report.offenses.push_back({file.value("path", ""), o.value("check", ""),
                                 o.value("severity", ""), o.value("message", ""),
                                 o.value("start_row", 0)});
    }
  }
  // The CLI exits 1 when it reports an error; anything else is a failure of its own.
  if (out.exit_code != 0 && out.exit_code != 1) {
    report.failure = "Theme Check exited " + std::to_string(out.exit_code) + ": " + out.err.substr(0, 2000);
  }
  return report;
}

std::vector<Offense> errors_of(const Report& report) {
  std::vector<Offense> errors;
  for (const auto& o : report.offenses) {
    if (o.severity == "error") errors.push_back(o);
  }
  return errors;
}

std::string describe(const std::vector<Offense>& offenses) {
  std::string text;
  for (const auto& o : offenses) {
    text += "\n  " + o.path + ":" + std::to_string(o.row + 1) + " " + o.check + ": " + o.message;
  }
  return text;
}

}  // namespace

TEST(ThemeCheck, SectionsFixtureHasNoErrors) {
  Report report = theme_check(kFixture);
  ASSERT_TRUE(report.failure.empty()) << report.failure;
  auto errors = errors_of(report);
  EXPECT_TRUE(errors.empty()) << "Theme Check reports errors:" << describe(errors);
}

// The same run sees a fault in a library section: the check above reads the
// sections for real.
TEST(ThemeCheck, SeesAFaultInALibrarySection) {
  const fs::path theme = fs::temp_directory_path() / ("qm-theme-check-" + quillmark::ids::random_id());
  fs::copy(kFixture, theme, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The fixture's sections may be links to the library's files: write real files.
  for (const auto& entry : sl::section_templates()) {
    const fs::path file = theme / sl::section_file(entry);
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << entry.liquid;
  }
  const auto* broken = sl::find_section_template("stats-row");
  ASSERT_NE(broken, nullptr);
  std::string text(broken->liquid);
  text.replace(text.find("{%- endstyle -%}"), 0, "{{ section.id | no_such_filter }}\n");
  std::ofstream(theme / sl::section_file(*broken), std::ios::binary | std::ios::trunc) << text;

  Report report = theme_check(theme);
  std::error_code ec;
  fs::remove_all(theme, ec);
  ASSERT_TRUE(report.failure.empty()) << report.failure;
  auto errors = errors_of(report);
  ASSERT_EQ(errors.size(), 1u) << describe(report.offenses);
  EXPECT_EQ(errors[0].check, "UnknownFilter");
  EXPECT_NE(errors[0].path.find("sections/qm-stats-row.liquid"), std::string::npos) << errors[0].path;
}

// The stock photo snippet, rendered by a section the way use_image tells the
// model to render it, passes Theme Check.
TEST(ThemeCheck, StockPhotoSnippetAndItsRenderLinePass) {
  const fs::path theme = fs::temp_directory_path() / ("qm-theme-check-" + quillmark::ids::random_id());
  fs::copy(kFixture, theme, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (const auto& entry : sl::section_templates()) {
    const fs::path file = theme / sl::section_file(entry);
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << entry.liquid;
  }
  fs::create_directories(theme / "snippets");
  std::ofstream(theme / "snippets/quillmark-stock-image.liquid", std::ios::binary)
      << quillmark::tools::use_image::kSnippet;

  quillmark::stock::StockPhoto photo{"42", "https://cdn.pixabay.com/photo/42.jpg", "A \"linen\" sofa %} {{ x }}",
                                     1200, 800, "Bo", "https://pixabay.com/users/bo/", "pixabay"};
  const std::string placed = quillmark::tools::use_image::place(photo, true);
  const auto from = placed.find("{% render");
  ASSERT_NE(from, std::string::npos) << placed;
  const std::string render = placed.substr(from, placed.find('\n', from) - from);
  const std::string value = quillmark::stock::stock_value(photo);
  std::ofstream(theme / "sections/qm-stock-photo.liquid", std::ios::binary)
      << "<div class=\"stock-photo\">\n  " << render << "\n</div>\n{% schema %}\n"
      << R"({"name": "Stock photo", "settings": [{"type": "image_picker", "id": "image", "label": "Image"},)"
      << R"( {"type": "text", "id": "stock_photo", "label": "Stock photo", "default": ")" << value << R"("}],)"
      << R"( "presets": [{"name": "Stock photo"}]})" << "\n{% endschema %}\n";

  Report report = theme_check(theme);
  std::error_code ec;
  fs::remove_all(theme, ec);
  ASSERT_TRUE(report.failure.empty()) << report.failure;
  std::vector<Offense> ours;
  for (const auto& o : report.offenses)
    if (o.path.find("quillmark-stock-image") != std::string::npos || o.path.find("qm-stock-photo") != std::string::npos)
      ours.push_back(o);
  EXPECT_TRUE(ours.empty()) << "Theme Check reports:" << describe(ours);
  EXPECT_TRUE(errors_of(report).empty()) << describe(errors_of(report));
}
