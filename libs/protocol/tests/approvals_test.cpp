/*
 * Tests the agent's approval pieces. It covers ApprovalDecision's accepted JSON forms and their
 * exact error texts, and the one-shot channel whose sender waits in PendingApprovals while a
 * receiver blocks. It also checks SteeringQueue's take-and-close rules and the message texts built
 * by json_errors.
 */
#include <gtest/gtest.h>

#include <thread>

#include "protocol/approvals.hpp"
#include "protocol/json_errors.hpp"

using namespace quillmark;
using agent::ApprovalDecision;
using json::Json;

TEST(ApprovalDecision, JsonForms) {
  const std::pair<Json, ApprovalDecision> ok[] = {
      {"allow", ApprovalDecision::allow()},
      {{{"allow", nullptr}}, ApprovalDecision::allow()},
      {"deny", ApprovalDecision::deny()},
      {{{"deny", nullptr}}, ApprovalDecision::deny()},
      {{{"answer", "the blue one"}}, ApprovalDecision::with_answer("the blue one")},
  };
  for (const auto& [form, want] : ok) {
    auto d = ApprovalDecision::from_json(form);
    ASSERT_TRUE(d) << form.dump();
    EXPECT_EQ(*d, want);
    EXPECT_EQ(*ApprovalDecision::from_json(d->to_json()), want);
  }
  // A bare "answer" lacks its text, so it is refused as a unit variant. An empty map and a map
  // with two keys give the same message. Unknown names list the three allowed variants.
  const std::pair<Json, std::string> bad[] = {
      {"answer", "invalid type: unit variant, expected newtype variant"},
      {"maybe", "unknown variant `maybe`, expected one of `allow`, `deny`, `answer`"},
      {1, "invalid type: integer `1`, expected enum ApprovalDecision"},
      {Json::array({"allow"}), "invalid type: sequence, expected enum ApprovalDecision"},
      {Json::object(), "invalid value: map, expected map with a single key"},
      {{{"allow", nullptr}, {"deny", nullptr}}, "invalid value: map, expected map with a single key"},
      {{{"answer", 3}}, "invalid type: integer `3`, expected a string"},
      {{{"allow", true}}, "invalid type: boolean `true`, expected unit"},
      {{{"later", nullptr}}, "unknown variant `later`, expected one of `allow`, `deny`, `answer`"},
  };
  for (const auto& [form, message] : bad) {
    auto d = ApprovalDecision::from_json(form);
    ASSERT_FALSE(d) << form.dump();
    EXPECT_EQ(d.error(), message);
  }
}

TEST(ApprovalChannel, OneShotSemantics) {
  {
    auto [tx, rx] = agent::approval_channel();
    // send is called on an rvalue, so the sender is moved into the thread and used once; wait
    // blocks until the decision arrives.
    std::thread t([tx = std::move(tx)]() mutable { ASSERT_TRUE(std::move(tx).send(ApprovalDecision::deny()).ok()); });
    EXPECT_EQ(rx.wait(), ApprovalDecision::deny());
    t.join();
  }
  {
    // A dropped sender closes the channel: the waiting side gets none.
    agent::PendingApprovals pending;
    auto [tx, rx] = agent::approval_channel();
    pending.insert("ai-1", std::move(tx));
    auto [tx2, rx2] = agent::approval_channel();
    pending.insert("ai-2", std::move(tx2));
    // Clearing from another thread destroys both stored senders, so each blocked wait returns none
    // instead of waiting forever.
    std::thread t([&] { pending.clear(); });
    EXPECT_EQ(rx.wait(), std::nullopt);
    EXPECT_EQ(rx2.wait(), std::nullopt);
    t.join();
    EXPECT_EQ(pending.size(), 0u);
    // After clear, no entry is left to take.
    EXPECT_FALSE(pending.take("ai-1"));
  }
  {
    // The receiver gone: the send fails and gives the decision back.
    agent::PendingApprovals pending;
    {
      // The receiver is destroyed at the end of this scope, so only the sender stays pending.
      auto [tx, rx] = agent::approval_channel();
      pending.insert("ai-3", std::move(tx));
    }
    auto sender = pending.take("ai-3");
    ASSERT_TRUE(sender);
    // take removes the entry, so a second take of the same id finds nothing.
    EXPECT_FALSE(pending.take("ai-3"));
    auto sent = std::move(*sender).send(ApprovalDecision::with_answer("x"));
    ASSERT_FALSE(sent.ok());
    // A failed send hands back the same decision as its error, so the caller still holds it.
    EXPECT_EQ(sent.error(), ApprovalDecision::with_answer("x"));
  }
  {
    auto [tx, rx] = agent::approval_channel();
    bool timed_out = false;
    // A deadline that has already passed returns none and sets timed_out, which tells a timeout
    // apart from a closed channel.
    EXPECT_EQ(rx.wait_until(std::chrono::steady_clock::now(), &timed_out), std::nullopt);
    EXPECT_TRUE(timed_out);
  }
}

