#pragma once
// The AI side of the fake platform (tests/fakes/platform_ext_ai.py) for C++
// tests: scripted /ai/chat streams and what the fake saw of them.
//
//   quillmark::fakes::FakeAi ai(platform);
//   ai.script_chat({{"pieces", {FakeAi::line({{"type", "delta"}, {"text", "Hi"}}),
//                               FakeAi::stall()}}});
//   ... cancel the call ...
//   EXPECT_TRUE(ai.wait_until("closed"));
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "platform_fake.hpp"

namespace quillmark::fakes {

class FakeAi {
 public:
  // Drives the AI endpoints of `platform`, which must outlive it.
  explicit FakeAi(const FakePlatform& platform) : platform_(platform) {}

  // Pieces of a script: a JSON line, raw text, a pause, a stall.
  static json::Json line(const json::Json& value) { return json::Json{{"json", value}}; }
  static json::Json text(std::string raw) { return json::Json(std::move(raw)); }
  static json::Json pause(int ms) { return json::Json{{"pauseMs", ms}}; }
  static json::Json stall() { return json::Json{{"stall", true}}; }

  // Lines of the platform's stream: a text delta, and the closing line with the message.
  static json::Json delta(const std::string& text) { return line({{"type", "delta"}, {"text", text}}); }
  static json::Json done(const json::Json& message) {
    return line({{"type", "done"}, {"message", message}, {"finishReason", "stop"}, {"usage", nullptr}});
  }
  // One streamed reply: the text as a delta, a pause of `pause_ms`, a stall
  // when `held`, then the message with its tool calls (ids "call_<name><n>").
  static json::Json reply(const std::string& text, const std::vector<std::pair<std::string, json::Json>>& calls = {},
                          int pause_ms = 0, bool held = false) {
    json::Json message = {{"role", "assistant"}, {"content", text}};
    if (!calls.empty()) {
      json::Json list = json::Json::array();
      int n = 0;
      for (const auto& [name, args] : calls)
        list.push_back({{"id", "call_" + name + std::to_string(++n)},
                        {"type", "function"},
                        {"function", {{"name", name}, {"arguments", args.dump()}}}});
      message["tool_calls"] = list;
    }
    json::Json pieces = json::Json::array();
    if (!text.empty()) pieces.push_back(delta(text));
    if (pause_ms > 0) pieces.push_back(pause(pause_ms));
    if (held) pieces.push_back(stall());
    pieces.push_back(done(message));
    return {{"pieces", pieces}};
  }

  // Queues the reply of the next /ai/chat request:
  // {status, headers, pieces, chunk (bytes per network chunk), end: finish|close|stall}.
  void script_chat(const json::Json& script) const { call("POST", "/__fake/ai/chat", script); }
  // Posts, in order, the control calls of a script file ({"posts": [{path,
  // body}]}) holding a whole exchange: the same file the browser tests post.
  void script_file(const std::filesystem::path& file) const {
    std::ifstream in(file, std::ios::binary);
    auto parsed = json::parse_strict(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!parsed || !parsed->contains("posts")) throw std::runtime_error("not a model script: " + file.string());
    for (const auto& post : parsed->at("posts")) call("POST", post.at("path").get<std::string>(), post.at("body"));
  }
  // One entry per stream served: {sent, stalled, finished, closedByClient}.
  json::Json streams() const { return call("GET", "/__fake/ai/streams"); }
  // Waits (at most `bound_ms`, a safety bound) until the latest stream is
  // "stalled", "closed" by the client, or "over" (closed or finished).
  bool wait_until(const std::string& until, int bound_ms = 20'000) const {
    return call("POST", "/__fake/ai/wait", {{"until", until}, {"timeoutMs", bound_ms}}).at("ok").get<bool>();
  }

 private:
  json::Json call(const std::string& method, const std::string& path,
                  const json::Json& body = json::Json::object()) const {
    return platform_.call(method, path, body, std::chrono::milliseconds(60'000));
  }

  const FakePlatform& platform_;
};

}  // namespace quillmark::fakes
