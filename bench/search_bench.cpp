// The agent's search tool over a whole theme (QM_BENCH_THEME, or the
// generated one), beside ripgrep run as a child process on the same eight
// folders with the same rules: a fixed string, any case, files up to 2 MiB,
// links not followed, one thread. Two patterns: one with a few matches (the
// whole theme is searched) and one found nowhere. The ripgrep runs report
// "ratio", the tool's time over ripgrep's; the aim is at most 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/tools/reading.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "bench_theme.hpp"
#include "theme/theme_files.hpp"

namespace {

using namespace quillmark;

bench::BenchTheme& theme() {
  static bench::BenchTheme t(260, 260);
  return t;
}

const char* kPatterns[] = {"theme_name", "quillmark-absent-phrase"};

// Seconds per run of the tool, by pattern, for the ratio.
std::map<int, double>& tool_seconds() {
  static std::map<int, double> m;
  return m;
}

void BM_SearchTool(benchmark::State& state) {
  const json::Json args = {{"query", kPatterns[state.range(0)]}};
  std::chrono::duration<double> spent{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = tools::search::run(theme().root, args);
    spent += std::chrono::steady_clock::now() - start;
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  if (state.iterations() > 0) tool_seconds()[static_cast<int>(state.range(0))] = spent.count() / static_cast<double>(state.iterations());
  state.SetLabel(kPatterns[state.range(0)]);
}

void BM_Ripgrep(benchmark::State& state) {
  auto rg = process::find_executable("rg", "/usr/local/bin:/usr/bin:/bin");
  if (!rg) {
    state.SkipWithError("ripgrep (rg) is not installed: apt-get install ripgrep");
    return;
  }
  process::Spec spec;
  spec.argv = {*rg, "--fixed-strings", "--ignore-case", "--line-number", "--no-ignore", "--hidden",
               "--max-filesize", "2M", "--threads", "1", "--", kPatterns[state.range(0)]};
  for (auto folder : theme::THEME_FOLDERS)
    if (std::filesystem::is_directory(theme().root / folder)) spec.argv.emplace_back(folder);
  spec.cwd = theme().root.string();
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  std::chrono::duration<double> spent{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = process::run(spec);
    spent += std::chrono::steady_clock::now() - start;
    if (!r.ok() || r.value().exit_code > 1) state.SkipWithError("ripgrep failed");
  }
  state.SetLabel(kPatterns[state.range(0)]);
  auto tool = tool_seconds().find(static_cast<int>(state.range(0)));
  if (tool != tool_seconds().end() && state.iterations() > 0 && spent.count() > 0)
    state.counters["ratio"] = tool->second / (spent.count() / static_cast<double>(state.iterations()));
}

// The tool first: the ripgrep runs divide by its time.
BENCHMARK(BM_SearchTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ripgrep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
