// store_ideas on small fixture projects made here, one file per condition, and
// store_notes.
#include "commands/store/store_ideas.hpp"
#include "support/command_harness.hpp"
#include "workspace/notes.hpp"
#include "workspace/store_profile.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using json::Json;

namespace {

// A home page with sample text and no reviews, a product page without shipping
// or size words, a header group still greeting with "Welcome to our store".
const char* kHome = R"({
  // the home page
  "sections": {
    "banner": {"type": "image-banner", "blocks": {"h": {"type": "heading"}}},
    "text": {"type": "rich-text", "settings": {"text": "Talk about your brand"}}
  },
  "order": ["banner", "text"]
})";
const char* kProduct = R"({"sections": {"main": {"type": "main-product", "blocks": {"t": {"type": "title"}}}}})";
const char* kHeader = R"({"type": "header", "sections": {"announcement": {"type": "announcement-bar",
  "blocks": {"a": {"type": "announcement", "settings": {"text": "Welcome to our store"}}}},
  "header": {"type": "header", "settings": {"sticky_header_type": "none"}}}, "order": ["announcement", "header"]})";

// Fixture that writes small projects to disk and calls the store_ideas command by project id;
// title(n) turns the 1-based idea numbers used in these tests into catalogue titles.
class StoreIdeas : public CommandTest {
 protected:
  // A project with the given files (relative path -> text) and product types.
  std::string project(const std::string& id, const std::map<std::string, std::string>& files,
                      const std::vector<std::string>& product_types = {}) {
    // Each file path is relative to the project root; the store profile is written only when
    // product types are given, so an empty list means "no profile" rather than "a profile with no
    // types".
    auto p = add_project(id);
    for (const auto& [path, text] : files) write_file(stdfs::path(p.path) / path, text);
    if (!product_types.empty()) {
      store_profile::StoreProfile profile;
      profile.fetched_at = 1700000000;
      profile.name = "Aurora";
      // Every type gets the same count of 3, so these tests exercise only which types are present,
      // not how many products each has.
      for (const auto& t : product_types) profile.product_types.emplace_back(t, 3);
      write_file(store_profile::profile_path(p.path), store_profile::to_text(profile));
    }
    return id;
  }
  // Returns only the titles, in answer order; a failed call is reported by EXPECT_TRUE, and the
  // test carries on with whatever value came back.
  std::vector<std::string> titles(const std::string& id) {
    Answer a = call("store_ideas", {{"projectId", id}});
    EXPECT_TRUE(a.ok) << a.error;
    std::vector<std::string> out;
    for (const auto& idea : a.value) out.push_back(idea["title"].get<std::string>());
    return out;
  }
  // 1-based: title(1) reads kStoreIdeas[0], so n must lie between 1 and the catalogue's size.
  static std::string title(int n) { return std::string(commands::kStoreIdeas[n - 1].title); }
};

}  // namespace

// All five header, home and product conditions hold here, so ideas 1 to 5 match; the answer still
// holds only three, taken in catalogue order rather than in any ranking.
TEST_F(StoreIdeas, FirstThreeOfTheMatchingIdeasInCatalogueOrder) {
  project("full", {{"templates/index.json", kHome}, {"templates/product.json", kProduct},
                   {"sections/header-group.json", kHeader}},
          {"Mugs", "T-Shirts"});
  Answer a = call("store_ideas", {{"projectId", "full"}});
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_EQ(a.value.size(), 3u);
  // The first idea is compared whole, in compact form, which also fixes its key order: title, why,
  // prompt.
  EXPECT_EQ(json::compact(a.value[0]),
            R"({"title":"Show customer reviews on your home page","why":"Shoppers trust a store more when they see what other customers say.","prompt":"Add a testimonials section to the home page with three short customer reviews and star ratings that fit what we sell."})");
  EXPECT_EQ(a.value[1]["title"], title(2));
  EXPECT_EQ(a.value[2]["title"], title(3));
  // Without the store profile, idea 3 drops out and idea 4 moves up.
  project("no-profile", {{"templates/index.json", kHome}, {"templates/product.json", kProduct},
                         {"sections/header-group.json", kHeader}});
  // Idea 3 needs the store profile, so without it the fourth matching idea fills the third place.
  EXPECT_EQ(titles("no-profile"), (std::vector<std::string>{title(1), title(2), title(4)}));
  // Without home and product pages: the header's two ideas.
  project("header-only", {{"sections/header-group.json", kHeader}});
  // With only the header group, ideas 4 and 5 match: the greeting announcement and the sticky
  // header set to "none".
  EXPECT_EQ(titles("header-only"), (std::vector<std::string>{title(4), title(5)}));
  EXPECT_EQ(std::string(commands::kStoreIdeas[3].why),
            "The bar at the top is the first thing shoppers read; \"Welcome to our store\" sells nothing.");
}

