// The page checks on written-out pages.
#include "shopify/page_check.hpp"

#include <gtest/gtest.h>

namespace quillmark::page_check {
namespace {

// Tags are removed and script and style bodies are dropped whatever their case, each leaving one
// space. Whitespace is collapsed and trimmed. An unclosed comment or tag drops the rest of the
// text. Entities are decoded once, so "&amp;quot;" becomes "&quot;" rather than a quote.
TEST(HtmlToText, Cases) {
  struct Case {
    std::string html, text;
  };
  const Case cases[] = {
      {"<p>Hello <b>there</b></p>\n\n  world", "Hello there world"},
      {"a<SCRIPT type=x>Liquid error: x</ScRiPt>b", "a b"},
      {"a<style>p{}</STYLE>b", "a b"},
      {"text <!-- unclosed comment", "text"},
      {"<p>ok</p><div", "ok"},
      {"&amp;quot; &lt;b&gt; &quot;q&quot; &#39;a&#039; &#x27;", "&quot; <b> \"q\" 'a' '"},
      {"no tags", "no tags"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(FindLiquidErrors, Cases) {
  const std::string hero = "<div>Liquid error (sections/hero line 12): undefined filter</div>";
  // A message counts only when it names a changed file; "sections/hero.liquid" matches
  // "sections/hero" without its extension.
  EXPECT_EQ(find_liquid_errors(hero, {"sections/hero.liquid", "templates/index.json"}),
            (std::vector<std::string>{"Liquid error (sections/hero line 12): undefined filter"}));
  EXPECT_TRUE(find_liquid_errors(hero, {"templates/index.json"}).empty());
  EXPECT_TRUE(find_liquid_errors(hero, {}).empty());
  // A changed file without an extension is used whole.
  EXPECT_EQ(find_liquid_errors("<p>Liquid syntax error: in README</p><p>Liquid syntax error: in README</p>",
                               {"README"})
                .size(),
            2u);  // the first message runs to the page's end, so the two differ
  // A repeat is kept once: a message longer than the 240 characters kept
  // twice in a row gives the same text at both places.
  const std::string long_error = "Liquid error (sections/hero line 4): " + std::string(250, 'x');
  EXPECT_EQ(find_liquid_errors("<p>" + long_error + "</p><p>" + long_error + "</p>", {"sections/hero.liquid"}),
            (std::vector<std::string>{long_error.substr(0, 240)}));
  std::string eight;
  for (int i = 1; i <= 8; ++i) eight += "<p>Liquid error (sections/hero line " + std::to_string(i) + ")</p>";
  auto six = find_liquid_errors(eight, {"sections/hero.liquid"});
  ASSERT_EQ(six.size(), 6u);
  EXPECT_EQ(six[0].rfind("Liquid error (sections/hero line 1)", 0), 0u);
  EXPECT_EQ(six[5], "Liquid error (sections/hero line 6) Liquid error (sections/hero line 7) Liquid error "
                    "(sections/hero line 8)");
  // A message inside a script body is not reported.
  EXPECT_TRUE(find_liquid_errors("<script>Liquid error (sections/hero)</script>", {"sections/hero.liquid"}).empty());
  // A single message is cut to 240 characters.
  EXPECT_EQ(find_liquid_errors(std::string("Liquid error sections/hero ") + std::string(300, 'x'),
                               {"sections/hero.liquid"})[0]
                .size(),
            240u);
}

TEST(DetectUploadErrors, Cases) {
  // "Upload Errors" without the failure title is not an upload failure.
  EXPECT_EQ(detect_upload_errors("<h1>Upload Errors</h1><p>x</p>"), std::nullopt);
  // With an "Upload Errors" heading, the reason is the text after it; without one, it is the text
  // from the title on.
  EXPECT_EQ(detect_upload_errors("<title>Failed to Upload Theme Files</title><h2>Upload Errors</h2>"
                                 "<li>sections/a.liquid: bad</li>"),
            "sections/a.liquid: bad");
  EXPECT_EQ(detect_upload_errors("<p>Failed to Upload Theme Files</p><p>why</p>"),
            "Failed to Upload Theme Files why");
  // The reason is capped at 1500 characters.
  EXPECT_EQ(detect_upload_errors("Failed to Upload Theme Files Upload Errors " + std::string(2000, 'y'))->size(),
            1500u);
}

}  // namespace
}  // namespace quillmark::page_check
