// update_plan: closing plan items, the two nudges and the saved plan file.
#include "agent/planning/plan_update.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::planning::plan {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using tools::ToolOutput;

// Five open items p1 to p5 with empty notes; only p2 has an approach ("new section"). The fields
// are, in order, id, part, approach, done-when, status and note.
std::vector<PlanItem> five_items() {
  std::vector<PlanItem> items;
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    items.push_back({"p" + n, "Part " + n, i == 2 ? "new section" : "", "Seen " + n, "open", ""});
  }
  return items;
}

// The nudge texts are compared byte for byte with what apply_update returns.
const std::string kDoneNudge =
    "[Quillmark] Before p2 counts as done: the merchant attached a design to match, and a part that merely exists "
    "isn't done. Compare it with their screenshot (layout, order, sizes, spacing, wording, style). If the store "
    "doesn't look like the design yet, change it to match: restyle the section or rebuild it. If it truly already "
    "matches, call update_plan again and say what matches.";

const std::string kBlockNudge =
    "[Quillmark] Don't block p3 because it needs the merchant's content. Use what the store has: its products, "
    "collections, pages and photos, its reviews app, a stock photo (find_image) for a lifestyle image. For facts "
    "only the merchant knows, ask with ask_user if you haven't asked in this request. Never build it with "
    "placeholder or example text. If a fact is still missing, build the rest and leave that setting empty so the "
    "part hides; mark it done and say in the note what they can add. Block only what truly can't be built. If "
    "that's the case here, call update_plan again with the reason.";

class UpdatePlan : public ::testing::Test {
 protected:
  // Runs apply_update on the temp theme with this fixture's plan and nudge set. The sink checks
  // that, at the moment a plan_item event arrives, any saved plan still shows that item as open.
  // This proves the event is sent before plan.json is written.
  ToolOutput update(const json& args, bool design = false) {
    return apply_update(t.root(), args, plan, nudges, design, [&](const turn::TurnEvent& e) {
      const auto& sent = std::get<turn::TurnEvent::PlanItem>(e.value);
      // The event comes before the file is written.
      if (const auto saved = load(t.root()))
        for (const PlanItem& item : *saved)
          if (item.id == sent.id) EXPECT_EQ(item.status, "open") << "plan.json written before plan_item was sent";
      events.push_back(sent);
    });
  }
  theme::testing::TempTheme t;
  // Kept as an optional so that a test can reset it to stand for a request with no plan.
  std::optional<std::vector<PlanItem>> plan = five_items();
  // Holds the nudge texts already given, which is what lets a repeated call go through.
  std::set<std::string> nudges;
  std::vector<turn::TurnEvent::PlanItem> events;
};

TEST_F(UpdatePlan, ClosesAnItemSendsItAndSavesThePlan) {
  // Both the id and the note are expected to be trimmed. The progress text names the first open
  // item, p1, and lists the remaining open ids after "Then:".
  const ToolOutput out = update({{"id", " p2 "}, {"status", "done"}, {"note", "  Built the reviews section  "}});
  EXPECT_EQ(out, (ToolOutput{"Plan: 1 of 5 done. Next: p1: Part 1. Done when: Seen 1 Then: p3, p4, p5.", {}, true}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, "p2");
  EXPECT_EQ(events[0].status, "done");
  EXPECT_EQ(events[0].note, "Built the reviews section");
  EXPECT_EQ((*plan)[1].status, "done");
  const stdfs::path golden = stdfs::path(QM_SOURCE_ROOT) / "libs/agent/tests/golden/plan-after-update.json";
  // With QM_UPDATE_GOLDEN set, the golden file is first overwritten with this run's plan.json, so
  // the comparison that follows passes and the file can be refreshed.
  if (std::getenv("QM_UPDATE_GOLDEN")) stdfs::copy_file(file_path(t.root()), golden, stdfs::copy_options::overwrite_existing);
  EXPECT_EQ(theme::testing::slurp(file_path(t.root())), theme::testing::slurp(golden));
}

TEST_F(UpdatePlan, DoneNudgeWithADesignOnceThenApplied) {
  const json args = {{"id", "p2"}, {"status", "done"}, {"note", "The banner was left UNCHANGED"}};
  // With a design attached, the first "done" is answered with the nudge alone: the nudge is
  // recorded, no event is sent and no file is written.
  EXPECT_EQ(update(args, true), (ToolOutput{kDoneNudge, {}, true}));
  EXPECT_EQ(nudges, std::set<std::string>{kDoneNudge});
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(stdfs::exists(file_path(t.root())));
  // The model insists: applied.
  EXPECT_TRUE(update(args, true).text.starts_with("Plan: 1 of 5 done."));
  EXPECT_EQ(events.size(), 1u);
  // Without a design the same note is no excuse.
  EXPECT_TRUE(update({{"id", "p4"}, {"status", "done"}, {"note", "kept as it is"}}).text.starts_with("Plan: 2 of 5"));
}

TEST_F(UpdatePlan, BlockNudgeWithoutADesignButOnlyWithAPlan) {
  const json args = {{"id", "p3"}, {"status", "blocked"}, {"note", "It needs your photos"}};
  // Blocking is nudged once even without a design; the second identical call is applied and stores
  // "blocked".
  EXPECT_EQ(update(args), (ToolOutput{kBlockNudge, {}, true}));
  EXPECT_TRUE(update(args).ok);
  EXPECT_EQ((*plan)[2].status, "blocked");

  // With no plan the call fails outright and records no nudge.
  plan.reset();
  nudges.clear();
  EXPECT_EQ(update(args), ToolOutput::failed("There's no plan for this request."));
  EXPECT_TRUE(nudges.empty());
}

TEST_F(UpdatePlan, Refusals) {
  const struct {
    json args;
    std::string text;
  } rows[] = {
      {{{"id", "p1"}, {"status", "Done"}, {"note", "x"}}, R"(status must be "done" or "blocked")"},
      {{{"id", "p1"}, {"note", "x"}}, R"(status must be "done" or "blocked")"},
      {{{"id", "p1"}, {"status", "blocked"}, {"note", "   "}}, "Say why it's blocked in the note."},
      {{{"id", "p9"}, {"status", "done"}, {"note", "x"}}, "There's no plan item \"p9\". Items: p1 to p5."},
      {{{"id", "p1 and then some"}, {"status", "done"}}, "There's no plan item \"p1 and the\". Items: p1 to p5."},
      {json::array(), R"(status must be "done" or "blocked")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.dump());
    EXPECT_EQ(update(row.args), ToolOutput::failed(row.text));
  }
  // No refusal changes the plan in memory, sends an event or writes the file.
  EXPECT_EQ(plan, five_items());
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(stdfs::exists(file_path(t.root())));
}

}  // namespace
}  // namespace quillmark::planning::plan
