// The section library's offer: which entry a request asks for, and its
// install into copies of the fixture themes with the note the model gets.
#include "agent/section_offer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/turn/finish_request.hpp"
#include "agent/turn/request_state.hpp"
#include "base/clock.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::section_library {
namespace {

namespace stdfs = std::filesystem;
using theme::testing::slurp;
using theme::testing::TempTheme;

// From the cases: matching ignores letter case, and a phrase keyword matches only with its words
// in order ("it works how" finds nothing). A request that says "remove" or "without" finds nothing
// even though it names a section, and among equally long one-word keywords the later table entry
// wins.
TEST(SectionMatch, PicksTheLongestKeywordAndHonoursStopWords) {
  struct Case {
    std::string request;
    std::string id;  // empty: nothing
  };
  const Case cases[] = {
      {"add a testimonials section to the home page", "testimonials"},
      {"Add the Testimonials section from the section library to the Home page.", "testimonials"},
      {"add a how it works section", "steps"},
      {"it works how we said", ""},
      {"remove the testimonials", ""},
      {"add testimonials without photos", ""},
      {"make the header blue", ""},
      {"add a video section with text", "video-text"},
      {"add a before and after comparison slider", "before-after"},
      // A tie of one-word keywords goes to the later entry: "timeline" and "lookbook" are both one word.
      {"a lookbook timeline", "lookbook-grid"},
  };
  for (const auto& c : cases) {
    const SectionTemplate* entry = match_template(c.request);
    if (c.id.empty()) {
      EXPECT_EQ(entry, nullptr) << c.request << " → " << (entry ? entry->id : "");
    } else {
      ASSERT_NE(entry, nullptr) << c.request;
      EXPECT_EQ(entry->id, c.id) << c.request;
    }
  }
}

// From the cases: in the source, "default": "scheme-1", "scheme-2" and "scheme-3" become
// "background-1", "background-2" and "inverse", each only when the settings text holds that older
// name in quotes. For example, settings with "background-1" and "inverse" but no "background-2"
// leave scheme-2 as it is.
TEST(SectionSchemeNames, RenamesDefaultsOnlyForTheOlderNaming) {
  const std::string source =
      R"({"default": "scheme-1"} {"default": "scheme-2"} {"default": "scheme-3"} "scheme-1")";
  struct Case {
    const char* settings;
    const char* expected;
  };
  const Case cases[] = {
      // Each pair whose older name the settings hold; other text is left alone.
      {R"({"a": "background-1", "b": "inverse"})",
       R"({"default": "background-1"} {"default": "scheme-2"} {"default": "inverse"} "scheme-1")"},
      {R"("background-1" "background-2" "inverse")",
       R"({"default": "background-1"} {"default": "background-2"} {"default": "inverse"} "scheme-1")"},
      // New naming present, older naming absent, or names without quotes: unchanged.
      {R"("scheme-1" "background-1" "inverse")", nullptr},
      {R"("background-2" "inverse")", nullptr},
      {"background-1 inverse", nullptr},
      {"", nullptr},
  };
  // A null expected means the source must come back unchanged; a bare "scheme-1" outside a default
  // is never renamed.
  for (const auto& c : cases)
    EXPECT_EQ(with_scheme_names(source, c.settings), c.expected ? c.expected : source) << c.settings;
}

// From the first case: a setting is listed only if its id is a string, so the header entry and the
// numeric id are dropped; a block without a type is left out, and a block without settings still
// gets its label with an empty list. A schema that does not parse, or no schema at all, gives an
// empty string.
TEST(SectionSettingsDescription, ListsSettingsWithIdAndTypeAndEachBlock) {
  struct Case {
    const char* liquid;
    const char* expected;
  };
  const Case cases[] = {
      {R"(<div></div>{% schema %}{"settings": [{"type": "header", "content": "Look"},
          {"id": "heading", "type": "text"}, {"id": 3, "type": "text"}, {"id": "color_scheme", "type": "color_scheme"}],
          "blocks": [{"type": "step", "settings": [{"id": "title", "type": "text"}]}, {"name": "untyped"},
                     {"type": "@app"}]}{% endschema %})",
       R"(Section settings: heading (text), color_scheme (color_scheme). Block "step": title (text). Block "@app": .)"},
      {R"({% schema %}{"settings": []}{% endschema %})", "Section settings: ."},
      {R"({% schema %}{"settings": [,]}{% endschema %})", ""},
      {"no schema here", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_description(c.liquid), c.expected) << c.liquid;
}

