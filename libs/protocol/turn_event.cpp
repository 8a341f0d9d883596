/*
 * Serialises each turn event alternative into an ordered JSON object and posts it on an event
 * channel. A visitor with one overload per alternative builds each object, starting with "type"
 * and then adding the fields in a fixed order; the ordered JSON type keeps insertion order. type()
 * looks up the name by the variant's index in a table that must follow the variant's order.
 * to_text compacts the result of to_json, and send and channel_sink deliver it through an
 * EventChannel.
 */
#include "protocol/turn_event.hpp"

namespace quillmark::turn {
namespace {

using J = json::OrderedJson;

// An empty vector gives [] rather than null, so list fields are always present in the object.
J text_list(const std::vector<std::string>& texts) {
  J list = J::array();
  for (const auto& t : texts) list.push_back(t);
  return list;
}

// A present value becomes its JSON value and an absent one an explicit null, so the key is kept
// either way; for example, a Done event with no duration gives "durationMs":null.
template <class T>
J optional(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

// Every writer starts from this object, so "type" is always the first key of the output.
J begin(std::string_view type) {
  J j = J::object();
  j["type"] = type;
  return j;
}

// std::visit picks the overload for the alternative the event holds, so every variant type needs
// one here or the visit fails to compile. Member names with underscores are written in camelCase.
struct Writer {
  J operator()(const TurnEvent::Brief& e) const {
    J j = begin("brief");
    J b = J::object();
    b["goal"] = e.brief.goal;
    b["location"] = e.brief.location;
    b["doneWhen"] = text_list(e.brief.done_when);
    b["assumptions"] = text_list(e.brief.assumptions);
    j["brief"] = std::move(b);
    return j;
  }
  // Items keep their vector order, and each entry carries all four fields even when the note is
  // empty.
  J operator()(const TurnEvent::Plan& e) const {
    J j = begin("plan");
    J items = J::array();
    for (const auto& p : e.items) {
      J item = J::object();
      item["id"] = p.id;
      item["part"] = p.part;
      item["status"] = p.status;
      item["note"] = p.note;
      items.push_back(std::move(item));
    }
    j["items"] = std::move(items);
    return j;
  }
  J operator()(const TurnEvent::PlanItem& e) const {
    J j = begin("plan_item");
    j["id"] = e.id;
    j["status"] = e.status;
    j["note"] = e.note;
    return j;
  }
  J operator()(const TurnEvent::TextDelta& e) const {
    J j = begin("text_delta");
    j["text"] = e.text;
    return j;
  }
  J operator()(const TurnEvent::Message& e) const {
    J j = begin("message");
    j["text"] = e.text;
    return j;
  }
  J operator()(const TurnEvent::ToolUse& e) const {
    J j = begin("tool_use");
    j["id"] = e.id;
    j["name"] = e.name;
    j["summary"] = e.summary;
    return j;
  }
  J operator()(const TurnEvent::ToolResult& e) const {
    J j = begin("tool_result");
    j["id"] = e.id;
    j["ok"] = e.ok;
    return j;
  }
  J operator()(const TurnEvent::Retry& e) const {
    J j = begin("retry");
    j["attempt"] = e.attempt;
    j["delayMs"] = e.delay_ms;
    return j;
  }
  // The two optionals come out as null when unset, so a consumer always finds four keys after
  // "type".
  J operator()(const TurnEvent::Done& e) const {
    J j = begin("done");
    j["ok"] = e.ok;
    j["text"] = e.text;
    j["durationMs"] = optional(e.duration_ms);
    j["turns"] = optional(e.turns);
    return j;
  }
  J operator()(const TurnEvent::Checkpoint& e) const {
    J j = begin("checkpoint");
    j["sha"] = e.sha;
    J files = J::array();
    for (const auto& f : e.files) {
      J file = J::object();
      file["path"] = f.path;
      file["added"] = f.added;
      file["removed"] = f.removed;
      files.push_back(std::move(file));
    }
    j["files"] = std::move(files);
    return j;
  }
  J operator()(const TurnEvent::Approval& e) const {
    J j = begin("approval");
    j["requestId"] = e.request_id;
    j["tool"] = e.tool;
    j["title"] = e.title;
    j["path"] = e.path;
    j["before"] = e.before;
    j["after"] = e.after;
    return j;
  }
  J operator()(const TurnEvent::Question& e) const {
    J j = begin("question");
    j["requestId"] = e.request_id;
    j["question"] = e.question;
    J options = J::array();
    for (const auto& o : e.options) {
      J option = J::object();
      option["label"] = o.label;
      option["description"] = o.description;
      options.push_back(std::move(option));
    }
    j["options"] = std::move(options);
    return j;
  }
  J operator()(const TurnEvent::Failed& e) const {
    J j = begin("failed");
    j["message"] = e.message;
    return j;
  }
  // before, phone and verdict may be null, but after is always a string and missing always an
  // array.
  J operator()(const TurnEvent::Glance& e) const {
    J j = begin("glance");
    j["before"] = optional(e.before);
    j["after"] = e.after;
    j["phone"] = optional(e.phone);
    j["verdict"] = optional(e.verdict);
    j["missing"] = text_list(e.missing);
    return j;
  }
  J operator()(const TurnEvent::Queued& e) const {
    J j = begin("queued");
    j["texts"] = text_list(e.texts);
    return j;
  }
};

// The names must stay in the exact order of the Variant alternatives because type() indexes this
// table by value.index(). The static_assert checks only the count, so reordering one side alone
// still compiles but yields wrong names.
constexpr std::string_view kTypes[] = {"brief",      "plan",       "plan_item", "text_delta",
                                       "message",    "tool_use",   "tool_result", "retry",
                                       "done",       "checkpoint", "approval",  "question",
                                       "failed",     "glance",     "queued"};
static_assert(std::size(kTypes) == std::variant_size_v<TurnEvent::Variant>);

}  // namespace

std::string_view TurnEvent::type() const { return kTypes[value.index()]; }

// Each call visits with a fresh, stateless Writer.
json::OrderedJson TurnEvent::to_json() const { return std::visit(Writer{}, value); }

std::string TurnEvent::to_text() const { return json::compact(to_json()); }

// The channel receives the JSON object, not its text. A refused post becomes an error that names
// the event type, for example "the channel can no longer deliver tool_result events".
Status TurnEvent::send(EventChannel& channel, const TurnEvent& event) {
  if (!channel.post(event.to_json()))
    return err("the channel can no longer deliver " + std::string(event.type()) + " events");
  return {};
}

// The lambda owns a copy of the shared_ptr, so the channel lives as long as the sink. With a null
// channel the sink does nothing, and send's Status is discarded.
EventSink channel_sink(std::shared_ptr<EventChannel> channel) {
  return [channel = std::move(channel)](const TurnEvent& event) {
    if (channel) (void)TurnEvent::send(*channel, event);
  };
}

}  // namespace quillmark::turn