// Any "type" value containing a review word suppresses idea 1, whatever its case and wherever it
// sits in the value. Each project has only a rich-text home page, so no other idea matches either,
// and the answer is empty.
TEST_F(StoreIdeas, ReviewTypesSuppressTheFirstIdea) {
  for (const char* type : {"product-reviews", "Testimonials", "judge-me-REVIEW-widget"}) {
    // The project id comes from a hash of the type, so each loop pass writes its own project.
    std::string id = std::string("p-") + std::to_string(std::hash<std::string>{}(type) % 100000);
    project(id, {{"templates/index.json",
                  std::string(R"({"sections":{"a":{"type":"rich-text","blocks":{"b":{"type":")") + type +
                      R"("}}}}})"}});
    // Streaming the type names the failing pass when the answer is not empty.
    EXPECT_TRUE(titles(id).empty()) << type;
  }
  // A "type" that is no text, and review words outside "type" members, do not count.
  project("other", {{"templates/index.json", R"({"sections":{"a":{"type":"rich-text","settings":{"text":"reviews",
     "type":5}}}})"}});
  // The number 5 under "type" and the word "reviews" in a text setting leave idea 1 in place.
  EXPECT_EQ(titles("other"), std::vector<std::string>{title(1)});
}

TEST_F(StoreIdeas, APageThatDoesNotParse) {
  // The product page is cut off and cannot be parsed, so it yields neither product idea. The home
  // page text "{ Image with text" is not JSON either.
  const std::string broken_product = R"({"sections": {"main": {"type": "main-product"  )";  // cut off
  project("broken", {{"templates/product.json", broken_product}, {"templates/index.json", "{ Image with text"}},
          {"Dresses"});
  // Neither idea 2 nor 3 although the raw text has no shipping or size word;
  // the broken home page still gives idea 6.
  EXPECT_EQ(titles("broken"), std::vector<std::string>{title(6)});
  // The product page mentions shipping and size: neither idea.
  project("covered", {{"templates/product.json", R"({"x":"Free Shipping and a SIZE chart"})"}}, {"Hoodies"});
  // Shipping and size words are matched whatever their case: "Free Shipping" and "SIZE" are enough
  // to keep out both product ideas.
  EXPECT_TRUE(titles("covered").empty());
  project("refund", {{"templates/product.json", R"({"x":"Refunds within 30 days"})"}}, {"Hoodies"});
  // Refund wording keeps idea 2 out just as shipping wording does, but Hoodies with no size word
  // on the page still gives idea 3.
  EXPECT_EQ(titles("refund"), std::vector<std::string>{title(3)});
}

// Idea 3 depends on the profile's product types: Footwear and Sneakers bring it, Mugs alone do
// not. The word "shipping" on the page keeps idea 2 out in both projects.
TEST_F(StoreIdeas, ProductTypesOfTheStoreProfile) {
  const std::map<std::string, std::string> product = {{"templates/product.json", R"({"x":"shipping"})"}};
  project("shoes", product, {"Footwear", "Sneakers"});
  EXPECT_EQ(titles("shoes"), std::vector<std::string>{title(3)});
  project("mugs", product, {"Mugs"});
  EXPECT_TRUE(titles("mugs").empty());
}

TEST_F(StoreIdeas, StickyHeaderTestRunsOnTheCompactText) {
  // The spaces and the line break around the colon do not prevent the match, because the "none"
  // test runs on the compact text. A header group with no "type" members still gives idea 5.
  project("sticky", {{"sections/header-group.json", "{\"sections\": {\"h\": {\"settings\": {\"sticky_header_type\" :\n \"none\"}}}}"}});
  EXPECT_EQ(titles("sticky"), std::vector<std::string>{title(5)});
  project("stays", {{"sections/header-group.json", R"({"sections":{"h":{"settings":{"sticky_header_type":"always"}}}})"}});
  EXPECT_TRUE(titles("stays").empty());
  // A project with no files at all gives no ideas and is not an error.
  project("empty", {});
  EXPECT_TRUE(titles("empty").empty());
}

// With nothing saved, store_notes answers an empty brief and an empty list. Once saved, the brief
// comes back trimmed and the notes come back in saved order with keys id, text, kind, by, at.
TEST_F(StoreIdeas, StoreNotesOfAProject) {
  auto p = add_project("notes");
  Answer none = call("store_notes", {{"projectId", "notes"}});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(json::compact(none.value), R"({"brief":"","notes":[]})");
  write_file(notes::brief_path(p.path), "  Sell coffee to busy people.\n");
  ASSERT_TRUE(notes::save(p.path, {{"n1", "Use warm colours", "preference", "you", 1700000001},
                                   {"n2", "Built a banner", "built", "ai", 1700000002}})
                  .ok());
  Answer some = call("store_notes", {{"projectId", "notes"}});
  EXPECT_EQ(json::compact(some.value),
            R"({"brief":"Sell coffee to busy people.","notes":[{"id":"n1","text":"Use warm colours","kind":"preference","by":"you","at":1700000001},)"
            R"({"id":"n2","text":"Built a banner","kind":"built","by":"ai","at":1700000002}]})");
}
