// The before-and-after glance of a small request: when it is skipped, which
// picture it takes, the card, the decision sample, the log line and the
// request bodies, over a scripted host and a real repository.
#include "agent/checks/glance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "agent/turn/checkpoints.hpp"
#include "agent/turn/finish_request.hpp"
#include "base/clock.hpp"
#include "base/ids.hpp"
#include "support/checked_request.hpp"
#include "support/files.hpp"

namespace quillmark::checks {
namespace {

using agent_testing::CheckedRequest;
using fakes::FakeHost;
using nlohmann::json;

// One section of a page fingerprint: id, hash, and top and height in pixels. Tests mark a section
// changed by giving it a new hash.
json section(const std::string& id, const std::string& hash, double top, double height) {
  return {{"id", id}, {"hash", hash}, {"top", top}, {"height", height}};
}

// The page path, its scroll position and a 900 px view height, with the sections. The glance
// compares a before and an after fingerprint of this form.
json fingerprint(double scroll, json sections, const std::string& path = "/") {
  return {{"path", path}, {"scrollY", scroll}, {"viewHeight", 900}, {"sections", std::move(sections)}};
}

// At scroll 0 the view covers 0 to 900. Announcement (0 to 40) and hero (40 to 940) reach into it,
// while feature (1200 to 1300) and footer (3000 to 3300) lie below.
json before_sections() {
  return json::array({section("announcement", "a1", 0, 40), section("hero", "h1", 40, 900),
                      section("feature", "f1", 1200, 100), section("footer", "o1", 3000, 300)});
}

// A single report_glance tool call carrying the arguments as given, malformed ones included.
FakeHost::ChatReply glance_report(json arguments) {
  return FakeHost::ChatReply::tool_calls({{{"id", "g1"}, {"name", "report_glance"}, {"arguments", std::move(arguments)}}});
}

std::string b64(const std::string& bytes) { return ids::base64_encode(bytes); }

// A small request with a brief, the preview open and the merchant's view
// taken before the first change; the decision sample is off unless set.
struct SmallRequest : CheckedRequest {
  // Sub-second nanos of 7 mean no decision call is made (see TheDecisionSample). Only the
  // announcement bar's hash changes, and it sits in view, so the merchant's view is the picture
  // taken.
  SmallRequest() {
    clock.set_subsec_nanos(7);
    state.clock = &clock;
    state.brief = turn::Brief{"Make the announcement bar red", "Top of every page", {"The bar is red", "Text stays white"}, {}};
    state.before_capture = agent::BeforeCapture{fingerprint(0, before_sections()), std::string("before-jpeg")};
    host.preview_is_open = true;
    json after = before_sections();
    after[0]["hash"] = "a2";  // the bar changed, in view
    host.fingerprint_reply = fingerprint(0, after);
    host.section_shot_reply = "after-jpeg";
    change({{"sections/announcement-bar.liquid", "<div class=\"bar\" style=\"background:red\"></div>\n"}});
  }
  // Calls glance directly with the real catalog, bypassing the driver.
  void run() { glance(state, catalog::load_catalog()); }
  std::string log_text() const { return agent_testing::slurp(repo.dir / ".quillmark/glance.jsonl"); }

