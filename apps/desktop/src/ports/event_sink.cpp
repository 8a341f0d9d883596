/*
 * Wraps a command channel as a turn channel and builds the sink closure. The closure holds shared
 * ownership of the port and the channel, so both live as long as any copy of the sink.
 */
#include "ports/event_sink.hpp"

#include "base/text.hpp"

namespace quillmark::app {

namespace {

class CommandChannel final : public turn::EventChannel {
 public:
  explicit CommandChannel(std::shared_ptr<dispatch::Channel> c) : channel_(std::move(c)) {}
  // With no channel, post reports failure instead of dereferencing null.
  bool post(const json::OrderedJson& message) override { return channel_ && channel_->post(message); }

 private:
  std::shared_ptr<dispatch::Channel> channel_;
};

void attend(ShellPort& shell, const turn::TurnEvent& event) {
  // Only approvals and questions notify; every other event kind passes through untouched.
  if (const auto* a = event.get_if<turn::TurnEvent::Approval>()) {
    notify_attention(shell, kApprovalTitle, a->title);
  } else if (const auto* q = event.get_if<turn::TurnEvent::Question>()) {
    notify_attention(shell, kQuestionTitle, q->question);
  }
}

}  // namespace

void notify_attention(ShellPort& shell, std::string_view title, std::string_view text) {
  // A focus question that fails counts as "not looking": better one
  // notification too many than a question nobody sees.
  WindowFocus focus = WindowFocus::NotFocused;
  try {
    focus = shell.main_window_focus();
  } catch (...) {
  }
  // Focused and NoWindow both return here, so a closed window, like a focused one, gets no
  // notification.
  if (focus != WindowFocus::NotFocused) return;
  // The body is cut by take_chars to kNotificationBodyChars characters, so a 300-character
  // question shows only its first 180.
  shell.notify(std::string(title), text::take_chars(text, kNotificationBodyChars));
}

turn::EventSink event_sink(std::shared_ptr<ShellPort> shell, std::shared_ptr<turn::EventChannel> channel) {
  return [shell = std::move(shell), channel = std::move(channel)](const turn::TurnEvent& event) {
    // Neither a failed notification nor a lost page reaches the turn.
    if (shell) {
      try {
        attend(*shell, event);
      } catch (...) {
      }
    }
    if (channel) {
      try {
        (void)turn::TurnEvent::send(*channel, event);
      } catch (...) {
      }
    }
  };
}

turn::EventSink event_sink(const AppState& state, std::shared_ptr<turn::EventChannel> channel) {
  return event_sink(shell_port(state), std::move(channel));
}

std::shared_ptr<turn::EventChannel> turn_channel(std::shared_ptr<dispatch::Channel> channel) {
  return std::make_shared<CommandChannel>(std::move(channel));
}

}  // namespace quillmark::app
