// The turn-event sink: notifications for approvals and questions when the
// merchant is not looking, every event on the channel in order.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../../../tests/fakes/recording_channel.hpp"
#include "base/text.hpp"
#include "ports/event_sink.hpp"
#include "support/command_harness.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using turn::TurnEvent;

namespace {

using fakes::RecordingChannel;

// Builds an approval with the fixed request id "ai-1" and a caller-chosen title; the title is the
// only field these tests vary, and it ends up as the notification body.
TurnEvent approval(std::string title) {
  return TurnEvent::Approval{"ai-1", "edit_file", std::move(title), "sections/header.liquid", "a", "b"};
}
// Builds a question with the request id "ai-2" and no options, which is why the posted JSON below
// carries "options":[].
TurnEvent question(std::string q) { return TurnEvent::Question{"ai-2", std::move(q), {}}; }

// Bundles a fake shell and a recording channel with a sink built from them; the members are
// initialised in declaration order, so shell and channel already exist when the sink is made.
struct Sink {
  std::shared_ptr<FakeShellPort> shell = std::make_shared<FakeShellPort>();
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
  turn::EventSink sink = app::event_sink(shell, channel);
};

}  // namespace

// While the window is focused nothing is raised, yet the event still goes to the channel as one
// compact JSON string whose keys appear in the order shown.
TEST(EventSink, QuestionWhileFocusedRaisesNone) {
  Sink s;
  s.shell->focus = app::WindowFocus::Focused;
  s.sink(question("Which colour?"));
  EXPECT_TRUE(s.shell->notifications.empty());
  ASSERT_EQ(s.channel->posted.size(), 1u);
  EXPECT_EQ(s.channel->posted[0], R"({"type":"question","requestId":"ai-2","question":"Which colour?","options":[]})");
}

// In the background an approval raises exactly one notification whose body is cut by characters,
// not bytes: the title alternates 'a' with a 3-byte character, so its first 180 characters are 90
// ASCII plus 90 three-byte ones, 360 bytes, and a byte cut would have split a character.
TEST(EventSink, ApprovalInTheBackgroundRaisesOneWithTheCutBody) {
  Sink s;
  s.shell->focus = app::WindowFocus::NotFocused;
  std::string title;
  for (int i = 0; i < 250; ++i) title += (i % 2) ? "\xE2\x9C\x93" : "a";  // 3-byte characters among ASCII
  s.sink(approval(title));
  ASSERT_EQ(s.shell->notifications.size(), 1u);
  EXPECT_EQ(s.shell->notifications[0].first, "Quillmark AI needs your OK");
  EXPECT_EQ(s.shell->notifications[0].second, text::take_chars(title, 180));
  EXPECT_EQ(text::char_count(s.shell->notifications[0].second), 180u);
  ASSERT_EQ(s.channel->posted.size(), 1u);
  // Only the notification body is shortened; the JSON posted to the channel keeps the whole title.
  EXPECT_NE(s.channel->posted[0].find(title), std::string::npos);  // the whole title on the channel

  // A later question, still unfocused, adds a second notification with its own heading and the
  // question text uncut as the body.
  s.sink(question("Short?"));
  ASSERT_EQ(s.shell->notifications.size(), 2u);
  EXPECT_EQ(s.shell->notifications[1], (std::pair<std::string, std::string>{"Quillmark AI has a question", "Short?"}));
}

// Text deltas, done and tool-use events never notify, and for them the focus is not even queried
// (focus_questions stays 0); with no window at all even an approval notifies nobody, but all four
// events are still posted.
TEST(EventSink, OtherEventsAndAClosedWindowRaiseNone) {
  Sink s;
  s.shell->focus = app::WindowFocus::NotFocused;
  s.sink(TurnEvent::TextDelta{"Hel"});
  s.sink(TurnEvent::Done{true, "ok", 10, 2});
  s.sink(TurnEvent::ToolUse{"c1", "Read", "layout/theme.liquid"});
  EXPECT_TRUE(s.shell->notifications.empty());
  EXPECT_EQ(s.shell->focus_questions, 0);  // the window is not even asked
  s.shell->focus = app::WindowFocus::NoWindow;
  s.sink(approval("Edit the header"));
  EXPECT_TRUE(s.shell->notifications.empty());
  EXPECT_EQ(s.channel->posted.size(), 4u);
  EXPECT_EQ(s.channel->posted[0], R"({"type":"text_delta","text":"Hel"})");
}