  // Milliseconds since the epoch; the log line's at field holds the whole seconds, 1765000000.
  ManualClock clock{1'765'000'000'123};
};

// Each case alone ends the glance before any host call: no fingerprint, no picture, no chat. The
// cases are a mobile-menu goal, a skip word in the location, no done-when point, only the settings
// schema changed, no before capture, no brief, and a closed preview.
TEST(Glance, SkippedWithoutAnyHostCall) {
  struct Case {
    const char* what;
    void (*setup)(SmallRequest&);
  };
  const Case cases[] = {
      {"a brief about the mobile menu",
       [](SmallRequest& r) { r.state.brief->goal = "Make the mobile menu links bigger"; }},
      {"a skip word in the place", [](SmallRequest& r) { r.state.brief->location = "The cart drawer"; }},
      {"no done-when point", [](SmallRequest& r) { r.state.brief->done_when.clear(); }},
      {"only the settings schema changed",
       [](SmallRequest& r) { r.state.changed_files = {"config/settings_schema.json"}; }},
      {"no before capture", [](SmallRequest& r) { r.state.before_capture.reset(); }},
      {"no brief", [](SmallRequest& r) { r.state.brief.reset(); }},
      {"the preview closed", [](SmallRequest& r) { r.host.preview_is_open = false; }},
  };
  for (const Case& c : cases) {
    SmallRequest r;
    c.setup(r);
    r.run();
    EXPECT_TRUE(r.events.types().empty()) << c.what;
    EXPECT_TRUE(r.host.shot_targets().empty()) << c.what;
    EXPECT_TRUE(r.host.chat_bodies().empty()) << c.what;
    EXPECT_FALSE(r.state.before_capture) << c.what;  // taken out all the same
  }
}

// Here the host is asked but the glance ends without a card or a chat. The causes are another page
// path, no after fingerprint, an unchanged fingerprint with only a price snippet changed, and a
// failed picture.
TEST(Glance, NothingWhenThePageOrThePicturesCannotBeHad) {
  struct Case {
    const char* what;
    void (*setup)(SmallRequest&);
  };
  const Case cases[] = {
      {"the merchant went to another page",
       [](SmallRequest& r) { r.host.fingerprint_reply = fingerprint(0, before_sections(), "/collections/all"); }},
      {"no after fingerprint", [](SmallRequest& r) { r.host.fingerprint_reply.reset(); }},
      {"no section changed and no file that shows in every view",
       [](SmallRequest& r) {
         r.host.fingerprint_reply = fingerprint(0, before_sections());
         r.state.changed_files = {"snippets/price.liquid"};
       }},
      {"the after picture failed", [](SmallRequest& r) { r.host.section_shot_reply.reset(); }},
  };
  for (const Case& c : cases) {
    SmallRequest r;
    c.setup(r);
    r.run();
    EXPECT_TRUE(r.events.types().empty()) << c.what;
    EXPECT_TRUE(r.host.chat_bodies().empty()) << c.what;
  }
}

TEST(Glance, ThePictureTaken) {
  auto changed = [](json sections, std::size_t index) {
    sections[index]["hash"] = "new";
    return sections;
  };
  struct Case {
    const char* what;
    json after;
    std::set<std::string> files;
    // A shot target is either a scroll position (the merchant's view) or a section id (the section
    // itself).
    preview::ShotTarget target;
    const char* shot;
  };
  // A settings change shows everywhere, so the view at 250 is taken. Hero (40 to 940) against the
  // view 490 to 1390 is 450 of 900 px in view, so the view at 490. Footer at 3000 is far below, so
  // the section itself. Feature (1200 to 1300) lies wholly inside the view 1000 to 1900, so the
  // view. Promo (850 to 1250) shows only 50 of 400 px in the view 0 to 900, so the section itself.
  const Case cases[] = {
      {"a colour of the theme settings", fingerprint(250, before_sections()), {"config/settings_data.json"}, 250.0,
       "merchant's view"},
      {"a section half in view", fingerprint(490, changed(before_sections(), 1)), {"sections/hero.liquid"}, 490.0,
       "merchant's view"},
      {"a section far below", fingerprint(0, changed(before_sections(), 3)), {"sections/footer.liquid"},
       std::string("footer"), "changed section"},
      {"100 px inside 900 px", fingerprint(1000, changed(before_sections(), 2)), {"sections/feature.liquid"}, 1000.0,
       "merchant's view"},
      {"a new section just under the view, too little of it shown",
       fingerprint(0, [] {
         json s = before_sections();
         s.push_back(section("promo", "p1", 850, 400));
         return s;
       }()),
       {"sections/promo.liquid"}, std::string("promo"), "changed section"},
  };
  for (const Case& c : cases) {
    SmallRequest r;
    r.state.changed_files = c.files;
    r.host.fingerprint_reply = c.after;
    r.host.queue_chat(glance_report({{"verdict", "done"}}));
    r.run();
    EXPECT_EQ(r.host.shot_targets(), std::vector<preview::ShotTarget>{c.target}) << c.what;
    ASSERT_FALSE(r.log_text().empty()) << c.what;
    EXPECT_EQ(json::parse(r.log_text()).at("shot"), c.shot) << c.what;
  }
  // No view height: nothing counts as in view.
  SmallRequest r;
  json after = fingerprint(0, changed(before_sections(), 0));
  // With view height 0 even the changed bar at top 0 is not in view, so it is shot by its id.
  after["viewHeight"] = 0;
  r.host.fingerprint_reply = after;
  r.run();
  EXPECT_EQ(r.host.shot_targets(), std::vector<preview::ShotTarget>{std::string("announcement")});
}

// The non-text 3 is dropped and missing is capped at four texts, so e is left out. The log line's
// keys come sorted, and jev is null because nanos 7 asked no decision.
TEST(Glance, TheCardAndTheLogLine) {
  SmallRequest r;
  r.host.queue_chat(glance_report(
      {{"verdict", "not_done"}, {"missing", json::array({"The bar is still blue", 3, "No white text", "c", "d", "e"})}}));
  r.run();
  EXPECT_EQ(r.events.texts(),
            std::vector<std::string>{R"({"type":"glance","before":")" + b64("before-jpeg") + R"(","after":")" +
                                     b64("after-jpeg") +
                                     R"(","phone":null,"verdict":"not_done","missing":["The bar is still blue",)"
                                     R"("No white text","c","d"]})"});
  EXPECT_EQ(r.log_text(),
            R"({"at":1765000000,"doneWhen":["The bar is red","Text stays white"],"goal":"Make the announcement bar )"
            R"(red","jev":null,"missing":["The bar is still blue","No white text","c","d"],"shot":"merchant's view",)"
            R"("verdict":"not_done"})"
            "\n");
  // A second glance appends.
  r.state.before_capture = agent::BeforeCapture{fingerprint(0, before_sections()), std::nullopt};
  r.host.queue_chat(glance_report({{"verdict", "done"}, {"missing", "none"}}));
  r.run();
  // The second log line is whatever follows the first newline.
  const std::string second = r.log_text().substr(r.log_text().find('\n') + 1);
  EXPECT_EQ(json::parse(second).at("missing"), json::array());
  EXPECT_EQ(r.events.texts().back(), R"({"type":"glance","before":null,"after":")" + b64("after-jpeg") +
                                         R"(","phone":null,"verdict":"done","missing":[]})");
}