// Not picked in the library: a sentence about the facts the entry needs, or nothing when it needs
// none. Picked in the library: a question about where the section goes, followed by those facts
// or, for an entry needing nothing, a request for what it should say.
TEST(SectionFactsSentence, HasThreeForms) {
  const SectionTemplate& testimonials = *find_section_template("testimonials");
  const SectionTemplate& steps = *find_section_template("steps");
  EXPECT_EQ(facts_sentence(testimonials, false),
            "\nFacts only the merchant knows here: real customer quotes with their names and ratings (or the "
            "store's reviews app). Take them from the request or the store data; otherwise ask once with ask_user "
            "before adding it.");
  EXPECT_EQ(facts_sentence(steps, false), "");
  const std::string question =
      "\nThe merchant picked this section in the section library. Before adding it, ask them once with ask_user "
      "(unless the request already says): where it should go on the page (offer 3 or 4 places from this page's "
      "sections, like \"Right below the banner\", \"Before the footer\", \"At the end\"), and in the same question ";
  EXPECT_EQ(facts_sentence(testimonials, true),
            question + "real customer quotes with their names and ratings (or the store's reviews app) (they can "
                       "type it). Then add it as they chose.");
  EXPECT_EQ(facts_sentence(steps, true), question + "what it should say (they can type it). Then add it as they chose.");
}

// A copy of a fixture theme and a turn's state on it.
class SectionOffer : public ::testing::Test {
 protected:
  void use_fixture(const char* name) {
    // A recursive copy of the fixture, so the test can change the theme without touching the
    // shared fixture.
    stdfs::copy(theme::testing::fixture_theme(name), theme.root(), stdfs::copy_options::recursive);
  }
  // Fills the turn's state, collects every event the sink receives, and works out the product-page
  // kind from the copied theme itself before making the offer.
  void offer(std::string request) {
    state.project_folder = theme.root();
    state.request = std::move(request);
    state.sink = [this](const turn::TurnEvent& e) { events.push_back(e); };
    offer_section(state, prompt::product_template_hint(theme.root()));
  }
  stdfs::path installed(const char* id) const { return theme.root() / "sections" / ("qm-" + std::string(id) + ".liquid"); }
  // The offer left no trace: no events, no note, nothing recorded.
  void expect_nothing_offered() const {
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(state.conversation.empty());
    EXPECT_FALSE(state.library_section.has_value());
  }
  // A successful offer sends exactly two events, a tool use followed by its matching result with
  // id "template-<id>", and adds exactly one user message to the conversation.
  void expect_offered(const char* id, const char* name) const {
    ASSERT_EQ(events.size(), 2u);
    const auto* use = events[0].get_if<turn::TurnEvent::ToolUse>();
    const auto* result = events[1].get_if<turn::TurnEvent::ToolResult>();
    ASSERT_TRUE(use && result);
    EXPECT_EQ(use->id, "template-" + std::string(id));
    EXPECT_EQ(use->name, "Section template");
    EXPECT_EQ(use->summary, name);
    EXPECT_EQ(result->id, use->id);
    EXPECT_TRUE(result->ok);
    ASSERT_EQ(state.conversation.size(), 1u);
    EXPECT_EQ(state.conversation[0].at("role"), "user");
  }
  // The note is the content of that single user message.
  std::string note() const { return state.conversation.at(0).at("content").get<std::string>(); }

