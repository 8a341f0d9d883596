// The screenshot review of a big request through the driver: the page looked
// at, the probes' findings, the vision model's report reopening plan items,
// the glance card of a clean look, and what a failing look or request leaves.
#include "agent/checks/eyes.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "agent/checks/after_answer.hpp"
#include "base/ids.hpp"
#include "support/checked_request.hpp"
#include "support/files.hpp"

namespace quillmark::checks {
namespace {

using agent_testing::CheckedRequest;
using fakes::FakeHost;
using nlohmann::json;
using planning::PlanItem;

// A probe result with every findings list empty. Tests copy it and fill one list at a time, so
// each finding can be traced to a single entry.
json clean_probe() {
  return {{"width", 1024}, {"height", 3000}, {"overflow", json::array()}, {"broken", json::array()},
          {"placeholders", json::array()}, {"liquid", json::array()}};
}

// Builds the host's answer to a look: two desktop and four phone screenshots as plain strings,
// plus the two probe results. Cards are expected to carry the first of each list, base64 encoded,
// as the after and phone pictures.
host::PageLook look_of(json desktop = clean_probe(), json phone = clean_probe()) {
  host::PageLook look;
  look.desktop_shots = {"desk-1", "desk-2"};
  look.phone_shots = {"phone-1", "phone-2", "phone-3", "phone-4"};
  look.desktop_probe = std::move(desktop);
  look.phone_probe = std::move(phone);
  return look;
}

// Wraps the arguments in a single report_check tool call, the form the review reads from the
// vision model. The arguments pass through untouched, so tests can also send malformed ones.
FakeHost::ChatReply report(json arguments) {
  return FakeHost::ChatReply::tool_calls({{{"id", "r1"}, {"name", "report_check"}, {"arguments", std::move(arguments)}}});
}

// Cards carry screenshots base64 encoded, so expected events are built with the same encoder.
std::string b64(const std::string& bytes) { return ids::base64_encode(bytes); }

// A big request with the preview open that changed a section.
struct BigRequest : CheckedRequest {
  // The request is marked big and the preview is open, which the review needs. The current page is
  // a product page, and the single changed section gives the check something to look at.
  BigRequest() {
    state.limits.big = true;
    host.preview_is_open = true;
    host.current_page = "/products/shirt";
    host.look_reply = look_of();
    change({{"sections/hero.liquid", "<div class=\"hero\">New</div>\n"}});
  }
};

// Two done items and one blocked. The reports below judge p1 to p3, but only the done item judged
// missing gets reopened; p3 stays blocked even when judged missing.
std::vector<PlanItem> three_items() {
  return {{"p1", "Announcement bar", "", "The bar shows the offer", "done", "Added"},
          {"p2", "Free shipping badge", "new section", "A badge under the price", "done", "Added"},
          {"p3", "Reviews", "", "Stars under the title", "blocked", "Needs an app"}};
}

// With the plain change the look names no page (nullopt). Touching templates/index.json, even by
// one appended newline, sends the look to "/". Both checks pass because the probes are clean.
TEST(ScreenshotReview, TheHomeTemplateChangedOpensTheHomePage) {
  BigRequest r;
  EXPECT_EQ(r.check(2), std::nullopt);
  BigRequest home;
  home.change({{"templates/index.json", agent_testing::slurp(home.repo.dir / "templates/index.json") + "\n"}});
  EXPECT_EQ(home.check(2), std::nullopt);
  EXPECT_EQ(r.host.looked(), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(home.host.looked(), (std::vector<std::optional<std::string>>{"/"}));
}

// Order of the findings: phone overflow, then desktop overflow, broken images, Liquid errors.
// Desktop overflow drops the non-text 7 and carries no advice. Broken images from both probes are
// merged, sorted and deduplicated: gallery, banner and gallery, collage give "banner, collage,
// gallery". Each Liquid error gets its own dash line.
TEST(ScreenshotReview, ProbeFindingsInOrder) {
  json phone = clean_probe();
  phone["overflow"] = {"hero", "slideshow"};
  phone["broken"] = {"gallery", "banner"};
  json desktop = clean_probe();
  desktop["overflow"] = {"table", 7};
  desktop["broken"] = {"gallery", "collage"};
  desktop["liquid"] = {"Liquid error (sections/hero line 3): bad", "Liquid syntax error: x"};
  EXPECT_EQ(eyes::probe_findings(look_of(desktop, phone)),
            (std::vector<std::string>{
                "On a phone (390px wide) these sections are wider than the screen, so the page scrolls sideways: "
                "hero, slideshow. Make them fit (wrap, stack or shrink on small screens).",
                "On a desktop these sections are wider than the window: table.",
                "Images fail to load in: banner, collage, gallery. Check their URLs or settings.",
                "The page shows Liquid errors:\n- Liquid error (sections/hero line 3): bad\n- Liquid syntax error: x"}));
  // A null desktop probe and a string phone probe are not objects. They yield no finding rather
  // than an error.
  host::PageLook unreadable = look_of(nullptr, json("not a probe"));
  EXPECT_TRUE(eyes::probe_findings(unreadable).empty());
}

TEST(ScreenshotReview, UnseenDoneItemsAreReopenedAndSentBack) {
  BigRequest r;
  r.state.plan = three_items();
  json phone = clean_probe();
  phone["overflow"] = {"hero"};
  r.host.look_reply = look_of(clean_probe(), phone);
  json issues = json::array();
  // Eight issues go in, but the message keeps at most six texts: Issue 1 and 3 to 7. Issue 8 is
  // dropped.
  for (int i = 1; i <= 8; ++i) issues.push_back("Issue " + std::to_string(i));
  issues[1] = 42;  // not text: skipped, and the seventh text takes its place
  // p9 is not in the plan and is ignored. p1 judged done keeps its state, and p3 is blocked, so
  // only p2 is reopened.
  r.host.queue_chat(report({{"items",
                             {{{"id", "p1"}, {"verdict", "done"}, {"evidence", "A bar at the top"}},
                              {{"id", "p2"}, {"verdict", "missing"}, {"evidence", std::string(300, 'e')}},
                              {{"id", "p3"}, {"verdict", "missing"}, {"evidence", "No stars"}},
                              {{"id", "p9"}, {"verdict", "different"}}}},
                            {"issues", issues}}));

  // The 300-character evidence is cut to 240, both in the message and in the reopened item's note.
  const std::string evidence(240, 'e');
  // The call number passed to check becomes the id of the look's tool rows (look-6).
  EXPECT_EQ(r.check(6),
            "[Quillmark] A look at the page (screenshots on a desktop and a phone) found:\n"
            "- On a phone (390px wide) these sections are wider than the screen, so the page scrolls sideways: hero. "
            "Make them fit (wrap, stack or shrink on small screens).\n"
            "- p2: Free shipping badge. Seen: " + evidence + "\n"
            "- Issue 1\n- Issue 3\n- Issue 4\n- Issue 5\n- Issue 6\n- Issue 7\n"
            "Fix these, mark reopened plan items done again with update_plan, then summarize.");

  // The reopened item gets status open and a note naming what was not seen. The plan is also saved
  // in the repository, so the loaded copy matches.
  std::vector<PlanItem> expected = three_items();
  expected[1].status = "open";
  expected[1].note = "Not on the page yet: " + evidence;
  EXPECT_EQ(*r.state.plan, expected);
  EXPECT_EQ(planning::plan::load(r.repo.dir), expected);
  // A look with findings closes its Preview row with ok false and sends no glance card. The
  // plan_item event comes between the two rows.
  EXPECT_EQ(r.events.texts(),
            (std::vector<std::string>{
                R"({"type":"tool_use","id":"look-6","name":"Preview","summary":"the page on a desktop and a phone"})",
                R"({"type":"plan_item","id":"p2","status":"open","note":"Not on the page yet: )" + evidence + R"("})",
                R"({"type":"tool_result","id":"look-6","ok":false})"}));
  // looked records that the look happened. look_shown stays false because no card went out.
  EXPECT_TRUE(r.state.looked);
  EXPECT_FALSE(r.state.look_shown);
  EXPECT_FALSE(r.state.applied_done);  // its turn comes in the next call
}

// Both done items are reported done, and there are no issues or probe findings. The check passes,
// and a done card with an empty missing list follows the ok row, with before null. p3, blocked,
// goes unreported and changes nothing.
TEST(ScreenshotReview, ACleanLookShowsADoneCard) {
  BigRequest r;
  r.state.plan = three_items();
  r.host.queue_chat(report({{"items", {{{"id", "p1"}, {"verdict", "done"}, {"evidence", "Bar"}},
                                       {{"id", "p2"}, {"verdict", "done"}, {"evidence", "Badge"}}}},
                            {"issues", json::array()}}));
  EXPECT_EQ(r.check(4), std::nullopt);
  EXPECT_TRUE(r.state.look_shown);
  EXPECT_EQ(r.events.texts(),
            (std::vector<std::string>{
                R"({"type":"tool_use","id":"look-4","name":"Preview","summary":"the page on a desktop and a phone"})",
                R"({"type":"tool_result","id":"look-4","ok":true})",
                R"({"type":"glance","before":null,"after":")" + b64("desk-1") + R"(","phone":")" + b64("phone-1") +
                    R"(","verdict":"done","missing":[]})"}));
  // The next call neither looks nor shows again.
  EXPECT_EQ(r.check(5), std::nullopt);
  // Only one look in all: the second check did not ask the host again.
  EXPECT_EQ(r.host.looked().size(), 1u);
}

// After a look with findings, the next call looks again only to show a not_done card. The card's
// missing list holds the probe finding text, and the other after-answer checks then run in that
// same call.
TEST(ScreenshotReview, AfterFindingsTheNextCallOnlyShowsACardAndGoesOn) {
  BigRequest r;
  json phone = clean_probe();
  phone["overflow"] = {"hero"};
  r.host.look_reply = look_of(clean_probe(), phone);
  // The snippet's Lorem ipsum is what the placeholder check reports in the second call.
  r.change({{"snippets/promo.liquid", "<p>Lorem ipsum</p>\n"}});
  const auto first = r.check(3);  // no plan: the probes alone
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("[Quillmark] A look at the page")) << *first;
  EXPECT_FALSE(r.state.applied_done);

  const auto second = r.check(5);
  ASSERT_TRUE(second);  // the placeholder check, in the same call as the second look
  EXPECT_TRUE(second->starts_with("[Quillmark] Shoppers would see placeholder text")) << *second;
  EXPECT_TRUE(r.state.applied_done && r.state.look_shown);
  const auto texts = r.events.texts();
  ASSERT_EQ(texts.size(), 3u);  // the first look's row, then only the card
  EXPECT_EQ(texts[2], R"({"type":"glance","before":null,"after":")" + b64("desk-1") + R"(","phone":")" +
                          b64("phone-1") + R"(","verdict":"not_done","missing":[")" +
                          eyes::probe_findings(*r.host.look_reply).front() + R"("]})");
  // The third call does nothing more, leaving two looks in total.
  EXPECT_EQ(r.check(7), std::nullopt);
  EXPECT_EQ(r.host.looked().size(), 2u);
}