// The log is the program's own record, not part of the theme: the change
// committed after the request holds the request's files alone, and nothing is
// left over for the next request to commit as a change made outside.
TEST(Glance, TheLogStaysOutOfTheProjectsHistory) {
  // Two glances leave two log lines. The commit holds only the changed section, git status lists
  // nothing, not even untracked files, and no commit in any branch ever held the log.
  SmallRequest r;
  for (int i = 0; i < 2; ++i) {
    r.state.before_capture = agent::BeforeCapture{fingerprint(0, before_sections()), std::nullopt};
    r.host.queue_chat(glance_report({{"verdict", "done"}, {"missing", json::array()}}));
    r.run();
  }
  const std::string log = r.log_text();
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  auto made = checkpoints::commit_ai_change(r.repo.dir, "Make the announcement bar red", {}, turn::checkpoint_paths(r.state));
  ASSERT_TRUE(made.ok() && made->has_value());
  ASSERT_EQ((*made)->files.size(), 1u);
  EXPECT_EQ((*made)->files[0].path, "sections/announcement-bar.liquid");
  EXPECT_EQ(git::testing::git_out(r.repo.dir, {"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_EQ(git::testing::git_out(r.repo.dir, {"log", "--all", "--format=", "--name-only", "--", std::string(glance::kLogPath)}), "");
  // Said once, however many lines the log gets.
  const std::string exclude = "\n" + agent_testing::slurp(r.repo.dir / ".git/info/exclude");
  const std::string line = "\n" + std::string(glance::kLogPath) + "\n";
  EXPECT_NE(exclude.find(line), std::string::npos) << exclude;
  EXPECT_EQ(exclude.find(line), exclude.rfind(line)) << exclude;
}

// Four replies are tried: a failed chat, plain text, a verdict that is not text, and arguments
// that are not an object. Each still gives a card with both pictures and verdict null, but no log
// file is written.
TEST(Glance, WithoutAReportACardWithoutVerdictAndNoLogLine) {
  const FakeHost::ChatReply replies[] = {FakeHost::ChatReply::failure("The AI service couldn't be reached."),
                                         FakeHost::ChatReply::assistant("Looks done."),
                                         glance_report({{"verdict", 1}}), glance_report(json("text"))};
  for (const auto& reply : replies) {
    SmallRequest r;
    r.host.queue_chat(reply);
    r.run();
    EXPECT_EQ(r.events.texts(), std::vector<std::string>{R"({"type":"glance","before":")" + b64("before-jpeg") +
                                                         R"(","after":")" + b64("after-jpeg") +
                                                         R"(","phone":null,"verdict":null,"missing":[]})"});
    EXPECT_FALSE(std::filesystem::exists(r.repo.dir / ".quillmark/glance.jsonl"));
  }
}

// The sub-second nanos decide whether the decision is asked. With 0, 20 and 40 it is, and also
// with no nanos; with 7 and 999999999 it is not. jev takes the shows.noul answer only when it is a
// number; text or a failed call leaves null.
TEST(Glance, TheDecisionSample) {
  struct Case {
    std::optional<std::uint32_t> nanos;
    std::optional<Result<json>> reply;  // none: no decision asked
    json jev;
  };
  const Case cases[] = {
      {0, Result<json>(json{{"answers", {{"shows", {{"noul", 1}}}}}}), 1.0},
      {20, Result<json>(json{{"answers", {{"shows", {{"noul", 0.75}}}}}}), 0.75},
      {std::nullopt, Result<json>(json{{"answers", {{"shows", {{"noul", "high"}}}}}}), nullptr},  // before 1970
      {40, Result<json>(err("The decision service couldn't be reached.")), nullptr},
      {7, std::nullopt, nullptr},
      {999'999'999, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SmallRequest r;
    r.clock.set_subsec_nanos(c.nanos);
    if (c.reply) r.host.queue_decide(*c.reply);
    r.host.queue_chat(glance_report({{"verdict", "done"}}));
    r.run();
    // value_or(1) only labels the failing case when the nanos are absent.
    EXPECT_EQ(r.host.decide_calls().size(), c.reply ? 1u : 0u) << c.nanos.value_or(1);
    EXPECT_EQ(json::parse(r.log_text()).at("jev"), c.jev) << c.nanos.value_or(1);
  }
}

// Chat and decision bodies are compared together with a golden file. QM_UPDATE_GOLDEN rewrites it
// from the current bodies.
TEST(Glance, RequestBodies) {
  SmallRequest r;
  r.clock.set_subsec_nanos(10);
  r.host.queue_decide(json{{"answers", {{"shows", {{"noul", 0.5}}}}}});
  r.host.queue_chat(glance_report({{"verdict", "done"}}));
  r.run();
  ASSERT_EQ(r.host.chat_bodies().size(), 1u);
  ASSERT_EQ(r.host.decide_calls().size(), 1u);
  json chat = r.host.chat_bodies().front();
  chat.erase("stream");  // the host's own
  const json bodies = {{"chat", chat}, {"decide", r.host.decide_calls().front()}};
  const auto golden = std::filesystem::path(QM_SOURCE_ROOT) / "libs/agent/tests/golden/glance-requests.json";
  if (std::getenv("QM_UPDATE_GOLDEN")) agent_testing::put(golden, bodies.dump(2) + "\n");
  EXPECT_EQ(bodies.dump(2) + "\n", agent_testing::slurp(golden));
}

// Through the driver the glance runs once and sets glance_done. A new before capture on the next
// call brings no second card or chat.
TEST(Glance, RunsOnceThroughTheDriver) {
  SmallRequest r;
  r.host.queue_chat(glance_report({{"verdict", "done"}}));
  EXPECT_EQ(r.check(3), std::nullopt);
  EXPECT_TRUE(r.state.glance_done);
  EXPECT_EQ(r.events.types(), std::vector<std::string>{"glance"});
  r.state.before_capture = agent::BeforeCapture{fingerprint(0, before_sections()), std::string("again")};
  EXPECT_EQ(r.check(4), std::nullopt);
  EXPECT_EQ(r.events.types().size(), 1u);
  EXPECT_EQ(r.host.chat_bodies().size(), 1u);
}

}  // namespace
}  // namespace quillmark::checks
