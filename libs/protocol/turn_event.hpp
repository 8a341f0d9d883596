#pragma once
// The events of an agent turn as the interface receives them: one JSON object
// per event, written compactly, "type" first and the variant's fields after it
// in a fixed order, every field always present (an absent optional is null).
//
//   turn::TurnEvent ev = turn::TurnEvent::ToolResult{"call_1", true};
//   turn::TurnEvent::send(channel, ev);   // posts {"type":"tool_result","id":"call_1","ok":true}
//
// The turn emits through its EventSink; `host::chat` and the end of a turn post
// directly on the channel with TurnEvent::send.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/event_channel.hpp"

namespace quillmark::turn {

// The request restated by the prelude.
struct Brief {
  std::string goal;
  std::string location;  // where on the store the change belongs; may be empty
  std::vector<std::string> done_when;    // "doneWhen"
  std::vector<std::string> assumptions;
  bool operator==(const Brief&) const = default;
};

// One part of the turn's plan as shown: ids "p1", "p2", ...; status "open",
// "done" or "blocked"; note empty unless the part was closed with one.
struct PlanEntry {
  std::string id;
  std::string part;
  std::string status;
  std::string note;
  bool operator==(const PlanEntry&) const = default;
};

// One file of a checkpoint: path relative to the project ("/" separators).
struct ChangedFile {
  std::string path;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  bool operator==(const ChangedFile&) const = default;
};

// One offered answer of a question.
struct QuestionOption {
  std::string label;
  std::string description;
  bool operator==(const QuestionOption&) const = default;
};

struct TurnEvent {
  struct Brief {
    turn::Brief brief;
  };
  struct Plan {
    std::vector<PlanEntry> items;
  };
  struct PlanItem {
    std::string id;
    std::string status;
    std::string note;
  };
  struct TextDelta {
    std::string text;
  };
  struct Message {
    std::string text;
  };
  struct ToolUse {
    std::string id;
    std::string name;     // the tool's display label ("Read", "Edit", ...)
    std::string summary;  // one line
  };
  struct ToolResult {
    std::string id;
    bool ok = false;
  };
  struct Retry {
    std::uint64_t attempt = 0;  // counted from 1
    std::uint64_t delay_ms = 0;  // "delayMs"
  };
  struct Done {
    bool ok = false;
    std::string text;
    std::optional<std::uint64_t> duration_ms;  // "durationMs"
    std::optional<std::uint64_t> turns;
  };
  struct Checkpoint {
    std::string sha;  // 7 hexadecimal characters
    std::vector<ChangedFile> files;
  };
  struct Approval {
    std::string request_id;  // "requestId"
    std::string tool;
    std::string title;
    std::string path;
    std::string before;
    std::string after;
  };
  struct Question {
    std::string request_id;  // "requestId"
    std::string question;
    std::vector<QuestionOption> options;
  };
  struct Failed {
    std::string message;
  };
  struct Glance {
    std::optional<std::string> before;  // JPEG in base64, no data-URL prefix
    std::string after;
    std::optional<std::string> phone;
    std::optional<std::string> verdict;  // "done" or "not_done"
    std::vector<std::string> missing;
  };
  // The merchant's messages the turn accepted but never read (it stopped or
  // failed first), oldest first: the interface queues them again. Sent just
  // before the turn's last event.
  struct Queued {
    std::vector<std::string> texts;
  };

  // In declaration order; the index is the variant's place in that order.
  using Variant = std::variant<Brief, Plan, PlanItem, TextDelta, Message, ToolUse, ToolResult,
                               Retry, Done, Checkpoint, Approval, Question, Failed, Glance, Queued>;
  Variant value;

  template <class V, std::enable_if_t<std::is_constructible_v<Variant, V&&> &&
                                          !std::is_same_v<std::decay_t<V>, TurnEvent>,
                                      int> = 0>
  TurnEvent(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: any variant converts

  // "brief", "plan", "plan_item", "text_delta", ...
  std::string_view type() const;
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // The JSON object, "type" first, fields in their fixed order.
  json::OrderedJson to_json() const;
  // The same, written compactly: the exact text the interface receives.
  std::string to_text() const;

  // Posts the event on the channel. The error says the channel could not
  // deliver it; emitters ignore it, so a lost page never stops a turn.
  static Status send(EventChannel& channel, const TurnEvent& event);
};

// The callable through which a turn emits every event, in the turn's order,
// from whichever thread runs the turn.
using EventSink = std::function<void(const TurnEvent&)>;

// A sink that only posts each event on the channel (send failures dropped).
EventSink channel_sink(std::shared_ptr<EventChannel> channel);

}  // namespace quillmark::turn
