// section_templates_list through the dispatcher, on projects whose folders are
// copies of the fixture themes.
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;

namespace {
// Built from the compile-time source root, so the fixture copies do not depend on the folder the
// test runs from.
const stdfs::path kFixtures = stdfs::path(QM_SOURCE_ROOT) / "tests/fixtures/themes";

// What the checks need from one section_templates_list answer: the list size, a usable flag and
// the ids marked installed, in list order.
struct Summary {
  bool usable = false;
  std::vector<std::string> installed;
  std::size_t count = 0;
};

// Walks every entry and checks each keyword as it goes, so a bad keyword fails the test even when
// the other fields match.
Summary summarise(const json::OrderedJson& list) {
  Summary s;
  s.count = list.size();
  for (const auto& entry : list) {
    // Overwritten on each entry, so the summary holds the last entry's flag; an empty list leaves
    // it false.
    s.usable = entry.at("usable").get<bool>();
    if (entry.at("installed").get<bool>()) s.installed.push_back(entry.at("id").get<std::string>());
    // rfind starting at position 0 only finds "=" at the very start, so this fails any keyword
    // that begins with "=".
    for (const auto& k : entry.at("keywords")) EXPECT_NE(k.get<std::string>().rfind("=", 0), 0u) << k;
  }
  return s;
}
}  // namespace

class SectionTemplatesCommand : public CommandTest {};

TEST_F(SectionTemplatesCommand, UsableOnlyForClassicThemesAndInstalledOnlyWhenTheFileExists) {
  // Three projects: a copy of the classic fixture, a copy of the blocks fixture, and one left as
  // an empty folder.
  auto classic = add_project("st-classic");
  stdfs::copy(kFixtures / "classic", classic.path, stdfs::copy_options::recursive);
  auto blocks = add_project("st-blocks");
  stdfs::copy(kFixtures / "theme-blocks", blocks.path, stdfs::copy_options::recursive);
  add_project("st-empty");

  Answer a = call("section_templates_list", {{"projectId", "st-classic"}});
  ASSERT_TRUE(a.ok) << a.error;
  Summary s = summarise(a.value);
  // The classic fixture offers 16 templates, and before any section file is written none of them
  // counts as installed.
  EXPECT_EQ(s.count, 16u);
  EXPECT_TRUE(s.usable);
  EXPECT_TRUE(s.installed.empty());

  // Only a section whose file exists shows as installed.
  const std::string id = a.value.at(0).at("id").get<std::string>();
  // The file name sections/qm-<id>.liquid is what marks a template installed; for an id "hero" the
  // file would be sections/qm-hero.liquid.
  write_file(stdfs::path(classic.path) / ("sections/qm-" + id + ".liquid"), "{% schema %}{}{% endschema %}");
  s = summarise(call("section_templates_list", {{"projectId", "st-classic"}}).value);
  EXPECT_EQ(s.installed, std::vector<std::string>{id});

  // The blocks theme and the empty folder both report not usable, while an unknown project id is
  // an error and not an empty list.
  EXPECT_FALSE(summarise(call("section_templates_list", {{"projectId", "st-blocks"}}).value).usable);
  EXPECT_FALSE(summarise(call("section_templates_list", {{"projectId", "st-empty"}}).value).usable);
  EXPECT_EQ(call("section_templates_list", {{"projectId", "missing"}}).error, "unknown project");
}
