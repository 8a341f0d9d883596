// The system prompt: golden texts for copies of the fixture themes with a
// store profile, notes, a brief and an author's guide; the project details'
// rules on small made-up projects; and the per-project reuse of the details.
#include "agent/context/prompt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "theme/tests/support/temp_theme.hpp"
#include "workspace/notes.hpp"
#include "workspace/store_profile.hpp"

namespace quillmark::prompt {
namespace {

namespace stdfs = std::filesystem;
using theme::testing::TempTheme;

// Fills every profile field the details print: name and currency, description, count with per-type
// counts, a price range, one product with type and price and one without, and two collections.
store_profile::StoreProfile sample_profile() {
  store_profile::StoreProfile p;
  p.name = "Juniper & Oak";
  p.currency = "EUR";
  p.description = "Hand-thrown ceramics from Porto.";
  p.product_count = 42;
  p.product_types = {{"Mugs", 20}, {"Plates", 12}};
  p.price_min = 8.5;
  p.price_max = 120;
  p.products = {{"Speckled mug", "Mugs", "24.00"}, {"Gift card", "", ""}};
  p.collections = {"Tableware", "Gifts"};
  return p;
}

// Creates the .quillmark folder before writing, since an ofstream does not create missing
// directories and would write nothing.
void write_profile(const stdfs::path& project, const store_profile::StoreProfile& p) {
  stdfs::create_directories(project / ".quillmark");
  std::ofstream(store_profile::profile_path(project), std::ios::binary) << store_profile::to_text(p);
}

// Truncates so a rewrite fully replaces an earlier, longer text, and creates the parent folders
// first.
void write_text(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A copy of a fixture theme with everything the details can show.
void furnish(const TempTheme& t, const char* fixture) {
  // After copying the fixture, adds a brief with stray leading and trailing spaces, five notes of
  // differing kinds and authors, and a guide whose headings include several levels, extra spaces
  // and one with no space after the hashes.
  stdfs::copy(theme::testing::fixture_theme(fixture), t.root(), stdfs::copy_options::recursive);
  write_profile(t.root(), sample_profile());
  write_text(notes::brief_path(t.root()), "  Calm, earthy, premium.\nNo pop-ups.  \n");
  // An ASSERT failure here returns only from this helper; the calling test carries on.
  ASSERT_TRUE(notes::save(t.root(), {{"n1", "Prices always with the currency sign", "preference", "you", 1},
                                     {"n2", "Old built note", "built", "ai", 2},
                                     {"n3", "Terracotta accents", "brand", "ai", 3},
                                     {"n4", "Sticky header", "built", "ai", 4},
                                     {"n5", "Hidden kind", "other", "ai", 5}})
                  .ok());
  t.write("AGENTS.md", "# Guide\nIntro\n## Sections\ntext\n###   Blocks  \n#### Deep\n##NoSpace\n");
}

// The parts of a system message, each after a marker line.
std::string parts_text(const json::Json& message) {
  std::string out;
  for (const auto& part : message.at("content")) {
    EXPECT_EQ(part.at("type"), "text");
    out += "==== part ====\n" + part.at("text").get<std::string>() + "\n";
  }
  return out;
}

// When QM_UPDATE_GOLDEN is set, the actual text first overwrites the golden file under the source
// root, so the comparison then passes and the change shows in the source tree.
void expect_golden(const std::string& actual, const char* name) {
  const stdfs::path path = stdfs::path(QM_SOURCE_ROOT) / "libs/agent/tests/golden" / name;
  if (std::getenv("QM_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
  EXPECT_EQ(actual, theme::testing::slurp(path)) << "golden " << name;
}

// Builds one prompt with big true and one with false on a shared clock. The first build has no
// note, and the theme-blocks prompt has exactly two content parts.
TEST(SystemPrompt, GoldenPromptsOfBothFixtureThemes) {
  ManualClock clock;
  TempTheme classic;
  furnish(classic, "classic");
  const SystemPrompt big = build(classic.root(), true, clock);
  EXPECT_EQ(big.message.at("role"), "system");
  EXPECT_FALSE(big.note);
  expect_golden(parts_text(big.message), "prompt-classic-big.txt");

  TempTheme blocks;
  furnish(blocks, "theme-blocks");
  const SystemPrompt normal = build(blocks.root(), false, clock);
  EXPECT_EQ(normal.message.at("content").size(), 2u);
  expect_golden(parts_text(normal.message), "prompt-theme-blocks.txt");
}

// Each case writes a profile with only a name and a count, and the expected details are a fixed
// heading plus the store lines. An empty name with no products prints nothing, while an empty name
// with products prints unnamed. Counts up to 249 print exactly, and 300 prints 250+.
TEST(SystemPrompt, StoreSection) {
  struct Case {
    std::string name;
    std::uint64_t count;
    std::string expected;  // the details text between the conventions and the rest
  };
  const Case cases[] = {
      {"Mono", 0, "The store: Mono.\nNo products yet (or the storefront is closed); use realistic sample content.\n"},
      {"", 0, ""},
      {"", 3, "The store: unnamed.\nSells 3 products.\nExample products: Cup.\n"},
      {"Big", 300, "The store: Big.\nSells 250+ products.\nExample products: Cup.\n"},
      {"Edge", 249, "The store: Edge.\nSells 249 products.\nExample products: Cup.\n"},
  };
  for (const auto& c : cases) {
    TempTheme t;
    store_profile::StoreProfile p;
    p.name = c.name;
    p.product_count = c.count;
    // A product is added only for a non-zero count, which is why those cases expect an Example
    // products line.
    if (c.count) p.products = {{"Cup", "", ""}};
    write_profile(t.root(), p);
    // Without a settings schema the theme is described as a Shopify theme and gets the
    // own-conventions line.
    const std::string head =
        "Project:\nThe store's theme: a Shopify theme.\nConventions for this theme:\n" + std::string(
            "- Follow this theme's own conventions, not Dawn's: before adding or restructuring a section or block, "
            "read one or two similar existing ones (not more) and match how they define the schema, blocks, "
            "settings, translations and CSS. Then write: don't keep exploring.\n\n");
    EXPECT_EQ(project_details(t.root()), head + c.expected) << c.name << " " << c.count;
  }

  TempTheme full;
  write_profile(full.root(), sample_profile());
  const std::string details = project_details(full.root());
  // A full profile prints its block after a blank line. Prices show two decimals joined by an en
  // dash, and product types appear with their counts in the given order.
  EXPECT_NE(details.find("\n\nThe store: Juniper & Oak (EUR). Hand-thrown ceramics from Porto.\n"
                         "Sells 42 products, mostly Mugs (20), Plates (12); prices 8.50–120.00.\n"
                         "Example products: Speckled mug (24.00), Gift card.\n"
                         "Collections: Tableware, Gifts.\n"),
            std::string::npos)
      << details;
}

// The theme_name in settings_schema chooses the conventions. Exactly Dawn gets the Dawn line and
// is named the merchant's Dawn theme, while lowercase dawn counts as another theme. With Dawn the
// guide line is left out, yet the heading outline of AGENTS.md still appears.
TEST(SystemPrompt, ConventionsAndTheAuthorsGuide) {
  const std::string dawn = "- Follow Dawn conventions:";
  const std::string own = "- Follow this theme's own conventions";
  const std::string guide = "- The theme's author wrote a guide";
  // Writes a minimal settings schema whose theme_info entry names the theme.
  auto with_theme = [](const TempTheme& t, const char* name) {
    t.write("config/settings_schema.json",
            std::string(R"([{"name": "theme_info", "theme_name": ")") + name + R"(", "theme_version": ""}])");
  };
  {
    TempTheme t;
    with_theme(t, "Dawn");
    t.write("AGENTS.md", "## Rules\n");
    const std::string d = project_details(t.root());
    EXPECT_NE(d.find("The store's theme: the merchant's Dawn theme.\nConventions for this theme:\n" + dawn),
              std::string::npos);
    EXPECT_EQ(d.find(guide), std::string::npos);
    EXPECT_EQ(d.find(own), std::string::npos);
    EXPECT_NE(d.find("Theme: Dawn.\nThe author's guide AGENTS.md, by line: Rules (1)\n\n"), std::string::npos) << d;
  }
  {
    TempTheme t;
    with_theme(t, "dawn");
    const std::string d = project_details(t.root());
    EXPECT_NE(d.find(own), std::string::npos);
    EXPECT_EQ(d.find(dawn), std::string::npos);
    EXPECT_EQ(d.find(guide), std::string::npos);
  }
  {
    // A guide without headings: the conventions line, no outline.
    TempTheme t;
    // The guide line follows straight after the conventions line, and with only a level-one
    // heading no outline is printed.
    t.write("AGENTS.md", "# Title only\nplain text\n");
    const std::string d = project_details(t.root());
    EXPECT_NE(d.find(own + std::string(", not Dawn's")), std::string::npos);
    EXPECT_NE(d.find("exploring.\n" + guide), std::string::npos) << d;
    EXPECT_EQ(d.find("The author's guide AGENTS.md"), std::string::npos);
  }
  {
    // A guide that is a link is not read at all.
    TempTheme t;
    t.write("elsewhere.md", "## Secret\n");
    stdfs::create_symlink(t.root() / "elsewhere.md", t.root() / "AGENTS.md");
    const std::string d = project_details(t.root());
    EXPECT_EQ(d.find(guide), std::string::npos);
    EXPECT_EQ(d.find("Secret"), std::string::npos);
  }
}

// Writes 31 page templates, t101 to t131. The listing stops at 30, so t130 is the last one shown
// and t131 never appears. Each section shows a title-cased name followed by its raw type.
TEST(SystemPrompt, OnlyTheFirstThirtyTemplatesAreListed) {
  TempTheme t;
  for (int i = 1; i <= 31; ++i)
    t.write("templates/page.t" + std::to_string(100 + i) + ".json",
            R"({"sections": {"main": {"type": "main-page"}}, "order": ["main"]})");
  const std::string d = project_details(t.root());
  EXPECT_NE(d.find("Templates and their sections:\n- Page t101: Main page (main-page)\n"), std::string::npos) << d;
  EXPECT_NE(d.find("- Page t130: Main page (main-page)\n"), std::string::npos);
  EXPECT_EQ(d.find("t131"), std::string::npos);
}

TEST(SystemPrompt, LinesAreTheNonBlankLinesWithoutTrailingSpace) {
  // Blank and whitespace-only lines are dropped and trailing spaces, tabs and carriage returns are
  // stripped, but leading space is kept, as with " b".
  EXPECT_EQ(lines("a  \n\n   \n b\t\r\nc"), (std::vector<std::string>{"a", " b", "c"}));
  EXPECT_TRUE(lines("").empty());
}

// Follows one project's held details on a manual clock. A build 3000 seconds later reuses them
// unchanged, and another 3000 seconds on they are still reused because each reuse renews the
// window. After an edit, the old details part stays and a note lists new and dropped lines.
TEST(SystemPrompt, HeldDetailsAreReusedWithANoteOfTheChanges) {
  ManualClock clock;
  TempTheme t;
  write_text(notes::brief_path(t.root()), "Calm and earthy.");
  const SystemPrompt first = build(t.root(), false, clock);
  // Content part 1 holds the project details compared against below.
  const json::Json first_details = first.message["content"][1];
  EXPECT_NE(first_details["text"].get<std::string>().find("Brand brief from the merchant: Calm and earthy."),
            std::string::npos);

  // Unchanged: the same text, no note.
  clock.advance(std::chrono::seconds(3000));
  EXPECT_EQ(build(t.root(), false, clock).message, first.message);

  // The brief edited within the window (renewed by the reuse above).
  clock.advance(std::chrono::seconds(3000));
  write_text(notes::brief_path(t.root()), "Bold and bright.");
  // big is true here, yet the held details are still reused, so the flag alone does not force a
  // rebuild.
  const SystemPrompt second = build(t.root(), true, clock);
  EXPECT_EQ(second.message["content"][1], first_details);
  // When there are changes, the content grows from two parts to three.
  EXPECT_EQ(second.message["content"].size(), 3u);
  ASSERT_TRUE(second.note);
  EXPECT_EQ(*second.note,
            "[Quillmark] Project changes since the project details in your instructions were written (these are "
            "current):\nNew or changed:\nBrand brief from the merchant: Bold and bright.\n"
            "No longer true:\nBrand brief from the merchant: Calm and earthy.");

  // Only lines dropped.
  clock.advance(std::chrono::seconds(10));
  stdfs::remove(notes::brief_path(t.root()));
  const SystemPrompt third = build(t.root(), false, clock);
  EXPECT_EQ(third.message["content"][1], first_details);
  ASSERT_TRUE(third.note);
  // With only removals the note has no New or changed section.
  EXPECT_TRUE(third.note->ends_with("current):\nNo longer true:\nBrand brief from the merchant: Calm and earthy."));

  // 3,300 seconds after the last reuse: fresh details, no note.
  clock.advance(std::chrono::seconds(3300));
  const SystemPrompt fresh = build(t.root(), false, clock);
  EXPECT_FALSE(fresh.note);
  // The fresh text matches what project_details gives for the files as they are now.
  EXPECT_EQ(fresh.message["content"][1]["text"], project_details(t.root()));
}

// A change whose note would be too long rebuilds the details instead of noting them, and the
// rebuilt text is then held.
TEST(SystemPrompt, TooLongANoteRebuildsTheDetails) {
  ManualClock clock;
  TempTheme t;
  write_text(notes::brief_path(t.root()), "Short.");
  (void)build(t.root(), false, clock);
  // A long brief and twenty new notes make a note of more than 3,000 bytes.
  write_text(notes::brief_path(t.root()), std::string(995, 'x') + "\n" + std::string(995, 'y'));
  std::vector<notes::Note> many;
  for (int i = 0; i < 20; ++i)
    many.push_back({"id" + std::to_string(i), "Preference number " + std::to_string(i) + std::string(50, '.'),
                    "preference", "you", 1});
  ASSERT_TRUE(notes::save(t.root(), many).ok());
  const SystemPrompt rebuilt = build(t.root(), false, clock);
  EXPECT_FALSE(rebuilt.note);
  EXPECT_EQ(rebuilt.message["content"][1]["text"], project_details(t.root()));
  // And it is the held text from now on.
  EXPECT_FALSE(build(t.root(), false, clock).note);
}

// Builds two projects on separate threads twenty times with one shared clock. Neither build ever
// reports a note, and each keeps its own details, so held texts do not cross between projects.
TEST(SystemPrompt, ProjectsBuiltOnTwoThreadsAtOnce) {
  ManualClock clock;
  TempTheme a, b;
  write_text(notes::brief_path(a.root()), "Project A.");
  write_text(notes::brief_path(b.root()), "Project B.");
  SystemPrompt pa, pb;
  for (int round = 0; round < 20; ++round) {
    std::thread ta([&] { pa = build(a.root(), false, clock); });
    std::thread tb([&] { pb = build(b.root(), false, clock); });
    ta.join();
    tb.join();
    EXPECT_FALSE(pa.note);
    EXPECT_FALSE(pb.note);
  }
  EXPECT_EQ(pa.message["content"][1]["text"], project_details(a.root()));
  EXPECT_EQ(pb.message["content"][1]["text"], project_details(b.root()));
}

}  // namespace
}  // namespace quillmark::prompt

namespace quillmark::prompt {
namespace {

// Swapping hero-one for hero-two keeps the template file the same size. The fingerprint still
// changes and the next build notes the swapped line, so change detection does not rely on size
// alone.
TEST(SystemPrompt, HeldDetailsFollowAnEditOfTheSameSize) {
  ManualClock clock;
  TempTheme t;
  t.write("templates/index.json", R"({"sections": {"a": {"type": "hero-one"}}, "order": ["a"]})");
  (void)build(t.root(), false, clock);
  const std::string before = details_fingerprint(t.root());
  t.write("templates/index.json", R"({"sections": {"a": {"type": "hero-two"}}, "order": ["a"]})");
  EXPECT_NE(details_fingerprint(t.root()), before);
  const SystemPrompt after = build(t.root(), false, clock);
  ASSERT_TRUE(after.note);
  EXPECT_TRUE(after.note->ends_with("New or changed:\n- Home page: Hero two (hero-two)\n"
                                    "No longer true:\n- Home page: Hero one (hero-one)"))
      << *after.note;
}

}  // namespace
}  // namespace quillmark::prompt
