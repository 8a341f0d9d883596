// Reading a streamed model reply as it arrives: a long answer of many small
// deltas, fed in network chunks of different sizes (one byte at a time is the
// worst case a slow connection can produce).
#include <benchmark/benchmark.h>

#include <string>

#include "client/chat_stream.hpp"

namespace {

std::string reply(std::size_t deltas) {
  std::string body;
  for (std::size_t i = 0; i < deltas; ++i)
    body += "{\"type\":\"delta\",\"text\":\"word " + std::to_string(i) + " of the answer, \\u201cquoted\\u201d \"}\n";
  body += "{\"type\":\"done\",\"message\":{\"role\":\"assistant\",\"content\":\"...\"},\"finishReason\":\"stop\","
          "\"usage\":{\"promptTokens\":1200,\"cachedTokens\":1000}}\n";
  return body;
}

void BM_ReadReply(benchmark::State& state) {
  const std::string body = reply(5000);
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::size_t seen = 0;
    quillmark::client::ChatStreamReader reader([&](const std::string& t) { seen += t.size(); });
    for (std::size_t at = 0; at < body.size() && !reader.ended(); at += chunk)
      (void)reader.feed(std::string_view(body).substr(at, chunk));
    auto end = reader.finish();
    benchmark::DoNotOptimize(end);
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadReply)->Arg(1)->Arg(64)->Arg(1400)->Arg(16384);

}  // namespace
