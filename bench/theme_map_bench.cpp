// Reading a theme, its theme map and its outline.
//
// By default the theme is generated at start-up in a temporary folder: 100
// sections and 100 blocks with realistic schemas (settings, blocks, presets,
// translation keys), section groups, templates, snippets, CSS and a schema
// translation file. When QM_BENCH_THEME names a theme folder, that folder is
// measured instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <stdlib.h>

#include "bench_theme.hpp"
#include "theme/lenient_json.hpp"
#include "theme/outline.hpp"
#include "theme/theme_files.hpp"
#include "theme/theme_map.hpp"

namespace {

namespace fsys = std::filesystem;

const fsys::path& theme_root() {
  static quillmark::bench::BenchTheme theme(100, 100);
  return theme.root;
}

// Reading the theme as the tools do: every section and block schema, every
// template and section group.
void BM_ReadTheme(benchmark::State& state) {
  const auto& root = theme_root();
  for (auto _ : state) {
    std::size_t values = 0;
    for (const char* folder : {"sections", "blocks"})
      for (const auto& stem : quillmark::theme::list_file_stems(root, folder, ".liquid"))
        if (auto text = quillmark::theme::read_text(root / folder / (stem + ".liquid")))
          values += quillmark::theme::parse_schema(*text).has_value();
    for (const char* folder : {"sections", "templates"})
      for (const auto& stem : quillmark::theme::list_file_stems(root, folder, ".json"))
        values += quillmark::theme::read_lenient(root / folder / (stem + ".json")).has_value();
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_ReadTheme)->Unit(benchmark::kMillisecond);

void BM_ThemeMap(benchmark::State& state) {
  const auto& root = theme_root();
  std::size_t size = 0;
  for (auto _ : state) {
    auto map = quillmark::theme::map::theme_map(root);
    size = map.size();
    benchmark::DoNotOptimize(map);
  }
  state.counters["map_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ThemeMap)->Unit(benchmark::kMillisecond);

void BM_Outline(benchmark::State& state) {
  const auto& root = theme_root();
  std::set<std::string> initial{"s0", "s1"};
  for (auto _ : state) benchmark::DoNotOptimize(quillmark::theme::sections_and_templates(root, initial));
}
BENCHMARK(BM_Outline)->Unit(benchmark::kMillisecond);

}  // namespace
