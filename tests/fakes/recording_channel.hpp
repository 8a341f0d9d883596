#pragma once
// A turn::EventChannel for tests: keeps every posted message as compact JSON
// text and answers as an open or a gone page would.
//
//   auto channel = std::make_shared<quillmark::fakes::RecordingChannel>();
//   channel->open = false;  // posts now report the page gone
#include <mutex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "protocol/event_channel.hpp"

namespace quillmark::fakes {

class RecordingChannel : public turn::EventChannel {
 public:
  bool post(const json::OrderedJson& message) override {
    std::lock_guard l(mutex);
    posted.push_back(json::compact(message));
    return open;
  }

  std::mutex mutex;
  bool open = true;                 // what post answers
  std::vector<std::string> posted;  // oldest first
};

}  // namespace quillmark::fakes