// With the fake's open flag set false the recording fake still counts both posts; what the test
// checks is that the notification is raised regardless and that calling the sink returns normally.
TEST(EventSink, AClosedChannelIsSilent) {
  Sink s;
  s.channel->open = false;
  s.shell->focus = app::WindowFocus::NotFocused;
  s.sink(TurnEvent::TextDelta{"x"});
  s.sink(approval("Delete a file"));  // the notification still comes; nothing reaches the turn
  EXPECT_EQ(s.shell->notifications.size(), 1u);
  EXPECT_EQ(s.channel->posted.size(), 2u);
}

// When the focus query throws, the sink counts the window as not focused, so the question is both
// notified and posted, and the exception does not leave the sink.
TEST(EventSink, AFailedFocusQueryCountsAsNotFocused) {
  class Throwing : public FakeShellPort {
    app::WindowFocus main_window_focus() override { throw std::runtime_error("gone"); }
  };
  auto shell = std::make_shared<Throwing>();
  auto channel = std::make_shared<RecordingChannel>();
  auto sink = app::event_sink(shell, channel);
  EXPECT_NO_THROW(sink(question("Still there?")));
  // The merchant may not be looking: the notification is shown.
  ASSERT_EQ(shell->notifications.size(), 1u);
  EXPECT_EQ(shell->notifications[0].second, "Still there?");
  EXPECT_EQ(channel->posted.size(), 1u);  // and the event is still posted
}

// Exceptions thrown by the notifier and by the channel's post are both absorbed inside the sink;
// the caller driving the turn never sees them.
TEST(EventSink, AThrowingNotifierOrChannelNeverReachesTheTurn) {
  class Throwing : public FakeShellPort {
    void notify(const std::string&, const std::string&) override { throw std::runtime_error("no service"); }
  };
  class Closed : public RecordingChannel {
    bool post(const json::OrderedJson&) override { throw std::runtime_error("page gone"); }
  };
  auto shell = std::make_shared<Throwing>();
  shell->focus = app::WindowFocus::NotFocused;
  auto sink = app::event_sink(shell, std::make_shared<Closed>());
  EXPECT_NO_THROW(sink(question("Still there?")));
}

// The overload taking the shared app state looks the shell port up in that state; with no port
// managed there it still posts every event but raises no notification.
TEST(EventSink, OverTheCommandsChannelFromTheSharedState) {
  class Posted : public dispatch::Channel {
   public:
    bool post(const json::OrderedJson& m) override {
      messages.push_back(m);
      return true;
    }
    std::vector<json::OrderedJson> messages;
  };
  app::AppState state;
  auto shell = std::make_shared<FakeShellPort>();
  shell->focus = app::WindowFocus::NotFocused;
  auto page = std::make_shared<Posted>();
  // Without a registered port: no notification, the events still go out.
  auto bare = app::event_sink(state, app::turn_channel(page));
  bare(question("q1"));
  EXPECT_EQ(page->messages.size(), 1u);
  // The port is managed only now, so the sink built after this finds it and raises the
  // notification for "q2".
  state.manage(std::shared_ptr<app::ShellPort>(shell));
  auto sink = app::event_sink(state, app::turn_channel(page));
  sink(question("q2"));
  EXPECT_EQ(shell->notifications.size(), 1u);
  ASSERT_EQ(page->messages.size(), 2u);
  // The channel receives JSON objects rather than strings, so the posted question can be read by
  // key.
  EXPECT_EQ(page->messages[1]["question"], "q2");
}
