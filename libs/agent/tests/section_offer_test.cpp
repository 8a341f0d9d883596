#include "agent/section_offer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::section_library {
namespace {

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

}  // namespace
}  // namespace quillmark::section_library
