// Theme Check when nothing changed: a cache hit (the fingerprint walk and the
// lookup) and the settings check it recomputes, beside the real CLI's run on
// the same theme (from the tools cache, when there is one). The theme is
// QM_BENCH_THEME or a generated one of about 600 files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_theme.hpp"
#include "shopify/theme_check.hpp"

namespace {

using namespace quillmark;

bench::BenchTheme& theme() {
  static bench::BenchTheme t(260, 260);
  return t;
}

std::filesystem::path tools() {
  const char* v = std::getenv("QM_TOOLS_CACHE");
  return v && *v ? std::filesystem::path(v) : std::filesystem::path(QM_SOURCE_ROOT) / "build" / ".tools";
}

void BM_FingerprintWalk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(theme_check::fingerprint(theme().root));
}
BENCHMARK(BM_FingerprintWalk)->Unit(benchmark::kMillisecond);

void BM_CacheLookup(benchmark::State& state) {
  theme_check::Cache cache;
  const auto print = theme_check::fingerprint(theme().root);
  cache.store(theme().root, print, {});
  for (auto _ : state) benchmark::DoNotOptimize(cache.lookup(theme().root, print));
}
BENCHMARK(BM_CacheLookup)->Unit(benchmark::kMicrosecond);

void BM_SettingsCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(theme_check::check_theme_settings(theme().root, {}));
}
BENCHMARK(BM_SettingsCheck)->Unit(benchmark::kMillisecond);

// The whole call on an unchanged theme: walk, lookup, settings check.
void BM_CachedRun(benchmark::State& state) {
  theme_check::Cache cache;
  cache.store(theme().root, theme_check::fingerprint(theme().root), {});
  theme_check::RunOptions options;
  options.cache = &cache;
  options.search = "/nonexistent";  // a miss would fail loudly
  for (auto _ : state) {
    auto r = theme_check::run(theme().root, nullptr, options);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CachedRun)->Unit(benchmark::kMillisecond);

// The reference: the real CLI on the same theme, nothing cached.
void BM_RealCliRun(benchmark::State& state) {
  if (!std::filesystem::exists(tools() / "bin" / "shopify")) {
    state.SkipWithError("no tools cache (bash scripts/install-shopify-cli.sh)");
    return;
  }
  theme_check::RunOptions options;
  options.search = (tools() / "bin").string() + ":" + (tools() / "node" / "bin").string() + ":/usr/bin:/bin";
  for (auto _ : state) {
    theme_check::Cache cache;
    options.cache = &cache;
    auto r = theme_check::run(theme().root, nullptr, options);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_RealCliRun)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
