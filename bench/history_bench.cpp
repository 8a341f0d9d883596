// Preparing a chat's saved model conversation when a turn starts, and
// shrinking a request that grew past its budget. Each run works on a fresh
// copy of the conversation; BM_CopyHistory and BM_CopyRequest time that copy
// alone, the reference the two others are read against.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/context/history.hpp"
#include "base/json.hpp"

namespace {

using quillmark::json::Json;

std::string filler(char c, std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s += (i % 61 == 60) ? '\n' : static_cast<char>(c + i % 7);
  return s;
}

// 60 earlier requests of four messages: the merchant's message (every fifth
// with a picture and an old last-change note), the assistant's tool call with
// its provider blocks (thinking, tool_use, text), the tool result and the
// answer. About 200 KB of conversation text.
std::vector<Json> saved_history() {
  std::vector<Json> messages;
  for (int r = 0; r < 60; ++r) {
    std::string words = "[Quillmark] Last change: your previous change (asked: \"x\") is saved in the files."
                        "\n\n[The merchant's new message]\nMake the banner on the home page bigger, request " +
                        std::to_string(r);
    if (r % 5 == 0) {
      messages.push_back({{"role", "user"},
                          {"content", {{{"type", "text"}, {"text", words}},
                                       {{"type", "image_url"},
                                        {"image_url", {{"url", "data:image/jpeg;base64," + filler('A', 4000)}}}}}}});
    } else {
      messages.push_back({{"role", "user"}, {"content", words}});
    }
    const Json args = {{"path", "sections/banner-" + std::to_string(r) + ".liquid"}, {"content", filler('a', 1900)}};
    messages.push_back({{"role", "assistant"},
                        {"content", "Let me change the banner."},
                        {"tool_calls", {{{"id", "call_" + std::to_string(r)},
                                         {"type", "function"},
                                         {"function", {{"name", "write_file"}, {"arguments", args.dump()}}}}}},
                        {"native", {{{"type", "thinking"}, {"thinking", filler('t', 300)}, {"signature", "sig"}},
                                    {{"type", "text"}, {"text", "Let me change the banner."}},
                                    {{"type", "tool_use"}, {"id", "call_" + std::to_string(r)}, {"input", args}}}}});
    messages.push_back({{"role", "tool"}, {"tool_call_id", "call_" + std::to_string(r)}, {"content", filler('r', 850)}});
    messages.push_back({{"role", "assistant"}, {"content", "The banner is bigger now."}});
  }
  return messages;
}

// A request of about 300,000 bytes: the merchant's message, then 40 rounds of
// an assistant call writing a file and its 4 KB tool result.
std::vector<Json> big_request() {
  std::vector<Json> messages = {{{"role", "user"}, {"content", "Redesign the home page"}}};
  for (int r = 0; r < 40; ++r) {
    const Json args = {{"path", "sections/part-" + std::to_string(r) + ".liquid"}, {"content", filler('a', 3500)}};
    messages.push_back({{"role", "assistant"},
                        {"content", ""},
                        {"tool_calls", {{{"id", "c" + std::to_string(r)},
                                         {"type", "function"},
                                         {"function", {{"name", "write_file"}, {"arguments", args.dump()}}}}}}});
    messages.push_back({{"role", "tool"}, {"tool_call_id", "c" + std::to_string(r)}, {"content", filler('r', 4000)}});
  }
  return messages;
}

void BM_CopyHistory(benchmark::State& state) {
  const auto history = saved_history();
  for (auto _ : state) {
    auto copy = history;
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["bytes"] = static_cast<double>(quillmark::history::conversation_size(history));
}
BENCHMARK(BM_CopyHistory);

void BM_PrepareSaved(benchmark::State& state) {
  const auto history = saved_history();
  for (auto _ : state) {
    auto copy = history;
    quillmark::history::prepare_saved(copy);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["messages"] = static_cast<double>(history.size());
  state.counters["bytes"] = static_cast<double>(quillmark::history::conversation_size(history));
}
BENCHMARK(BM_PrepareSaved);

void BM_CopyRequest(benchmark::State& state) {
  const auto request = big_request();
  for (auto _ : state) {
    auto copy = request;
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["bytes"] = static_cast<double>(quillmark::history::conversation_size(request));
}
BENCHMARK(BM_CopyRequest);

void BM_ShrinkRequest(benchmark::State& state) {
  const auto request = big_request();
  for (auto _ : state) {
    auto copy = request;
    quillmark::history::shrink_request(copy, 300'000);
    benchmark::DoNotOptimize(copy.data());
  }
  auto once = request;
  quillmark::history::shrink_request(once, 300'000);
  state.counters["bytes"] = static_cast<double>(quillmark::history::conversation_size(request));
  state.counters["after"] = static_cast<double>(quillmark::history::conversation_size(once));
}
BENCHMARK(BM_ShrinkRequest);

}  // namespace
