// Placeholder copy a request added, in real repositories whose first commit
// is a copy of the classic fixture theme; and changed-file sets naming paths
// outside the project, which neither this check nor the settings check opens.
#include "agent/checks/placeholders.hpp"

#include <gtest/gtest.h>

#include "agent/checks/applied.hpp"
#include "agent/checks/changed.hpp"
#include "support/theme_repo.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::checks {
namespace {

using agent_testing::ThemeRepo;
using Files = std::map<std::string, std::string>;
using theme::testing::slurp;
using theme::testing::with_replaced;

// The check counts these four phrases as filler. The expected findings show them lowercased and
// listed as lorem ipsum, your headline here, insert text, sample text, which is not this array's
// order.
const char* kPhrases[] = {"Lorem ipsum", "Insert text", "Sample text", "Your headline here"};

// Builds one paragraph per phrase, so every file written with this text carries exactly four
// findings and three such files carry twelve.
std::string four_phrases() {
  std::string out;
  for (const char* p : kPhrases) out += std::string("<p>") + p + "</p>\n";
  return out;
}

// Each case writes its files into a new repository and marks exactly those paths as changed. It
// then compares the listed findings, in order, with the expected lines. An empty expectation means
// no finding line was listed at all.
TEST(Placeholders, AddedCopyOnly) {
  ThemeRepo repo;
  // Keeps the untouched fixture texts, so a case can change one fragment with with_replaced and
  // leave every other byte as the first commit had it.
  const std::string index = slurp(repo.dir / "templates/index.json");
  const std::string rich_text = slurp(repo.dir / "sections/rich-text.liquid");
  struct Case {
    const char* what;
    Files after;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The banner's "Image banner" and the story's "Talk about your brand"
      // are sample copy, but the request did not touch those sections.
      {"a reorder only",
       {{"templates/index.json", with_replaced(index, R"("order": ["banner", "featured", "story", "app"])",
                                               R"("order": ["story", "banner", "featured", "app"])")}},
       {}},
      {"the classic filler sentence in a new section",
       {{"sections/hello.liquid", "<h2>Lorem Ipsum Dolor Sit Amet</h2>\n{% schema %}{}{% endschema %}\n"}},
       {R"(sections/hello.liquid: "lorem ipsum")", R"(sections/hello.liquid: "dolor sit amet")"}},
      {"a phrase that was there before",
       {{"sections/rich-text.liquid", with_replaced(rich_text, "\"default\": 40", "\"default\": 48")}},
       {}},
      {"only the English default locales count",
       {{"locales/de.json", "{ \"hello\": \"Sample text\" }\n"},
        {"locales/en.default.json", "{ \"hello\": \"Sample text\" }\n"}},
       {R"(locales/en.default.json: "sample text")"}},
      {"twelve findings over three files list the first eight in path order",
       {{"snippets/c.liquid", four_phrases()}, {"snippets/a.liquid", four_phrases()},
        {"snippets/b.liquid", four_phrases()}},
       {R"(snippets/a.liquid: "lorem ipsum")", R"(snippets/a.liquid: "your headline here")",
        R"(snippets/a.liquid: "insert text")", R"(snippets/a.liquid: "sample text")",
        R"(snippets/b.liquid: "lorem ipsum")", R"(snippets/b.liquid: "your headline here")",
        R"(snippets/b.liquid: "insert text")", R"(snippets/b.liquid: "sample text")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new repository per case keeps one case's writes out of the next. The repo above only
    // supplies the starting texts.
    ThemeRepo fresh;
    fresh.write(c.after);
    std::set<std::string> changed;
    for (const auto& [path, text] : c.after) changed.insert(path);
    // fresh.start is the first commit, so text that was already there is not reported. The
    // rich-text case shows this: its only edit is a setting default, and its phrase was there
    // before.
    const auto message = placeholders(fresh.dir, changed, fresh.start);
    std::vector<std::string> lines;
    if (message) {
      std::size_t at = 0;
      // Each finding is a line that begins with a newline, a dash and a space. Skipping those
      // three bytes and cutting at the next newline turns a message such as "intro", "- a: x",
      // "closing" into "a: x". If no newline follows, find returns npos and substr keeps the rest.
      while ((at = message->find("\n- ", at)) != std::string::npos) {
        at += 3;
        lines.push_back(message->substr(at, message->find('\n', at) - at));
      }
    }
    // The comparison covers order as well as content, so findings must come out sorted by path and
    // capped at eight.
    EXPECT_EQ(lines, c.expected);
  }
}

// Only templates/index.json changes, yet findings name what shoppers would see. New blocks with
// empty settings show their schema default, and a new section's own explicit title is checked too.
TEST(Placeholders, SampleCopyOfChangedSectionsAndBlocksWordForWord) {
  // A theme block whose default is sample copy, there from the start.
  ThemeRepo repo(Files{{"blocks/quote.liquid",
                   "<q>{{ block.settings.text }}</q>\n{% schema %}\n{ \"name\": \"Quote\", \"settings\": [ { \"type\": "
                   "\"text\", \"id\": \"text\", \"label\": \"Quote\", \"default\": \"Your text here\" } ] }\n"
                   "{% endschema %}\n"}});
  std::string index = slurp(repo.dir / "templates/index.json");
  // New blocks before the story's unchanged heading, whose line stays as it was.
  index = with_replaced(index, R"("h": { "type": "heading")", R"("h2": { "type": "heading", "settings": {} },
        "q": { "type": "quote", "settings": {} },
        "h": { "type": "heading")");
  // Adds a new featured-collection section whose title is set to sample copy. It is reported under
  // its own key, hello, with no parent in front.
  index = with_replaced(index, R"("app": { "type": "apps", "settings": {} })",
                        R"("app": { "type": "apps", "settings": {} },
    "hello": { "type": "featured-collection", "settings": { "title": "Welcome to our store" } })");
  repo.write({{"templates/index.json", index}});
  // Each finding reads: the section or block key path joined by ›, the setting label, the text in
  // curly quotes, then the page described in plain words. The unchanged h heading is not listed.
  EXPECT_EQ(placeholders(repo.dir, {"templates/index.json"}, repo.start),
            "[Quillmark] Shoppers would see placeholder text, which looks unfinished:\n"
            "- hello: Heading: “Welcome to our store” on the Home page layout\n"
            "- story › h2: Heading: “Talk about your brand” on the Home page layout\n"
            "- story › q: Quote: “Your text here” on the Home page layout\n"
            "Set real copy for this store (what it sells, in the merchant's voice; see The store under Project). A "
            "setting you didn't set shows the theme's default, so set it where the section or block is used; to hide "
            "an optional button or line, set it to \"\". Text marked \"Example\" counts too: write the finished copy. "
            "Facts only the merchant knows (a discount code, real reviews, numbers) come from the store data or the "
            "merchant (ask_user, if you haven't asked yet); if you still don't have one, set it to \"\" so it hides, "
            "never invent it. Then summarize again.");
  // With no starting commit there is nothing to compare against, and the check returns nullopt
  // even for the same changes.
  EXPECT_EQ(placeholders(repo.dir, {"templates/index.json"}, std::nullopt), std::nullopt);
}

// Both checks receive only changed paths that leave the project or point at its .git folder, and
// they must read none of them.
TEST(ChangedFiles, PathsLeavingTheProjectAreNeverOpened) {
  ThemeRepo repo;
  // Read, these would each give findings to both checks: a new section with
  // presets and a new select, holding lorem ipsum.
  const std::string bait =
      "<p>lorem ipsum</p>\n{% schema %}\n{ \"name\": \"Bait\", \"settings\": [ { \"type\": \"select\", \"id\": "
      "\"layout\", \"label\": \"Layout\", \"options\": [ { \"value\": \"a\" } ] } ], \"presets\": [ { \"name\": "
      "\"Bait\" } ] }\n{% endschema %}\n";
  // The bait sits beside the repository, not inside it, so only a path escaping dir could reach
  // it.
  agent_testing::put(repo.outside() / "x.liquid", bait);
  agent_testing::put(repo.outside() / "outside.json", "{ \"t\": \"lorem ipsum\" }");
  // Creates a link inside sections whose target is the outside bait. Its path looks local but
  // resolves out of the project.
  std::filesystem::create_symlink(repo.outside() / "x.liquid", repo.dir / "sections" / "linked.liquid");
  // One of each escape: a parent step, an absolute path, a parent step hidden after a folder, the
  // git folder, and the symbolic link.
  const std::set<std::string> hostile = {"../outside.json", "/etc/passwd", "sections/../../x.liquid", ".git/config",
                                         "sections/linked.liquid"};
  // nullopt from both checks means nothing was found. With bait in place that would give findings,
  // this shows none of these files was opened.
  EXPECT_EQ(placeholders(repo.dir, hostile, repo.start), std::nullopt);
  EXPECT_EQ(applied(repo.dir, hostile, repo.start), std::nullopt);
  // Calls the shared path test directly, streaming the failing path into the message.
  for (const auto& p : hostile) EXPECT_FALSE(is_safe_changed(repo.dir, p)) << p;
}

}  // namespace
}  // namespace quillmark::checks
