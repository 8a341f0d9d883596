// The checks after a final answer as one driver: their order, their limits,
// the flags that make a check run once, and the progress rows, over a real
// repository, the fake CLI's Theme Check and the fake development server.
#include "agent/checks/after_answer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "../../../tests/fakes/storefront.hpp"
#include "agent/checks/theme_tools_and_checks.hpp"
#include "agent/turn/run.hpp"
#include "support/files.hpp"
#include "support/checked_request.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::checks {
namespace {

using agent_testing::CheckedRequest;
using nlohmann::json;
using planning::PlanItem;

// Builds one report entry for a file, with a single LiquidHTMLSyntaxError at a zero-based row. The
// gate message shows the row one higher, so row 0 prints as :1 and row 2 as :3.
json error_in(const std::string& path, int row, const std::string& message) {
  return {{"path", path},
          {"offenses",
           {{{"check", "LiquidHTMLSyntaxError"}, {"severity", 0}, {"start_row", row}, {"end_row", row},
             {"message", message}}}}};
}

// With nothing changed, no plan and no brief, no check runs, even though the preview is open, the
// limits are big and a before capture exists. There is no Theme Check, chat, look, decide or
// screenshot call, no progress row, and no run-once flag set.
TEST(AfterAnswer, NothingChangedNoPlanNoBriefRunsNothing) {
  CheckedRequest r;
  r.host.preview_is_open = true;
  r.state.limits.big = true;
  r.state.before_capture = agent::BeforeCapture{json::object(), std::string("jpeg")};
  // check takes the step number and returns the message that sends the model back, or nullopt to
  // let the answer stand.
  EXPECT_EQ(r.check(4), std::nullopt);
  EXPECT_EQ(r.cli.count("theme check"), 0);
  EXPECT_TRUE(r.host.chat_bodies().empty());
  EXPECT_TRUE(r.host.looked().empty());
  EXPECT_TRUE(r.host.decide_calls().empty());
  EXPECT_TRUE(r.host.shot_targets().empty());
  EXPECT_TRUE(r.events.types().empty());
  EXPECT_FALSE(r.state.applied_done || r.state.placeholders_done || r.state.glance_done || r.state.looked);

  // Once the merchant stopped the turn, nothing runs even with changes.
  r.change({{"sections/hero.liquid", "<p>Broken {% if %}</p>\n"}});
  r.theme_check_report(json::array({error_in("sections/hero.liquid", 0, "Unclosed if")}));
  // Cancelling is honoured before any work, so the broken file is never sent to Theme Check.
  r.state.cancel.cancel();
  EXPECT_EQ(r.check(5), std::nullopt);
  EXPECT_EQ(r.cli.count("theme check"), 0);
}

// Only items whose status is open are listed. Each shows its id, title, the bracketed note when it
// is not empty, and its done-when; done and blocked items are skipped.
TEST(AfterAnswer, OpenPlanItemsThreeTimesThenNone) {
  CheckedRequest r;
  r.state.plan = std::vector<PlanItem>{
      {"p1", "Announcement bar", "", "The bar shows the offer", "done", "Added"},
      {"p2", "Free shipping badge", "new section", "A badge under the price", "open", ""},
      {"p3", "Reviews", "", "Stars under the title", "blocked", "Needs an app"},
      {"p4", "Size guide", "", "A link opens the chart", "open", ""},
  };
  const std::string message =
      "[Quillmark] These parts of the plan aren't done yet:\n"
      "p2: Free shipping badge [new section]. Done when: A badge under the price\n"
      "p4: Size guide. Done when: A link opens the chart\n"
      "Build them now, calling update_plan as each is done. If one truly can't be done, mark it blocked with the "
      "reason. Then summarize.";
  // The same message comes back on three successive answers. The fourth gets nullopt because the
  // plan check counts its passes in fix_rounds.plan and stops at three.
  for (std::uint64_t step : {2, 3, 4}) EXPECT_EQ(r.check(step), message) << step;
  EXPECT_EQ(r.check(5), std::nullopt);
  EXPECT_EQ(r.state.fix_rounds.plan, 3u);
  // Without changes nothing else ran, and the plan check shows no row.
  EXPECT_EQ(r.cli.count("theme check"), 0);
  EXPECT_TRUE(r.events.types().empty());
  EXPECT_FALSE(r.state.applied_done || r.state.placeholders_done);

  // Every item closed: nothing to list, and no pass counted.
  CheckedRequest closed;
  closed.state.plan = std::vector<PlanItem>{{"p1", "Bar", "", "Shows", "done", ""}, {"p2", "Stars", "", "Shows", "blocked", "No app"}};
  // With nothing open the check returns nullopt without counting a pass, so the limit is spent
  // only on real sends.
  EXPECT_EQ(closed.check(2), std::nullopt);
  EXPECT_EQ(closed.state.fix_rounds.plan, 0u);
}

// Theme Check errors in a changed file send the model back twice. After that the gate is skipped,
// and the store page check, which finds the Liquid error in the fake server's page, sends it back
// twice more. Each check shows a tool_use and a tool_result row whose id joins the check's name
// and the step.
TEST(AfterAnswer, GateTwiceThenThePageCheckWithRowsPerStep) {
  CheckedRequest r;
  theme::testing::TempTheme pages;
  // The page the fake server returns already contains the Liquid error text that the page check
  // looks for.
  pages.write("index.html", "<p>Liquid error (sections/hero line 3): undefined filter shout</p>");
  fakes::Storefront server({"--pages", pages.root().string()});
  // Pointing the host at the fake server gives the page check a page to fetch.
  r.host.dev_origin = server.base();
  r.change({{"sections/hero.liquid", "<p>{{ 'x' | shout }}</p>\n"}});
  r.theme_check_report(json::array({error_in("sections/hero.liquid", 0, "Unknown filter shout")}));

  const std::string gate =
      "[Quillmark] Theme Check found errors in files you changed. Fix them, then summarize again:\n"
      "sections/hero.liquid:1 LiquidHTMLSyntaxError: Unknown filter shout";
  const std::string page =
      "[Quillmark] The store page shows Liquid errors from files you changed:\n"
      "- Liquid error (sections/hero line 3): undefined filter shout\n"
      "Fix them, then check again.";
  EXPECT_EQ(r.check(3), gate);
  EXPECT_EQ(r.check(5), gate);
  EXPECT_EQ(r.check(7), page);  // the gate has had its two passes
  EXPECT_EQ(r.check(9), page);
  EXPECT_EQ(r.state.fix_rounds.theme_check, 2u);
  EXPECT_EQ(r.state.fix_rounds.page, 2u);
  EXPECT_FALSE(r.state.applied_done);  // nothing after a check that sent the model back

  // With both limits spent the answer stands. Only now do the applied and placeholder checks run
  // and mark themselves done.
  EXPECT_EQ(r.check(11), std::nullopt);
  EXPECT_TRUE(r.state.applied_done && r.state.placeholders_done);
  EXPECT_EQ(r.events.texts(), (std::vector<std::string>{
                                  R"({"type":"tool_use","id":"gate-3","name":"Theme Check","summary":"files changed"})",
                                  R"({"type":"tool_result","id":"gate-3","ok":false})",
                                  R"({"type":"tool_use","id":"gate-5","name":"Theme Check","summary":"files changed"})",
                                  R"({"type":"tool_result","id":"gate-5","ok":false})",
                                  R"({"type":"tool_use","id":"page-7","name":"Preview","summary":"the store page"})",
                                  R"({"type":"tool_result","id":"page-7","ok":false})",
                                  R"({"type":"tool_use","id":"page-9","name":"Preview","summary":"the store page"})",
                                  R"({"type":"tool_result","id":"page-9","ok":false})",
                              }));
}

// Here the checks go through ThemeToolsAndChecks rather than the test helper. The placeholder
// check finds "Lorem ipsum" in the changed snippet and reports it lowercased and quoted. It sets
// its flag along with applied_done, so it reports only once.
TEST(AfterAnswer, FileChecksRunOnceEachThroughTheSeam) {
  CheckedRequest r;
  r.change({{"snippets/promo.liquid", "<p>Lorem ipsum</p>\n"}});
  agent::ThemeToolsAndChecks tools(r.options.theme_check);
  const auto first = tools.run_after_answer(r.state, 2);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("[Quillmark] Shoppers would see placeholder text")) << *first;
  EXPECT_NE(first->find("snippets/promo.liquid: \"lorem ipsum\""), std::string::npos);
  EXPECT_TRUE(r.state.applied_done && r.state.placeholders_done);
  // The text is still there, but the check had its one pass.
  EXPECT_EQ(tools.run_after_answer(r.state, 3), std::nullopt);
  EXPECT_EQ(r.cli.count("theme check"), 1);  // the second gate came from the cache
}

}  // namespace
}  // namespace quillmark::checks

