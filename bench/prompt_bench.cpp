// The system prompt of a turn on a theme of about 40 sections and 100 blocks
// (or the folder named by QM_BENCH_THEME): building the project details, the
// fingerprint walk over the files they are read from, comparing two
// fingerprints, and a warm build (held details, files unchanged).
#include <benchmark/benchmark.h>

#include <string>

#include "agent/context/prompt.hpp"
#include "bench_theme.hpp"

namespace {

const std::filesystem::path& theme_root() {
  static quillmark::bench::BenchTheme theme(40, 100);
  return theme.root;
}

// What a first call costs beyond the walk: every source read and the text made.
void BM_ProjectDetails(benchmark::State& state) {
  const auto& root = theme_root();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string details = quillmark::prompt::project_details(root);
    size = details.size();
    benchmark::DoNotOptimize(details);
  }
  state.counters["details_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ProjectDetails)->Unit(benchmark::kMillisecond);

void BM_DetailsFingerprint(benchmark::State& state) {
  const auto& root = theme_root();
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::prompt::details_fingerprint(root));
}
BENCHMARK(BM_DetailsFingerprint)->Unit(benchmark::kMillisecond);

void BM_FingerprintCompare(benchmark::State& state) {
  const std::string a = quillmark::prompt::details_fingerprint(theme_root());
  const std::string b = a;  // a separate copy, as a fresh walk gives
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
  state.counters["fingerprint_bytes"] = static_cast<double>(a.size());
}
BENCHMARK(BM_FingerprintCompare)->Unit(benchmark::kMicrosecond);

// The first call of the process for the folder, then warm calls: the walk, the
// comparison with the memo, the held details and the message.
void BM_BuildWarm(benchmark::State& state) {
  const auto& root = theme_root();
  benchmark::DoNotOptimize(quillmark::prompt::build(root, false));
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::prompt::build(root, false));
}
BENCHMARK(BM_BuildWarm)->Unit(benchmark::kMillisecond);

}  // namespace
