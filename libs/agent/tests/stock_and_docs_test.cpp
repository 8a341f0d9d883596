/*
 * Tests the stock-photo and docs tools against a fake host and a temporary theme. find_image posts
 * a trimmed query, formats each returned photo with an orientation and credit, and stores the
 * photos in the request state's found_photos. use_image accepts only an id stored there: it
 * downloads Pixabay photos into assets through an injected downloader, adds the render snippet,
 * reports the use to the host and records the placement under .quillmark. search_docs joins doc
 * results into markdown sections. The helpers asset_file_name, stock_value, is_pixabay_url, place
 * and record_use are checked on their own.
 */
#include "agent/tools/stock_and_docs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../tests/fakes/fake_host.hpp"
#include "agent/turn/request_state.hpp"
#include "base/atomic_file.hpp"
#include "theme/tests/support/temp_theme.hpp"
#include "base/json.hpp"

namespace quillmark::tools {
namespace {

using json::Json;

// Builds one search result in the host's wire shape, with camelCase keys such as profileUrl. The
// width and height are what decide the orientation shown in the listing.
Json photo(std::string id, std::uint32_t w, std::uint32_t h, std::string alt = "Warm bedroom") {
  return {{"id", id},          {"url", "https://images.example/" + id + ".jpg"},
          {"alt", alt},        {"width", w},
          {"height", h},       {"photographer", "Ana"},
          {"profileUrl", "https://unsplash.com/@ana"}, {"source", "unsplash"}};
}

// Pointing state.host at the fake is how find_image reaches the host. Each test gets a fresh
// state, so found_photos starts empty.
struct FindImage : ::testing::Test {
  fakes::FakeHost host;
  agent::RequestState state;
  void SetUp() override { state.host = &host; }
};

// Orientation comes from the size: 1000×830 is landscape but 1000×834 is square, so the cut
// between them lies near a ratio of 1.2. 800×1000 is portrait. An empty or missing alt prints as
// "no description".
TEST_F(FindImage, ListsPhotosWithOrientationAndRemembersThemAcrossSearches) {
  // The alt text may be empty or missing altogether; neither spoils the search.
  Json no_alt = photo("d4", 600, 400);
  no_alt.erase("alt");
  host.answer_json("/ai/images/search", Json{{"photos", {photo("a1", 1000, 830), photo("b2", 1000, 834, ""),
                                                          photo("c3", 800, 1000), no_alt}}});
  // Surrounding spaces are trimmed, giving "silk sleepwear" both in the listing's heading and in
  // the body sent to the host.
  auto out = find_image::run(state, Json{{"query", "  silk sleepwear "}, {"orientation", "wide"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text,
            "Photos for \"silk sleepwear\" (from Unsplash):\n"
            "1. id a1: Warm bedroom (landscape, 1000×830) by Ana\n"
            "2. id b2: no description (square, 1000×834) by Ana\n"
            "3. id c3: Warm bedroom (portrait, 800×1000) by Ana\n"
            "4. id d4: no description (landscape, 600×400) by Ana\n"
            "Pick one that fits the store and this part of the page, then call use_image with its id.");
  // A search writes nothing to the theme.
  EXPECT_TRUE(out.changed.empty());
  // "wide" is no orientation the platform knows: left out of the body.
  EXPECT_EQ(host.sent_json().at(0)["body"], (Json{{"query", "silk sleepwear"}}));

  // The listing's heading follows the reply's source, not a fixed service: "pixabay" shows as
  // Pixabay. A two-letter query like "ab" is accepted.
  Json pixabay = photo("p9", 10, 10);
  pixabay["source"] = "pixabay";
  host.answer_json("/ai/images/search", Json{{"photos", {pixabay}}});
  // "squarish" is an orientation the platform knows, so unlike "wide" it is passed on in the body.
  out = find_image::run(state, Json{{"query", "ab"}, {"orientation", "squarish"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_NE(out.text.find("(from Pixabay)"), std::string::npos);
  EXPECT_EQ(host.sent_json().at(1)["body"], (Json{{"query", "ab"}, {"orientation", "squarish"}}));
  // Photos from every search stay in found_photos: 4 from the first plus 1 from the second make 5.
  // The missing alt is stored as an empty string.
  EXPECT_EQ(state.found_photos.at("d4").alt, "");
  EXPECT_EQ(state.found_photos.size(), 5u);
  EXPECT_EQ(state.found_photos.at("c3").height, 1000u);
  EXPECT_EQ(state.found_photos.at("p9").source, "pixabay");
}

TEST_F(FindImage, RefusalsAndFailures) {
  // find_image appends this advice to a host error, so the model leaves the image for the
  // merchant.
  const std::string leave = " Leave the image settings for the merchant to fill, and say so in your summary.";
  // " é " trims to one character, which is two bytes, and is refused while "ab" passes. The
  // minimum is therefore counted in characters, not bytes. A missing query gives the same text.
  EXPECT_EQ(find_image::run(state, Json{{"query", " é "}}).text, "Describe the photo in a few words.");
  EXPECT_EQ(find_image::run(state, Json::object()).text, "Describe the photo in a few words.");
  // Refusals happen before any request reaches the host.
  EXPECT_TRUE(host.sent_json().empty());

  // A host failure comes back as not ok, with its message followed by the advice above.
  host.answer_json("/ai/images/search", err(std::string("not signed in")));
  auto out = find_image::run(state, Json{{"query", "sofa"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "not signed in" + leave);

  Json bad_width = photo("x", 1, 1);
  bad_width["width"] = -3;
  Json no_url = photo("x", 1, 1);
  no_url.erase("url");
  Json alt_not_text = photo("x", 1, 1);
  alt_not_text["alt"] = 7;
  // Each malformed reply is rejected as a whole with "unexpected response: ". The cases are a
  // missing photos list, a negative width, a missing url, a non-text alt, an entry that is not an
  // object, and null.
  for (const Json& reply : {Json{{"items", Json::array()}}, Json{{"photos", {bad_width}}}, Json{{"photos", {no_url}}},
                            Json{{"photos", {alt_not_text}}},
                            Json{{"photos", {"x"}}}, Json(nullptr)}) {
    host.answer_json("/ai/images/search", reply);
    out = find_image::run(state, Json{{"query", "sofa"}});
    EXPECT_FALSE(out.ok) << reply.dump();
    EXPECT_TRUE(out.text.starts_with("unexpected response: ")) << out.text;
  }
  // No photo from a rejected reply is stored.
  EXPECT_TRUE(state.found_photos.empty());

  // An empty photo list is a success, not a failure, and comes with a hint to simplify the query.
  host.answer_json("/ai/images/search", Json{{"photos", Json::array()}});
  out = find_image::run(state, Json{{"query", "sofa"}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "No photos found for \"sofa\". Try simpler words (a subject and a mood).");
}

// search_docs takes the host directly rather than a request state.
TEST(SearchDocs, JoinsResultsAndPassesFailuresOn) {
  fakes::FakeHost host;
  // " a " trims to one character and is refused without any request.
  EXPECT_EQ(search_docs(host, Json{{"query", " a "}}).text, "Give a search query, e.g. “section schema presets”.");
  EXPECT_TRUE(host.sent_json().empty());

  host.answer_json("/ai/docs", Json{{"results",
                                     {{{"title", "image_url"}, {"url", "https://docs/x"}, {"content", "Widths."}},
                                      {{"title", "img"}, {"url", "https://docs/y"}, {"content", "Tag."}}}}});
  auto out = search_docs(host, Json{{"query", "ab"}});
  EXPECT_TRUE(out.ok);
  // Each result becomes "## title (url)" followed by its content. The results are separated by a
  // blank line, with no trailing newline.
  EXPECT_EQ(out.text, "## image_url (https://docs/x)\nWidths.\n\n## img (https://docs/y)\nTag.");
  // The request carries the path and a body holding only the trimmed query.
  EXPECT_EQ(host.sent_json().at(0), (Json{{"path", "/ai/docs"}, {"body", {{"query", "ab"}}}}));

  host.answer_json("/ai/docs", Json{{"results", Json::array()}});
  out = search_docs(host, Json{{"query", "zzz"}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, "No matching docs found. Try other words.");

  // A non-text title makes the whole reply unexpected.
  host.answer_json("/ai/docs", Json{{"results", {{{"title", 3}, {"url", "u"}, {"content", "c"}}}}});
  out = search_docs(host, Json{{"query", "zzz"}});
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.text.starts_with("unexpected response: ")) << out.text;

  // Unlike find_image, search_docs passes the host's error text on unchanged.
  host.answer_json("/ai/docs", err(std::string("The AI service is busy.")));
  out = search_docs(host, Json{{"query", "zzz"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "The AI service is busy.");
}

// The fields carry path parts in the id, an upper-case extension followed by a query string in the
// url, and a pipe and newline in the photographer. They exercise the cleaning done by the helpers.
stock::StockPhoto pixabay_photo() {
  return {.id = "../x/y", .url = "https://pixabay.com/get/abc.PNG?x=1", .alt = "Shelf", .width = 1200,
          .height = 800, .photographer = "Bo|b\n", .profile_url = "https://pixabay.com/users/bob",
          .source = "pixabay"};
}

TEST(StockValues, AssetNameValueAndHostRule) {
  auto p = pixabay_photo();
  // The id keeps only letters, digits and "-": "../x/y" stays inside assets/.
  EXPECT_EQ(stock::asset_file_name(p), "quillmark-pixabay-xy.png");
  // Only letters, digits and "-" are kept and the id is capped at 40 characters: the 50 "a"s keep
  // 40 and "-é" is lost past the cap. The "jpeg" extension is written as ".jpg".
  p.id = std::string(50, 'a') + "-é";
  p.url = "https://pixabay.com/get/abc.jpeg";
  EXPECT_EQ(stock::asset_file_name(p), "quillmark-pixabay-" + std::string(40, 'a') + ".jpg");
  // The value is six fields joined by "|": file name, photographer, profile url, width, height and
  // source. In the photographer, the pipe becomes a space and the trailing newline goes, so
  // "Bo|b\n" gives "Bo b".
  EXPECT_EQ(stock::stock_value(pixabay_photo()),
            "quillmark-pixabay-xy.png|Bo b|https://pixabay.com/users/bob|1200|800|pixabay");
  auto u = pixabay_photo();
  u.source = "unsplash";
  u.url = "https://images.unsplash.com/p?a=1|2";
  // For Unsplash the first field is the photo's url rather than a file name, and its own pipe is
  // also turned into a space.
  EXPECT_EQ(stock::stock_value(u), "https://images.unsplash.com/p?a=1 2|Bo b|https://pixabay.com/users/bob|1200|800|unsplash");

  // Only https is accepted, with no user part, on pixabay.com or one of its subdomains. A bare
  // host or a query with no path passes. "pixabay.com" showing up in the path, as a prefix of
  // another host, or as part of a longer name does not count.
  struct Case { const char* url; bool ok; };
  for (const Case& c : {Case{"https://pixabay.com/get/x.jpg", true}, Case{"https://cdn.pixabay.com/x", true},
                        Case{"https://pixabay.com", true}, Case{"https://pixabay.com?x", true},
                        Case{"http://pixabay.com/x", false}, Case{"https://user@pixabay.com/x", false},
                        Case{"https://evilpixabay.com/x", false}, Case{"https://pixabay.com.evil.org/x", false},
                        Case{"https://", false}, Case{"https://x.org/pixabay.com", false}})
    EXPECT_EQ(stock::is_pixabay_url(c.url), c.ok) << c.url;
}

TEST(UseImagePlace, TextForEachSourceAndAnAltThatStaysOneLiquidLiteral) {
  auto p = pixabay_photo();
  // The alt holds double quotes and Liquid tag delimiters, which must not end the literal or open
  // a tag.
  p.alt = "Say \"hi\" %} {% render 'x' %}";
  // With true the text also names the saved asset and the added snippet. The later call with false
  // and a Pexels source shows neither sentence.
  std::string text = use_image::place(p, true);
  // In the render tag the alt's double quotes become single ones and "%}" is split into "% }", so
  // it stays one quoted literal. The credit line keeps the raw photographer, pipe and newline
  // included.
  EXPECT_EQ(text,
            "Photo ../x/y by Bo|b\n is ready to place. Saved it in the theme as assets/quillmark-pixabay-xy.png. "
            "(Added snippets/quillmark-stock-image.liquid, which shows it with its credit.)\n"
            "Put this exact value in a text setting of the section or block (for example `stock_photo`, label \"Stock "
            "photo\", info \"From Pixabay. Pick an image above to use your own instead.\"), as the value in the "
            "template or as the setting's default:\n"
            "quillmark-pixabay-xy.png|Bo b|https://pixabay.com/users/bob|1200|800|pixabay\n"
            "Render it next to the image setting, so the merchant's own image wins when they pick one:\n"
            "{% render 'quillmark-stock-image', image: section.settings.image, stock: section.settings.stock_photo, "
            "alt: \"Say 'hi' % } {% render 'x' % }\", sizes: '100vw' %}\n"
            "In your summary, credit it: Photo by Bo|b\n on Pixabay.");
  p.source = "pexels";
  text = use_image::place(p, false);
  EXPECT_EQ(text.find("(Added"), std::string::npos);
  EXPECT_EQ(text.find("Saved it"), std::string::npos);
  EXPECT_NE(text.find("on Pexels."), std::string::npos);
}

// Recording p at 100, other at 150, then p again at 200 leaves [other, p]. Re-recording replaces
// p's entry with the new time and moves it to the end. Entries keep the id, url, source and credit
// but not alt or size.
TEST(StockRecord, OneEntryPerPhotoWithTheNewestTime) {
  theme::testing::TempTheme t;
  auto p = pixabay_photo();
  stock::record_use(t.root(), p, 100);
  auto other = p;
  other.id = "other";
  stock::record_use(t.root(), other, 150);
  stock::record_use(t.root(), p, 200);
  auto list = json::parse_strict(theme::testing::slurp(t.root() / ".quillmark/images.json")).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "other");
  EXPECT_EQ(list[1], (Json{{"id", "../x/y"}, {"photographer", "Bo|b\n"}, {"placedAt", 200},
                           {"profileUrl", "https://pixabay.com/users/bob"}, {"source", "pixabay"},
                           {"url", "https://pixabay.com/get/abc.PNG?x=1"}}));
  // An unreadable record starts over rather than failing the call.
  ASSERT_TRUE(fs::write_atomic(t.root() / ".quillmark/images.json", "{not json").ok());
  // After the corrupt file, the list holds only this new entry.
  stock::record_use(t.root(), other, 300);
  list = json::parse_strict(theme::testing::slurp(t.root() / ".quillmark/images.json")).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["placedAt"], 300);
}

// The downloader counts its calls and returns answer, which tests may replace with an error. SetUp
// seeds found_photos with two Unsplash photos and the Pixabay one, as a find_image call would
// have, and answers the host's /ai/images/use with null.
struct UseImage : ::testing::Test {
  fakes::FakeHost host;
  agent::RequestState state;
  theme::testing::TempTheme theme;
  int downloads = 0;
  Result<std::string> answer = std::string("\xff\xd8jpeg");
  // The lambda captures this and reads answer when it is called, so a test can change answer after
  // SetUp and still affect the next download.
  use_image::Download download = [this](const std::string&) {
    ++downloads;
    return answer;
  };
  void SetUp() override {
    state.host = &host;
    state.project_folder = theme.root();
    host.answer_json("/ai/images/use", Json(nullptr));
    auto u = pixabay_photo();
    u.id = "u1";
    u.source = "unsplash";
    u.url = "https://images.unsplash.com/u1?q=80";
    state.found_photos["u1"] = u;
    auto u2 = u;
    u2.id = "u2";
    state.found_photos["u2"] = u2;
    state.found_photos["../x/y"] = pixabay_photo();
  }
  // now is the timestamp that record_use stores as placedAt.
  ToolOutput use(const std::string& id, std::int64_t now = 100) {
    return use_image::run(state, Json{{"id", id}}, download, now);
  }
};

TEST_F(UseImage, UnsplashPhotosAddTheSnippetOnceAndNoAsset) {
  auto out = use("u1");
  ASSERT_TRUE(out.ok) << out.text;
  // Unsplash photos are used by url: only the snippet is written and nothing is downloaded.
  EXPECT_EQ(out.changed, std::vector<std::string>{"snippets/quillmark-stock-image.liquid"});
  EXPECT_NE(out.text.find("(Added snippets/quillmark-stock-image.liquid"), std::string::npos);
  EXPECT_EQ(theme::testing::slurp(theme.root() / "snippets/quillmark-stock-image.liquid"), use_image::kSnippet);
  EXPECT_FALSE(std::filesystem::exists(theme.root() / "assets") &&
               !std::filesystem::is_empty(theme.root() / "assets"));
  EXPECT_EQ(downloads, 0);

  // An edited snippet is never rewritten.
  theme.write("snippets/quillmark-stock-image.liquid", "mine");
  // The snippet now exists, so this use changes nothing in the theme and omits the "(Added"
  // sentence.
  out = use("u2");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_TRUE(out.changed.empty());
  EXPECT_EQ(out.text.find("(Added"), std::string::npos);
  EXPECT_EQ(theme::testing::slurp(theme.root() / "snippets/quillmark-stock-image.liquid"), "mine");
  // Every use, including one that changes no file, reports the photo's id to /ai/images/use.
  ASSERT_EQ(host.sent_json().size(), 2u);
  EXPECT_EQ(host.sent_json()[1], (Json{{"path", "/ai/images/use"}, {"body", {{"id", "u2"}}}}));
}

// The first use writes the downloaded bytes into the asset and adds the snippet. Both paths appear
// in changed.
TEST_F(UseImage, APixabayPhotoIsDownloadedOnceInsideAssets) {
  auto out = use("../x/y", 100);
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.changed, (std::vector<std::string>{"assets/quillmark-pixabay-xy.png",
                                                   "snippets/quillmark-stock-image.liquid"}));
  EXPECT_EQ(theme::testing::slurp(theme.root() / "assets/quillmark-pixabay-xy.png"), "\xff\xd8jpeg");
  // The asset already exists, so the second use downloads nothing and changes nothing. It still
  // updates the record's placedAt from 100 to 200.
  out = use("../x/y", 200);
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_TRUE(out.changed.empty());
  EXPECT_EQ(downloads, 1);
  auto list = json::parse_strict(theme::testing::slurp(theme.root() / ".quillmark/images.json")).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["placedAt"], 200);
}

// An id not found by find_image in this request is refused.
TEST_F(UseImage, RefusalsAndFailuresWriteNothing) {
  EXPECT_EQ(use("nope").text, "Use an id from this request's find_image results.");

  answer = err(std::string("not an image"));
  // The download comes before the snippet write: when it fails, the snippet is never added.
  auto out = use("../x/y");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text,
            "Couldn't download the photo (not an image). Try another one, or leave the image for the merchant to pick.");
  EXPECT_FALSE(std::filesystem::exists(theme.root() / "snippets/quillmark-stock-image.liquid"));

  auto off_site = pixabay_photo();
  off_site.url = "https://user@pixabay.com/x.jpg";
  state.found_photos["../x/y"] = off_site;
  // A url that breaks the host rule is refused before any download. The count stays at the 1 from
  // the failed attempt, and no record is written.
  EXPECT_EQ(use("../x/y").text, "This photo can't be downloaded. Pick another.");
  EXPECT_EQ(downloads, 1);
  EXPECT_FALSE(std::filesystem::exists(theme.root() / ".quillmark/images.json"));
}

TEST_F(UseImage, AFailedSnippetWriteIsAFailureAndNoChange) {
  // A file where the snippets folder belongs: the write fails whoever runs the test.
  theme.write("snippets", "not a folder");
  // The snippet write failure is reported with the system's reason. changed stays empty, since
  // nothing was written.
  auto out = use("u1");
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.text.starts_with("Couldn't add snippets/quillmark-stock-image.liquid: ")) << out.text;
  EXPECT_TRUE(out.changed.empty());
}

}  // namespace
}  // namespace quillmark::tools
