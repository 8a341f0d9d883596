// One set_translations call that adds 1,000, 5,000 and 20,000 new keys to the
// store's default texts (locales/en.default.json) and copies them to the two
// other language files of that language. The files start as QM_BENCH_THEME's
// locales/en.default.json when it has one (its other language files as well),
// else as a small generated file; each round starts from them again. The
// counter "us_per_entry" (microseconds of the call per key) stays about the
// same from the smallest size to the largest when the call's time grows with
// its keys rather than with their square.
//
// BM_SetTranslationsDeep adds 500 new keys of 8, 16 and 32 parts (32 is the
// most a key may have) under one new group: "us_per_part" (microseconds per
// part of a key) stays about the same from the shallowest to the deepest when
// the time grows with a key's depth and not with its square.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "agent/tools/settings_tools.hpp"
#include "base/json.hpp"
#include "bench_theme.hpp"
#include "theme/theme_files.hpp"

namespace {

using namespace quillmark;
using json::Json;
namespace fsys = std::filesystem;

struct Project {
  fsys::path root;
  std::map<std::string, std::string> locales;  // file name -> text, as each round starts
  ~Project() {
    std::error_code ec;
    if (!root.empty()) fsys::remove_all(root, ec);
  }
};

Project& project() {
  static Project p;
  static const bool made = [] {
    std::string pattern = (fsys::temp_directory_path() / "qm-translations-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    p.root = pattern;
    if (const char* env = std::getenv("QM_BENCH_THEME"); env && *env) {
      std::error_code ec;
      for (auto it = fsys::directory_iterator(fsys::path(env) / "locales", ec); !ec && it != fsys::directory_iterator();
           it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".json") && !name.ends_with(".schema.json"))
          p.locales[name] = theme::read_text(it->path()).value_or("{}\n");
      }
    }
    if (!p.locales.contains("en.default.json"))
      p.locales["en.default.json"] = "{\n  \"general\": {\n    \"password_page\": {\n      \"login\": \"Enter\"\n    }\n  }\n}\n";
    for (const char* other : {"en-GB.json", "en-US.json"})
      if (!p.locales.contains(other)) p.locales[other] = "{}\n";
    return true;
  }();
  (void)made;
  return p;
}

void start_round(const Project& p) {
  for (const auto& [name, text] : p.locales) bench::put(p.root / "locales" / name, text);
}

// Rounds of one set_translations call with `entries` on the project's first
// files; `counter` is the call's time in microseconds over `units`.
void run_rounds(benchmark::State& state, const Json& entries, const char* counter, std::size_t units) {
  const Project& p = project();
  const Json args = {{"path", "locales/en.default.json"}, {"entries", entries}};
  std::chrono::duration<double, std::micro> spent{};
  for (auto _ : state) {
    state.PauseTiming();
    start_round(p);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto r = tools::set_translations::run(p.root, args);
    spent += std::chrono::steady_clock::now() - start;
    if (!r.ok() || !r.value().ok) {
      state.SkipWithError((r.ok() ? r.value().text : r.error()).substr(0, 300).c_str());
      return;
    }
  }
  if (state.iterations() > 0)
    state.counters[counter] = spent.count() / static_cast<double>(state.iterations() * units);
}

void BM_SetTranslations(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Json entries = Json::object();
  for (std::size_t i = 0; i < count; ++i)
    entries[fmt::format("bench.group_{}.key_{}", i / 50, i)] = fmt::format("Text number {} of the bench", i);
  run_rounds(state, entries, "us_per_entry", count);
}
BENCHMARK(BM_SetTranslations)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetTranslationsDeep(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kEntries = 500;
  Json entries = Json::object();
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::string key = fmt::format("bench_deep.g{}", i / 50);
    for (std::size_t part = 3; part < depth; ++part) key += fmt::format(".level_{}", part);
    entries[fmt::format("{}.key_{}", key, i)] = fmt::format("Text number {} of the bench", i);
  }
  run_rounds(state, entries, "us_per_part", kEntries * depth);
}
BENCHMARK(BM_SetTranslationsDeep)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
