// Theme Check when nothing changed: a cache hit (the fingerprint walk and the
// lookup) and the settings check it recomputes, beside the real CLI's run on
// the same theme (from the tools cache, when there is one). The gate after a
// final answer on the same theme: its whole call answered from the cache, its
// filtering alone, and its first call through the real CLI. The theme is
// QM_BENCH_THEME or a generated one of about 600 files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/checks/gate.hpp"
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
// Runs `call` with options that reach the real CLI of the tools cache and a
// fresh cache each time; skipped when there is no tools cache.
template <class Call>
void with_real_cli(benchmark::State& state, Call call) {
  if (!std::filesystem::exists(tools() / "bin" / "shopify")) {
    state.SkipWithError("no tools cache (bash scripts/install-shopify-cli.sh)");
    return;
  }
  theme_check::RunOptions options;
  options.search = (tools() / "bin").string() + ":" + (tools() / "node" / "bin").string() + ":/usr/bin:/bin";
  for (auto _ : state) {
    theme_check::Cache cache;
    options.cache = &cache;
    call(options);
    if (cache.size() != 1) state.SkipWithError("the real CLI did not run");
  }
}

void BM_RealCliRun(benchmark::State& state) {
  with_real_cli(state, [&](const theme_check::RunOptions& options) {
    auto r = theme_check::run(theme().root, nullptr, options);
    if (!r) state.SkipWithError(r.error().c_str());
  });
}
BENCHMARK(BM_RealCliRun)->Unit(benchmark::kMillisecond)->Iterations(2);

// What Theme Check might report on the theme: three offenses (an error, a
// warning, a suggestion) in every section file.
std::vector<theme_check::ThemeCheckOffense> reported_problems() {
  std::vector<theme_check::ThemeCheckOffense> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(theme().root / "sections", ec)) {
    const std::string name = "sections/" + entry.path().filename().string();
    if (!name.ends_with(".liquid")) continue;
    for (int severity = 0; severity < 3; ++severity) {
      theme_check::ThemeCheckOffense o;
      o.path = name;
      o.check = "LiquidHTMLSyntaxError";
      o.severity = static_cast<theme::problems::Severity>(severity);
      o.line = o.end_line = 3;
      o.message = "Attempting to end parsing before LiquidTag 'if' was closed";
      out.push_back(std::move(o));
    }
  }
  return out;
}

const std::set<std::string> kChanged = {"sections/s1.liquid", "sections/s2.liquid", "templates/page.t0.json"};

// The gate's whole call on an unchanged theme: walk, cached report, filtering.
void BM_GateCached(benchmark::State& state) {
  theme_check::Cache cache;
  cache.store(theme().root, theme_check::fingerprint(theme().root), reported_problems());
  theme_check::RunOptions options;
  options.cache = &cache;
  options.search = "/nonexistent";  // a miss would fall back to the value checks: refused below
  if (auto r = theme_check::run(theme().root, nullptr, options); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(checks::theme_check_gate(theme().root, kChanged, nullptr, options));
}
BENCHMARK(BM_GateCached)->Unit(benchmark::kMillisecond);

// The gate's filtering of a report alone.
void BM_GateFiltering(benchmark::State& state) {
  const auto report = theme_check::check_theme_settings(theme().root, reported_problems());
  for (auto _ : state) benchmark::DoNotOptimize(checks::gate_lines(report, kChanged));
}
BENCHMARK(BM_GateFiltering)->Unit(benchmark::kMicrosecond);

// The reference: the gate's first call, through the real CLI.
void BM_GateFirstRunRealCli(benchmark::State& state) {
  with_real_cli(state, [](const theme_check::RunOptions& options) {
    benchmark::DoNotOptimize(checks::theme_check_gate(theme().root, kChanged, nullptr, options));
  });
}
BENCHMARK(BM_GateFirstRunRealCli)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