  TempTheme theme;
  agent::RequestState state;
  std::vector<turn::TurnEvent> events;
};

// After the install, library_section records the written path and its section type, and the note
// must match the stored golden text exactly.
TEST_F(SectionOffer, InstallsTheSourceOnAClassicThemeAndHandsItToTheModel) {
  use_fixture("classic");
  offer("add a testimonials section to the home page");

  const SectionTemplate& entry = *find_section_template("testimonials");
  EXPECT_EQ(slurp(installed("testimonials")), entry.liquid);
  ASSERT_TRUE(state.library_section.has_value());
  EXPECT_EQ(state.library_section->path, "sections/qm-testimonials.liquid");
  EXPECT_EQ(state.library_section->type, "qm-testimonials");
  expect_offered("testimonials", "Testimonials");
  EXPECT_EQ(note(), slurp(stdfs::path(QM_SOURCE_ROOT) / "libs/agent/tests/golden/section-note-testimonials.txt"));
}

TEST_F(SectionOffer, NoteAsksForPlacementWhenPickedInTheLibrary) {
  use_fixture("classic");
  offer("Add the How it works section from the section library to the Home page.");
  expect_offered("steps", "How it works");
  const SectionTemplate& steps = *find_section_template("steps");
  EXPECT_NE(note().find("type \"qm-steps\""), std::string::npos);
  // The picked-in-library form of the facts sentence comes right after "never invented.", and the
  // settings description follows it on the next line.
  EXPECT_NE(note().find("never invented." + facts_sentence(steps, true) + "\n" + settings_description(steps.liquid)),
            std::string::npos);
}

TEST_F(SectionOffer, RequestsThatOfferNothing) {
  use_fixture("classic");
  // One state is reused for all three requests, so each one must leave it empty for the next
  // expectation to hold.
  for (const char* request : {"it works how, in our shop", "remove the testimonials", "make the header blue"}) {
    offer(request);
    expect_nothing_offered();
  }
  EXPECT_FALSE(stdfs::exists(installed("steps")));
  EXPECT_FALSE(stdfs::exists(installed("testimonials")));
}

// A theme-blocks theme gets no offer and no file, even for a request that names a section.
TEST_F(SectionOffer, ThemeBlocksThemeGetsNothing) {
  use_fixture("theme-blocks");
  offer("add a testimonials section to the home page");
  expect_nothing_offered();
  EXPECT_FALSE(stdfs::exists(installed("testimonials")));
}

// The settings use "background-1" and "inverse", so the testimonials default "scheme-1" becomes
// "background-1"; product-spotlight, whose default is "scheme-2", keeps its name.
TEST_F(SectionOffer, OlderSchemeNamesBecomeTheInstalledDefaults) {
  use_fixture("classic");
  theme.write("config/settings_data.json",
              R"({"current": {"sections": {"a": {"settings": {"color_scheme": "background-1"}},
                  "b": {"settings": {"color_scheme": "inverse"}}}}})");
  offer("add a testimonials section");
  offer("add a product spotlight");
  EXPECT_NE(slurp(installed("testimonials")).find(R"("default": "background-1")"), std::string::npos);
  // "scheme-2" keeps its name: the settings have no "background-2".
  EXPECT_EQ(slurp(installed("product-spotlight")), find_section_template("product-spotlight")->liquid);

  // An unreadable settings file counts as empty: the source is written unchanged.
  TempTheme other;
  stdfs::copy(theme::testing::fixture_theme("classic"), other.root(), stdfs::copy_options::recursive);
  stdfs::remove(other.root() / "config/settings_data.json");
  // Replacing the settings file with a folder makes it impossible to read as a file, which the
  // offer treats as empty settings.
  other.mkdir("config/settings_data.json");
  state = {};
  state.project_folder = other.root();
  state.request = "add a testimonials section";
  offer_section(state, prompt::ProductTemplate::Classic);
  EXPECT_EQ(slurp(other.root() / "sections/qm-testimonials.liquid"), find_section_template("testimonials")->liquid);
}

