// Playbooks: the compiled-in documents, picking one for a request, and the
// note that hands the guide for the theme's kind to the model.
#include "agent/playbooks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/tests/support/files.hpp"
#include "agent/turn/request_state.hpp"
#include "base/text.hpp"

namespace quillmark::playbook {
namespace {

// The expected front-matter values of one playbook file. Triggers are kept as a single
// '|'-separated string.
struct Row {
  const char* id;
  const char* title;
  const char* triggers;
};

// id, title and triggers of each document, in their order.
const Row kRows[] = {
    {"trust-badges", "Trust badges near Add to cart",
     "trust badge|trust icon|trust signal|guarantee badge|secure checkout badge|badges under add to cart|icons under "
     "add to cart"},
    {"size-guide", "Size guide on product pages",
     "size guide|size chart|sizing chart|sizing guide|fit guide|measurement chart|size table"},
    {"free-shipping-bar", "Free-shipping message or progress bar",
     "free shipping bar|free shipping progress|free shipping threshold|away from free shipping|free shipping "
     "message|free shipping banner|free shipping over"},
    {"sticky-add-to-cart", "Sticky Add to cart bar",
     "sticky add to cart|sticky atc|sticky buy button|floating add to cart|sticky cart button|add to cart stays "
     "visible|add to cart bar"},
    {"mega-menu", "Mega menu",
     "mega menu|megamenu|menu with images|menu with collection images|big dropdown menu|full width menu"},
    {"announcement-offers", "Announcement bar messages",
     "announcement bar|announcement|rotating announcement|top bar message|message at the top|promo bar|offer "
     "bar|scrolling announcement"},
    {"low-stock", "Low-stock message (\"Only 3 left\")",
     "low stock|stock left|items left|left in stock|scarcity|inventory count|stock count|only few left|hurry only"},
    {"quick-add", "Quick add / quick view on product cards",
     "quick add|quick view|quick shop|quickview|add to cart from collection|add to cart on product card|add to cart "
     "button on product card"},
    {"faq-accordion", "FAQ (questions that open and close)",
     "faq|frequently asked question|q and a|questions and answers|accordion|collapsible question"},
    {"product-badges", "Badges on product cards (Sale, New, Sold out)",
     "product badge|sale badge|new badge|sold out badge|badge on product card|badges on product cards|new "
     "label|sale label|bestseller badge"},
    {"product-reviews", "Product reviews and star ratings",
     "reviews on product page|product reviews section|review stars on product|rating stars on product|review "
     "app|judge me|judgeme|stars under product title|star rating on product"},
    {"sale-countdown", "Sale countdown timer", "countdown|countdown timer|sale timer|timer until|ends in timer|sale ends"},
};

// The three level-2 headings every playbook body must contain, in this order. Each includes its
// surrounding newlines so that it matches only a whole heading line.
constexpr const char* kHeadings[] = {"\n## Sections themes (Dawn and similar)\n",
                                     "\n## Theme-block themes (Horizon and similar)\n", "\n## Done when\n"};

// playbooks() must list the documents in kRows order. For each one, the source markdown is read
// and split at the first "\n---\n": front matter comes before it and the compiled body after it.
// The 5 skipped characters are that separator.
TEST(PlaybookDocuments, CarryTheirRowAndTheThreeHeadingsInOrder) {
  const auto books = playbooks();
  ASSERT_EQ(books.size(), std::size(kRows));
  for (std::size_t i = 0; i < books.size(); ++i) {
    const Row& row = kRows[i];
    const std::string text = agent_testing::slurp(std::filesystem::path(QM_SOURCE_ROOT) / "libs/agent/playbooks" /
                                                  (std::string(row.id) + ".md"));
    const std::string front = text.substr(0, text.find("\n---\n"));
    EXPECT_EQ(field(front, "id"), row.id);
    EXPECT_EQ(field(front, "title"), row.title);
    EXPECT_EQ(field(front, "triggers"), row.triggers);

    const Playbook& book = books[i];
    EXPECT_EQ(book.id, row.id);
    EXPECT_EQ(book.title, row.title);
    EXPECT_EQ(book.body, text.substr(text.find("\n---\n") + 5)) << row.id;  // compiled in byte for byte
    // The trigger count must equal the number of '|'-separated pieces in the front matter.
    EXPECT_EQ(book.triggers.size(), text::split(row.triggers, '|').size()) << row.id;
    // The introduction, then exactly the three headings in order.
    std::size_t at = 0, count = 0;
    for (const char* heading : kHeadings) {
      const auto found = book.body.find(heading, at);
      EXPECT_NE(found, std::string::npos) << row.id << ": " << heading;
      if (found == std::string::npos) break;
      // A heading at position 0 would mean no introduction precedes it.
      EXPECT_GT(found, 0u) << row.id << " has no introduction";
      // The next search starts just past this heading, so the headings must appear in order.
      at = found + 1;
    }
    // Counting every "\n## " ensures the body has no level-2 heading beyond the three.
    for (auto pos = book.body.find("\n## "); pos != std::string::npos; pos = book.body.find("\n## ", pos + 1)) ++count;
    EXPECT_EQ(count, 3u) << row.id;
  }
}

// The score equals the number of words in the matched trigger: "sticky add to cart" is 4 and
// "badges under add to cart" is 5. The longest match wins.
TEST(PlaybookPick, LongestTriggerWinsAndTheLaterPlaybookOnATie) {
  struct Case {
    const char* request;
    const char* id;  // nullptr: none
    std::size_t score;
  };
  // Two cases contain a trigger ("announcement bar", "size chart"), yet the expected result is
  // that no playbook is picked.
  const Case cases[] = {
      {"add a sticky add to cart bar", "sticky-add-to-cart", 4},
      {"Add a FAQ", "faq-accordion", 1},
      {"remove the announcement bar", nullptr, 0},
      {"add a size chart without borders", nullptr, 0},
      {"make the header blue", nullptr, 0},
      {"Show badges under the Add to Cart button", "trust-badges", 5},
      // Two-word triggers of two playbooks: the later one.
      {"a trust badge and a sale badge", "product-badges", 2},
      {"a faq with a countdown", "sale-countdown", 1},
  };
  for (const auto& c : cases) {
    auto choice = pick(c.request);
    if (!c.id) {
      EXPECT_FALSE(choice.has_value()) << c.request << " → " << choice->playbook->id;
      continue;
    }
    ASSERT_TRUE(choice.has_value()) << c.request;
    EXPECT_EQ(choice->playbook->id, c.id) << c.request;
    EXPECT_EQ(choice->score, c.score) << c.request;
  }
}

// The note is the fixed head followed by the body without its leading newline and trailing
// newline. For Classic, the theme-block section and the "## Extra" under it are dropped up to "##
// Done when". For ThemeBlocks, the sections-theme part is dropped and "## Extra" stays. Each kept
// heading is expected to have a blank line before it, even "## Extra", which had only one newline.
// Neither gives no note.
TEST(PlaybookNote, KeepsTheGuideOfTheThemesKind) {
  Playbook book{"x", "A title", {}, ""};
  book.body =
      "\nIntro line.\n\n## Sections themes (Dawn and similar)\n- s1\n\n## Theme-block themes (Horizon and similar)\n"
      "- b1\n## Extra\nx\n\n## Done when\n- d1\n";
  const std::string head =
      "[Quillmark] Playbook for this request (A title): a tested approach. Follow it, adapted to this theme; where "
      "the merchant asked for something different, do what they asked.\n\n";
  EXPECT_EQ(note(book, prompt::ProductTemplate::Classic),
            head + "Intro line.\n\n## Sections themes (Dawn and similar)\n- s1\n\n## Done when\n- d1");
  EXPECT_EQ(note(book, prompt::ProductTemplate::ThemeBlocks),
            head + "Intro line.\n\n## Theme-block themes (Horizon and similar)\n- b1\n\n## Extra\nx\n\n## Done when\n- d1");
  EXPECT_EQ(note(book, prompt::ProductTemplate::Neither), std::nullopt);

  // The real documents: each kind sees only its own guide.
  for (const auto& real : playbooks()) {
    // Each real document yields a note for both kinds, and each note holds only its own guide.
    const std::string sections = *note(real, prompt::ProductTemplate::Classic);
    const std::string blocks = *note(real, prompt::ProductTemplate::ThemeBlocks);
    EXPECT_NE(sections.find("\n\n## Sections themes (Dawn and similar)\n"), std::string::npos) << real.id;
    EXPECT_EQ(sections.find("## Theme-block themes"), std::string::npos) << real.id;
    EXPECT_NE(blocks.find("\n\n## Theme-block themes (Horizon and similar)\n"), std::string::npos) << real.id;
    EXPECT_EQ(blocks.find("## Sections themes"), std::string::npos) << real.id;
    for (const auto& text : {sections, blocks}) {
      EXPECT_NE(text.find("\n\n## Done when\n"), std::string::npos) << real.id;
      // The introduction, meaning the body from after the leading newline up to the first "\n## ",
      // must appear in both notes.
      EXPECT_TRUE(text.find(real.body.substr(1, real.body.find("\n## ") - 1)) != std::string::npos) << real.id;
    }
  }
}

// add_playbook acts only when pick() finds a playbook and the theme kind is Classic or
// ThemeBlocks.
TEST(PlaybookTurn, AddsTheStepAndTheNoteOnlyForAKnownKind) {
  struct Case {
    const char* request;
    prompt::ProductTemplate kind;
    bool added;
  };
  const Case cases[] = {
      {"add a sticky add to cart bar", prompt::ProductTemplate::Classic, true},
      {"add a sticky add to cart bar", prompt::ProductTemplate::ThemeBlocks, true},
      {"add a sticky add to cart bar", prompt::ProductTemplate::Neither, false},
      {"make the header blue", prompt::ProductTemplate::Classic, false},
  };
  for (const auto& c : cases) {
    // A fresh state for each case keeps events and conversation from carrying over.
    agent::RequestState state;
    std::vector<turn::TurnEvent> events;
    state.sink = [&](const turn::TurnEvent& e) { events.push_back(e); };
    state.request = c.request;
    add_playbook(state, c.kind);
    if (!c.added) {
      EXPECT_TRUE(events.empty()) << c.request;
      EXPECT_TRUE(state.conversation.empty()) << c.request;
      continue;
    }
    // On a pick, a ToolUse and then a ToolResult are sent with the same id, "playbook-" followed
    // by the playbook id. One user message holding the note for that kind is appended.
    ASSERT_EQ(events.size(), 2u);
    const auto* use = events[0].get_if<turn::TurnEvent::ToolUse>();
    const auto* result = events[1].get_if<turn::TurnEvent::ToolResult>();
    ASSERT_TRUE(use && result);
    EXPECT_EQ(use->id, "playbook-sticky-add-to-cart");
    EXPECT_EQ(use->name, "Playbook");
    EXPECT_EQ(use->summary, "Sticky Add to cart bar");
    EXPECT_EQ(result->id, use->id);
    EXPECT_TRUE(result->ok);
    ASSERT_EQ(state.conversation.size(), 1u);
    EXPECT_EQ(state.conversation[0].at("role"), "user");
    EXPECT_EQ(state.conversation[0].at("content"), *note(*pick(c.request)->playbook, c.kind));
  }
}

}  // namespace
}  // namespace quillmark::playbook
