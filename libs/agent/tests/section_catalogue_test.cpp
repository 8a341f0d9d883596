// The catalogue listing for a project folder, and the product-page kind it
// relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "agent/product_template_hint.hpp"
#include "agent/section_library.hpp"
#include "base/ids.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;
namespace sl = quillmark::section_library;
namespace json = quillmark::json;
using quillmark::prompt::ProductTemplate;
using quillmark::prompt::product_template_hint;

namespace {

// Fixture themes are read from the source tree through QM_SOURCE_ROOT, so the tests do not depend
// on the working directory they run from.
const fs::path kFixtures = fs::path(QM_SOURCE_ROOT) / "tests/fixtures/themes";

// A fresh folder under the system temp directory that is deleted with everything in it when the
// object goes out of scope.
class TempDir {
 public:
  // The random id in the name keeps separate TempDir objects, including those made in one test,
  // from sharing a folder.
  TempDir() : path_(fs::temp_directory_path() / ("qm-sections-" + quillmark::ids::random_id())) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload of remove_all reports failure through ec instead of throwing, so a
    // failed cleanup cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Creates any missing parent folders of the relative path first, then writes a single byte, so
  // the file exists and is not empty.
  void touch(const std::string& relative) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << "x";
  }

 private:
  fs::path path_;
};

// Gathers one boolean field from every item in list order, so a whole column can be compared
// against an expected vector in one assertion; each item must hold a boolean under key for
// get<bool> to succeed.
std::vector<bool> column(const json::OrderedJson& list, const char* key) {
  std::vector<bool> values;
  for (const auto& item : list) values.push_back(item[key].get<bool>());
  return values;
}

}  // namespace

// The listing always has sixteen items whatever the folder holds, and only a classic theme makes
// them usable; an empty folder and a folder that does not exist both give sixteen unusable,
// uninstalled items rather than an error.
TEST(SectionCatalogue, UsableOnlyForClassicThemes) {
  TempDir empty;
  struct Case {
    fs::path folder;
    bool usable;
  } cases[] = {
      {kFixtures / "classic", true},
      {kFixtures / "theme-blocks", false},
      {empty.path(), false},
      {empty.path() / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    auto list = sl::section_templates_list(c.folder);
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(column(list, "usable"), std::vector<bool>(16, c.usable));
    // None of these folders has a sections/qm-*.liquid file, so no item is installed.
    EXPECT_EQ(column(list, "installed"), std::vector<bool>(16, false));
  }
}

// Each item's keys must appear in one fixed order, which OrderedJson keeps as inserted, and item i
// must describe entry i of section_templates().
TEST(SectionCatalogue, ItemsCarryTheirFieldsInOrder) {
  auto list = sl::section_templates_list(kFixtures / "classic");
  ASSERT_EQ(list.size(), 16u);
  auto table = sl::section_templates();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& item = list[i];
    std::vector<std::string> keys;
    for (const auto& [key, value] : item.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "category", "tags",
                                              "keywords", "installed", "usable"}));
    EXPECT_EQ(item["id"], table[i].id);
    EXPECT_EQ(item["keywords"].size(), table[i].keywords.size());
  }
  // One item whole, as the interface receives it.
  EXPECT_EQ(json::compact(list[8]),
            R"({"id":"steps","title":"How it works","description":"Numbered steps, side by side, )"
            R"(from order to enjoy.","category":"Story","tags":["photos","text"],"keywords":["how )"
            R"(it works","steps section","process steps","step by step section","three steps",)"
            R"("3 steps"],"installed":false,"usable":true})");
  // Index 14 is shop-the-look, whose table keyword "=shop the look" also loses its '=' in the
  // listing.
  EXPECT_EQ(list[14]["keywords"][0], "shop the look");
  // The quotes inside the description survive as ordinary characters in the string value.
  EXPECT_EQ(list[2]["description"], "An \"As seen in\" row of press or brand logos.");
  // Tags are compared as a parsed array, so both their order and their values must match.
  EXPECT_EQ(list[14]["tags"], json::OrderedJson::parse(R"(["photos","products","interactive"])"));
}

// An item counts as installed when anything at all sits at sections/qm-<id>.liquid;
// main-product.liquid makes the folder a classic theme, which is why every item stays usable.
TEST(SectionCatalogue, InstalledWhenAnythingIsAtTheSectionPath) {
  TempDir theme;
  theme.touch("sections/main-product.liquid");
  theme.touch("sections/qm-testimonials.liquid");
  fs::create_directories(theme.path() / "sections/qm-steps.liquid");  // a folder counts
  // std::filesystem::exists follows links and would report this dangling link as absent, so the
  // listing has to look at the link itself.
  fs::create_symlink("nowhere.liquid", theme.path() / "sections/qm-timeline.liquid");  // so does a dangling link
  // Only the exact qm-<id>.liquid name counts: a name without the qm- prefix, or with a suffix
  // after .liquid, does not mark anything installed.
  theme.touch("sections/testimonials.liquid");           // not the library's name
  theme.touch("sections/qm-logo-list.liquid.bak");        // nor this
  auto list = sl::section_templates_list(theme.path());
  std::vector<std::string> installed;
  for (const auto& item : list) {
    if (item["installed"].get<bool>()) installed.push_back(item["id"]);
  }
  // The expected order is the table's order (testimonials, steps, timeline, at indexes 0, 8 and
  // 10), not the order the files were created in.
  EXPECT_EQ(installed, (std::vector<std::string>{"testimonials", "steps", "timeline"}));
  EXPECT_EQ(column(list, "usable"), std::vector<bool>(16, true));
}

// From the cases: sections/main-product.liquid alone means Classic; ThemeBlocks needs
// sections/product-information.liquid plus at least one .liquid file in blocks/, and it wins over
// Classic when both product sections exist; any other layout, including main-product under
// snippets/ or no folder at all, is Neither.
TEST(ProductTemplateHint, TellsTheProductPageKind) {
  struct Case {
    std::vector<std::string> files;
    ProductTemplate kind;
  } cases[] = {
      {{"sections/main-product.liquid"}, ProductTemplate::Classic},
      {{"blocks/text.liquid", "sections/product-information.liquid"}, ProductTemplate::ThemeBlocks},
      // Theme blocks win when both product sections exist.
      {{"blocks/text.liquid", "sections/product-information.liquid", "sections/main-product.liquid"},
       ProductTemplate::ThemeBlocks},
      // Without a .liquid file in blocks/ the theme is not a theme-blocks theme.
      {{"blocks/readme.md", "sections/product-information.liquid", "sections/main-product.liquid"},
       ProductTemplate::Classic},
      {{"blocks/readme.md", "sections/product-information.liquid"}, ProductTemplate::Neither},
      {{"blocks/text.liquid"}, ProductTemplate::Neither},
      {{"snippets/main-product.liquid"}, ProductTemplate::Neither},
      {{}, ProductTemplate::Neither},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so files from one case cannot change the result of the next.
    TempDir theme;
    std::string trace;
    for (const auto& f : c.files) {
      theme.touch(f);
      // The trace joins the case's file names, because a failure here would otherwise give no sign
      // of which case broke.
      trace += f + " ";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(product_template_hint(theme.path()), c.kind);
  }
  EXPECT_EQ(product_template_hint(kFixtures / "classic"), ProductTemplate::Classic);
  EXPECT_EQ(product_template_hint(kFixtures / "theme-blocks"), ProductTemplate::ThemeBlocks);
  // A folder that does not exist gives Neither rather than an error.
  EXPECT_EQ(product_template_hint(kFixtures / "does-not-exist"), ProductTemplate::Neither);
}