namespace quillmark::checks {
namespace {

// A whole turn with the program's seam: an edit leaves a Theme Check error,
// the checks send the model back with it, the model fixes it, and the turn ends.
TEST(AfterAnswer, AWholeTurnFixesWhatTheGateFound) {
  CheckedRequest r;
  // The fake CLI answers the first theme check with one error and exit code 1, and the second with
  // an empty report.
  r.cli.answer("theme check",
               {{"sequence",
                 {{{"report", json::array({error_in("sections/header.liquid", 2, "Unclosed tag 'if'")})}, {"exit", 1}},
                  {{"report", json::array()}}}}});
  agent::ThemeToolsAndChecks tools(r.options.theme_check);
  using Reply = fakes::FakeHost::ChatReply;
  // Builds a model reply that calls edit_file on the header, replacing from with to.
  auto edit = [](const std::string& id, const std::string& from, const std::string& to) {
    return Reply::tool_calls({{{"id", id},
                               {"name", "edit_file"},
                               {"arguments", {{"path", "sections/header.liquid"}, {"old", from}, {"new", to}}}}});
  };
  // The chat replies are used in order: add an unclosed if, answer, get sent back by the gate,
  // remove the if, and answer again.
  r.host.queue_chat(edit("call_1", "<header class=\"header\">", "<header class=\"header\">{% if sticky %}"));
  r.host.queue_chat(Reply::assistant("The header is sticky now."));
  r.host.queue_chat(edit("call_2", "{% if sticky %}", ""));
  r.host.queue_chat(Reply::assistant("Fixed the unclosed tag; the header is done."));

  turn::TurnInputs in;
  in.project_id = "shop-1";
  in.project_folder = r.repo.dir;
  in.model_spec = "sonnet@high";
  in.message = "Fix this Theme Check error in the header";  // no prelude, no library section
  in.permission_mode = agent::PermissionMode::AcceptEdits;
  in.host = &r.host;
  in.tools = &tools;
  in.sink = r.events.sink();
  in.interrupt = r.host.interrupt_flag;
  ManualClock clock;
  in.clock = &clock;
  std::vector<json> conversation;
  // run drives the whole turn and appends each message to conversation, which is inspected
  // afterwards.
  turn::run(in, conversation);

  // Theme Check ran once per final answer. The first run found the error; the second found none,
  // and the turn ended.
  EXPECT_EQ(r.cli.count("theme check"), 2);
  const std::vector<std::string> texts = r.events.texts();
  auto shown = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
  EXPECT_TRUE(shown(R"({"type":"tool_use","id":"gate-2","name":"Theme Check","summary":"files changed"})"));
  EXPECT_TRUE(shown(R"({"type":"tool_result","id":"gate-2","ok":false})"));
  const json sent_back = {{"role", "user"},
                          {"content",
                           "[Quillmark] Theme Check found errors in files you changed. Fix them, then summarize "
                           "again:\nsections/header.liquid:3 LiquidHTMLSyntaxError: Unclosed tag 'if'"}};
  EXPECT_NE(std::find(conversation.begin(), conversation.end(), sent_back), conversation.end());
  const std::vector<turn::TurnEvent> events = r.events.events();
  // The last event must be Done; printing the texts on failure shows what came instead.
  const auto* done = events.back().get_if<turn::TurnEvent::Done>();
  ASSERT_NE(done, nullptr) << testing::PrintToString(texts);
  EXPECT_TRUE(done->ok);
  EXPECT_EQ(done->text, "Fixed the unclosed tag; the header is done.");
  // The second edit took effect on disk, and the unclosed tag is gone.
  EXPECT_EQ(agent_testing::slurp(r.repo.dir / "sections/header.liquid").find("{% if sticky %}"), std::string::npos);
}

}  // namespace
}  // namespace quillmark::checks