// When the host cannot give a look (no reply), the check passes. The row closes ok true, no model
// is asked and no card is shown, yet looked is still set.
TEST(ScreenshotReview, AFailedLookPassesWithASuccessfulRow) {
  BigRequest r;
  r.state.plan = three_items();
  r.host.look_reply = std::nullopt;
  EXPECT_EQ(r.check(3), std::nullopt);
  EXPECT_EQ(r.events.texts(),
            (std::vector<std::string>{
                R"({"type":"tool_use","id":"look-3","name":"Preview","summary":"the page on a desktop and a phone"})",
                R"({"type":"tool_result","id":"look-3","ok":true})"}));
  EXPECT_TRUE(r.host.chat_bodies().empty());
  EXPECT_TRUE(r.state.looked);
  EXPECT_FALSE(r.state.look_shown);
}

// Whatever goes wrong with the model's reply, the result is the same. This covers a failed call,
// plain text, arguments that are not an object, and items that are not a list. The probe finding
// alone is sent back, the plan is left as it was, and the model was asked exactly once.
TEST(ScreenshotReview, AFailedOrUnreadableReportLeavesTheProbeFindings) {
  json desktop = clean_probe();
  desktop["broken"] = {"gallery"};
  const std::string message =
      "[Quillmark] A look at the page (screenshots on a desktop and a phone) found:\n"
      "- Images fail to load in: gallery. Check their URLs or settings.\n"
      "Fix these, mark reopened plan items done again with update_plan, then summarize.";
  const FakeHost::ChatReply replies[] = {
      FakeHost::ChatReply::failure("The AI service couldn't be reached."),
      FakeHost::ChatReply::assistant("All fine."),                 // no report_check call
      report(json("not an object")),                              // no items
      report({{"items", "p1"}}),                                  // items not a list
  };
  for (const auto& reply : replies) {
    BigRequest r;
    r.state.plan = three_items();
    r.host.look_reply = look_of(desktop);
    r.host.queue_chat(reply);
    EXPECT_EQ(r.check(2), message);
    EXPECT_EQ(*r.state.plan, three_items());
    EXPECT_EQ(r.host.chat_bodies().size(), 1u);
  }
}

