#pragma once
// The application's sink for the events of one agent turn. For an approval or
// a question it first raises a system notification when the merchant is not
// looking at the application (the main window has no focus), then it posts
// every event, unchanged and in the turn's order, on the turn's channel. It
// keeps no state, takes no lock and never fails towards the turn: an event the
// channel can no longer deliver is dropped.
//
//   turn::EventSink sink = app::event_sink(inv.state, app::turn_channel(inv.args.channel("onEvent")));
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/call.hpp"
#include "dispatch/state.hpp"
#include "ports/shell_port.hpp"
#include "protocol/event_channel.hpp"
#include "protocol/turn_event.hpp"

namespace quillmark::app {

inline constexpr std::string_view kApprovalTitle = "Quillmark AI needs your OK";
inline constexpr std::string_view kQuestionTitle = "Quillmark AI has a question";
// A notification's body is the first this many characters of its text.
inline constexpr std::size_t kNotificationBodyChars = 180;

// Raises a notification with `title` and the first 180 characters of `text`,
// unless the main window is gone or has the focus.
void notify_attention(ShellPort& shell, std::string_view title, std::string_view text);

// The sink over `channel`, notifying through `shell`.
turn::EventSink event_sink(std::shared_ptr<ShellPort> shell, std::shared_ptr<turn::EventChannel> channel);
// The same with the shell port registered in `state` when the sink is made.
turn::EventSink event_sink(const AppState& state, std::shared_ptr<turn::EventChannel> channel);

// A command's channel argument (`onEvent`) as the turn's event channel.
std::shared_ptr<turn::EventChannel> turn_channel(std::shared_ptr<dispatch::Channel> channel);

}  // namespace quillmark::app
