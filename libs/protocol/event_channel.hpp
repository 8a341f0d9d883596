#pragma once
// Where the events of one agent turn go: the page's `onEvent` channel of the
// call that started the turn. Libraries post on it through this interface; the
// desktop shell's channel implements it.
#include "base/json.hpp"

namespace quillmark::turn {

class EventChannel {
 public:
  virtual ~EventChannel() = default;
  // Posts one JSON message, keeping its member order. Safe to call from any
  // thread; false when the message can no longer be delivered (page gone).
  virtual bool post(const json::OrderedJson& message) = 0;
};

}  // namespace quillmark::turn