// The chat body sent to the vision model is compared with a golden file. The plan gains a fourth
// done item, and the conversation holds an older text, the merchant's message with three design
// images, and a later preview image.
TEST(ScreenshotReview, TheRequestBody) {
  BigRequest r;
  r.state.plan = three_items();
  r.state.plan->push_back({"p4", "Size guide", "", "A link opens the chart", "done", ""});
  // The merchant's message opens with the application's notes and carries
  // three pictures; later messages are the application's own.
  r.state.conversation = {
      {{"role", "user"}, {"content", "An older request"}},
      {{"role", "user"},
       {"content",
        {{{"type", "text"}, {"text", "[Quillmark] Last change: a bar\n\n[The merchant's new message]\nBuild this"}},
         eyes::jpeg_image_part("design-1"), eyes::jpeg_image_part("design-2"), eyes::jpeg_image_part("design-3")}}},
      {{"role", "assistant"}, {"content", "Done."}},
      {{"role", "user"},
       {"content", {{{"type", "text"}, {"text", "[Quillmark] The store preview as it looks now:"}},
                    eyes::jpeg_image_part("preview")}}},
      {{"role", "user"}, {"content", "[Quillmark] These parts of the plan aren't done yet: ..."}}};
  // An empty items list is a readable report. With clean probes the check passes.
  r.host.queue_chat(report({{"items", json::array()}}));
  EXPECT_EQ(r.check(2), std::nullopt);
  ASSERT_EQ(r.host.chat_bodies().size(), 1u);
  json body = r.host.chat_bodies().front();
  body.erase("stream");  // the host's own
  const auto golden = std::filesystem::path(QM_SOURCE_ROOT) / "libs/agent/tests/golden/look-request.json";
  // Setting QM_UPDATE_GOLDEN rewrites the golden file from the current body, so the comparison
  // after it then holds trivially.
  if (std::getenv("QM_UPDATE_GOLDEN")) agent_testing::put(golden, body.dump(2) + "\n");
  EXPECT_EQ(body.dump(2) + "\n", agent_testing::slurp(golden));

  // Without a merchant's message to take designs from: none.
  EXPECT_TRUE(eyes::reference_images({{{"role", "user"}, {"content", "[Quillmark] note"}}}).empty());
}

}  // namespace
}  // namespace quillmark::checks