// An existing file is neither overwritten nor recorded in library_section; since nothing is
// recorded, finish_request does not remove it either.
TEST_F(SectionOffer, AnExistingFileIsKeptAndStillOffered) {
  use_fixture("classic");
  theme.write("sections/qm-testimonials.liquid", "my own testimonials");
  offer("add a testimonials section");
  EXPECT_EQ(slurp(installed("testimonials")), "my own testimonials");
  expect_offered("testimonials", "Testimonials");
  EXPECT_FALSE(state.library_section.has_value());

  ManualClock clock;
  turn::finish_request(state, "Done.", 1, clock);
  EXPECT_EQ(slurp(installed("testimonials")), "my own testimonials");
}

// First run: no template refers to qm-testimonials, so finish_request removes the installed file.
// Second run: index.json uses that type, so the file stays.
TEST_F(SectionOffer, AnInstalledSectionGoesAtTheEndUnlessATemplateUsesIt) {
  use_fixture("classic");
  ManualClock clock;
  offer("add a testimonials section");
  ASSERT_TRUE(stdfs::exists(installed("testimonials")));
  turn::finish_request(state, "Done.", 1, clock);
  EXPECT_FALSE(stdfs::exists(installed("testimonials")));

  // The state and events are reset so that the second offer starts from a clean turn and records
  // its own library_section.
  state = {};
  events.clear();
  offer("add a testimonials section");
  ASSERT_TRUE(stdfs::exists(installed("testimonials")));
  theme.write("templates/index.json",
              R"({"sections": {"t": {"type": "qm-testimonials", "settings": {}}}, "order": ["t"]})");
  turn::finish_request(state, "Done.", 1, clock);
  EXPECT_TRUE(stdfs::exists(installed("testimonials")));
}

TEST_F(SectionOffer, NothingIsWrittenThroughALinkOrIntoAnUnwritableFolder) {
  // `sections` links to a folder outside the project that looks like a classic theme's.
  TempTheme outside;
  outside.write("main-product.liquid", "{% schema %}{}{% endschema %}");
  use_fixture("classic");
  stdfs::remove_all(theme.root() / "sections");
  stdfs::create_directory_symlink(outside.root(), theme.root() / "sections");
  // The link makes the sections folder point at a folder with main-product.liquid, so the theme
  // still reads as Classic, yet the offer must write nothing through the link and send no events.
  ASSERT_EQ(prompt::product_template_hint(theme.root()), prompt::ProductTemplate::Classic);
  offer("add a testimonials section");
  expect_nothing_offered();
  EXPECT_FALSE(stdfs::exists(outside.root() / "qm-testimonials.liquid"));

  // A folder that cannot be written: read-only where the permissions bind, and
  // (for a superuser) a `sections` that is not a folder at all.
  TempTheme ro;
  stdfs::copy(theme::testing::fixture_theme("classic"), ro.root(), stdfs::copy_options::recursive);
  // Permission bits do not stop a process with effective user id 0, so in that case sections is
  // replaced by a regular file instead.
  if (::geteuid() != 0) {
    stdfs::permissions(ro.root() / "sections", stdfs::perms::owner_write, stdfs::perm_options::remove);
  } else {
    stdfs::remove_all(ro.root() / "sections");
    ro.write("sections", "not a folder");
  }
  state = {};
  events.clear();
  state.project_folder = ro.root();
  state.request = "add a testimonials section";
  state.sink = [this](const turn::TurnEvent& e) { events.push_back(e); };
  offer_section(state, prompt::ProductTemplate::Classic);
  expect_nothing_offered();
  EXPECT_FALSE(stdfs::exists(ro.root() / "sections/qm-testimonials.liquid"));
  // Restores write permission on sections so the files inside it can be removed once the test
  // ends.
  stdfs::permissions(ro.root() / "sections", stdfs::perms::owner_all, stdfs::perm_options::add);
}

}  // namespace
}  // namespace quillmark::section_library
