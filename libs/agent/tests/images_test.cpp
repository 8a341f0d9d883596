/*
 * Tests describe(), which leaves messages unchanged for a model the catalog lets see images and,
 * for a model marked blind, replaces each image part of the user messages with a text part holding
 * a description. Each description comes from a chat request to the catalog's describer helper,
 * sent through the host; FakeHost answers these requests from a queue in order and records each
 * request body. A DescriptionCache shared between calls means a picture already described, or one
 * that failed to be described, is never requested again. The label and prompt depend on the
 * message: pictures next to text about the store preview are treated as screenshots, and others as
 * plain images.
 */
#include "agent/context/images.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../tests/fakes/fake_host.hpp"

namespace quillmark::images {
namespace {

using fakes::FakeHost;

// The compiled catalog with "sonnet" marked as unable to see images.
catalog::Catalog catalog_with_blind_sonnet() {
  // The parsed catalog is changed as JSON and parsed again, so the test catalog goes through the
  // same parse_catalog checks as the compiled one.
  json::Json doc = json::Json::parse(catalog::catalog_text());
  for (auto& m : doc["models"])
    if (m["id"] == "sonnet") m["vision"] = false;
  auto parsed = catalog::parse_catalog(doc.dump());
  EXPECT_TRUE(parsed.ok());
  return parsed.value();
}

// The data string goes after the prefix unchanged; each test uses a distinct marker such as SHOT1,
// so each picture can be found again in the recorded request bodies.
json::Json picture(const std::string& data) {
  return {{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64," + data}}}};
}
json::Json text_part(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
json::Json user(json::Json parts) { return {{"role", "user"}, {"content", std::move(parts)}}; }

TEST(ImageDescriptions, SeeingOrUnknownModelsGetTheirMessagesUnchanged) {
  const auto catalog = catalog_with_blind_sonnet();
  FakeHost host;
  std::vector<json::Json> messages{user({text_part("a design"), picture("AAAA")})};
  const auto original = messages;
  DescriptionCache cache;
  // "opus@high" checks that a suffix after @ is ignored when looking up the model. "unknown-model"
  // is not in the catalog at all. "sonnetx" checks that the blind "sonnet" entry is not matched by
  // prefix.
  for (const char* model : {"opus", "opus@high", "unknown-model", "sonnetx"}) {
    describe(model, messages, cache, host, catalog);
    EXPECT_EQ(messages, original) << model;
  }
  // No describer request is sent for any of these models.
  EXPECT_TRUE(host.chat_bodies().empty());
}

TEST(ImageDescriptions, PicturesBecomeDescriptionsOncePerTurn) {
  const auto catalog = catalog_with_blind_sonnet();
  FakeHost host;
  // Replies are used in the order the pictures appear: SHOT1, SHOT2, then DESIGN. The surrounding
  // spaces in the first reply are expected to be trimmed from the description.
  host.queue_chat(FakeHost::ChatReply::assistant("  Hero with a headline.  "));
  host.queue_chat(FakeHost::ChatReply::assistant("A grid of products."));
  host.queue_chat(FakeHost::ChatReply::assistant("Serif title, beige background."));
  std::vector<json::Json> messages{
      {{"role", "system"}, {"content", "You are..."}},
      user({text_part("Here is the store preview after your change."), picture("SHOT1"), picture("SHOT2")}),
      {{"role", "assistant"}, {"content", "Looking."}},
      user({text_part("Make it look like this"), picture("DESIGN")}),
  };
  DescriptionCache cache;
  describe("sonnet@high", messages, cache, host, catalog);

  // The first user message talks about the store preview, so its pictures get the screenshot
  // label. The design in the later message gets the generic "[Image, ...]" label instead.
  const std::string shot = "[Screenshot, described for you because you can't see images:]\n";
  EXPECT_EQ(messages[1]["content"],
            json::Json::array({text_part("Here is the store preview after your change."),
                               text_part(shot + "Hero with a headline."), text_part(shot + "A grid of products.")}));
  EXPECT_EQ(messages[3]["content"],
            json::Json::array({text_part("Make it look like this"),
                               text_part("[Image, described for you because you can't see images:]\n"
                                         "Serif title, beige background.")}));
  // System messages and plain string contents are left as they are.
  EXPECT_EQ(messages[0]["content"], "You are...");

  const auto bodies = host.chat_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Each request sends one picture on its own, with the fixed system text and the prompt for its
  // kind. It uses the describer model, maxTokens 2000 and cache false.
  const json::Json expected_first = {
      {"model", catalog.helpers.describer},
      {"messages",
       {{{"role", "system"}, {"content", std::string(kSystemText)}},
        {{"role", "user"}, {"content", {text_part(std::string(kScreenshotPrompt)), picture("SHOT1")}}}}},
      {"maxTokens", 2000},
      {"cache", false},
      {"stream", true},  // set by the host on every model request
  };
  EXPECT_EQ(bodies[0], expected_first);
  // The design picture is sent with kDesignPrompt rather than kScreenshotPrompt.
  EXPECT_EQ(bodies[2]["messages"][1]["content"][0]["text"], std::string(kDesignPrompt));
  EXPECT_EQ(bodies[2]["messages"][1]["content"][1], picture("DESIGN"));

  // A later request of the turn that still carries the pictures costs nothing more.
  std::vector<json::Json> later{user({text_part("store preview"), picture("SHOT2")}),
                                user({text_part("again"), picture("DESIGN")})};
  // The bare "sonnet" name is also blind. Because the cache is reused, SHOT2 and DESIGN are
  // answered from it and no new request is added, so the count stays at 3.
  describe("sonnet", later, cache, host, catalog);
  EXPECT_EQ(host.chat_bodies().size(), 3u);
  EXPECT_EQ(later[0]["content"][1], text_part(shot + "A grid of products."));
  EXPECT_EQ(later[1]["content"][1]["text"],
            "[Image, described for you because you can't see images:]\nSerif title, beige background.");
}

TEST(ImageDescriptions, FailedOrEmptyDescriptionsAreCachedAsTheFailureText) {
  const auto catalog = catalog_with_blind_sonnet();
  FakeHost host;
  // The first reply is a host failure and the second is only whitespace. Both count as
  // undescribed.
  host.queue_chat(FakeHost::ChatReply::failure("The AI service is busy."));
  host.queue_chat(FakeHost::ChatReply::assistant("   "));
  std::vector<json::Json> messages{user({picture("ONE"), picture("TWO"), picture("ONE")})};
  DescriptionCache cache;
  describe("sonnet", messages, cache, host, catalog);
  const json::Json failed =
      text_part("[Image, described for you because you can't see images:]\n(This image couldn't be described.)");
  // The third picture repeats ONE and reuses the cached failure text, so only two requests are
  // sent for three pictures.
  EXPECT_EQ(messages[0]["content"], json::Json::array({failed, failed, failed}));
  EXPECT_EQ(host.chat_bodies().size(), 2u);
}

}  // namespace
}  // namespace quillmark::images
