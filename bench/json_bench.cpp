/*
 * Times strict parsing and pretty printing of a settings-shaped JSON text whose size grows with
 * its section count; settings_like builds the text both benchmarks use.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"

namespace {

std::string settings_like(int sections) {
  quillmark::json::OrderedJson root;
  for (int i = 0; i < sections; ++i) {
    // Each section is a new key under root["sections"], so the text grows in proportion to the
    // argument.
    auto& s = root["sections"]["section-" + std::to_string(i)];
    s["type"] = "image-with-text";
    s["settings"]["heading"] = "Example heading " + std::to_string(i);
    s["settings"]["padding_top"] = 36;
    s["block_order"] = quillmark::json::OrderedJson::array({"a", "b", "c"});
  }
  return quillmark::json::pretty(root);
}

void BM_ParseStrict(benchmark::State& state) {
  std::string text = settings_like(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::json::parse_strict(text));
  // Reports parse speed in bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseStrict)->Arg(10)->Arg(1000);

void BM_Pretty(benchmark::State& state) {
  // Parsed once before the loop, so only printing is timed.
  auto v = quillmark::json::parse_strict_ordered(settings_like(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::json::pretty(*v));
}
BENCHMARK(BM_Pretty)->Arg(10)->Arg(1000);

}  // namespace