TEST(SteeringQueue, TakesAllInOrder) {
  agent::SteeringQueue q;
  q.push("one");
  q.push("two");
  // Messages come out in push order, and take_all leaves the queue empty.
  EXPECT_EQ(q.take_all(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(q.take_all().empty());
}

// The turn's last take closes the queue in the same hold of its lock; with
// `unless_any`, messages taken keep it open for the turn to read them.
TEST(SteeringQueue, ClosesWhenTakenForTheLastTime) {
  agent::SteeringQueue q;
  EXPECT_TRUE(q.push("one"));
  EXPECT_EQ(q.take_and_close(true), std::vector<std::string>{"one"});
  EXPECT_FALSE(q.closed());
  EXPECT_TRUE(q.push("two"));
  EXPECT_TRUE(q.push("three"));
  EXPECT_EQ(q.take_and_close(false), (std::vector<std::string>{"two", "three"}));
  EXPECT_TRUE(q.closed());
  EXPECT_FALSE(q.push("four"));
  EXPECT_TRUE(q.take_all().empty());

  agent::SteeringQueue empty;
  // Nothing was taken, so even `true` closes the queue.
  EXPECT_TRUE(empty.take_and_close(true).empty());
  EXPECT_TRUE(empty.closed());
  EXPECT_FALSE(empty.push("late"));
}

TEST(JsonErrors, DescribeEveryKind) {
  EXPECT_EQ(json::describe(Json(nullptr)), "null");
  EXPECT_EQ(json::describe(Json(true)), "boolean `true`");
  EXPECT_EQ(json::describe(Json(5)), "integer `5`");
  EXPECT_EQ(json::describe(Json(-5)), "integer `-5`");
  EXPECT_EQ(json::describe(Json(1.5)), "floating point `1.5`");
  // A whole-number double still shows its ".0", which keeps it apart from an integer.
  EXPECT_EQ(json::describe(Json(2.0)), "floating point `2.0`");
  EXPECT_EQ(json::describe(Json("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(json::describe(Json::array()), "sequence");
  EXPECT_EQ(json::describe(Json::object()), "map");
  EXPECT_EQ(json::invalid_type(Json(5), "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json::invalid_value(Json(70000), "u16"), "invalid value: integer `70000`, expected u16");
}

TEST(JsonErrors, ExcerptsLeftOut) {
  EXPECT_EQ(json::without_excerpt("syntax error while parsing value - invalid string: missing closing quote; last "
                                  "read: '\"tok-abc'"),
            "syntax error while parsing value - invalid string: missing closing quote");
  EXPECT_EQ(json::without_excerpt("parse error at line 1, column 9: syntax error; last read: '\"abc\" x'; expected "
                                  "end of input"),
            "parse error at line 1, column 9: syntax error; expected end of input");
  EXPECT_EQ(json::without_excerpt("no excerpt here"), "no excerpt here");
  EXPECT_EQ(json::kind_name(Json("secret")), "string");
}

TEST(PendingApprovals, AProjectsInterruptClosesOnlyItsOwnAndUnownedEntries) {
  agent::PendingApprovals pending;
  auto [a_tx, a_rx] = agent::approval_channel();
  auto [b_tx, b_rx] = agent::approval_channel();
  auto [n_tx, n_rx] = agent::approval_channel();
  pending.insert("ai-a", std::move(a_tx), "shop-a");
  pending.insert("ai-b", std::move(b_tx), "shop-b");
  pending.insert("ai-n", std::move(n_tx));
  // clear_project closes the entries of "shop-b" and the entry inserted with no project ("ai-n");
  // the "shop-a" entry stays and can still be answered.
  pending.clear_project("shop-b");
  EXPECT_EQ(b_rx.wait(), std::nullopt);
  EXPECT_EQ(n_rx.wait(), std::nullopt);
  ASSERT_EQ(pending.size(), 1u);
  auto sender = pending.take("ai-a");
  ASSERT_TRUE(sender);
  ASSERT_TRUE(std::move(*sender).send(agent::ApprovalDecision::with_answer("Calm")).ok());
  EXPECT_EQ(a_rx.wait(), agent::ApprovalDecision::with_answer("Calm"));

  // A second entry under the same id replaces the first and closes its channel.
  auto [c1_tx, c1_rx] = agent::approval_channel();
  auto [c2_tx, c2_rx] = agent::approval_channel();
  pending.insert("ai-c", std::move(c1_tx), "shop-a");
  pending.insert("ai-c", std::move(c2_tx), "shop-a");
  // Inserting under an existing id drops the older sender, so its receiver reads none.
  EXPECT_EQ(c1_rx.wait(), std::nullopt);
  EXPECT_EQ(pending.size(), 1u);
}
