// Opening a large project in the workspace: sections_outline, history_list and
// theme_check (on the unchanged theme, answered from the Theme Check cache)
// through the command dispatcher, on the git benchmark's generated theme of
// about 600 files (or a copy of the folder named by QM_BENCH_REPO). The first
// Theme Check runs the fake store CLI once, before any timing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "bench_app.hpp"
#include "commands/deploy/deploy.hpp"
#include "workspace/git.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace git = quillmark::git;
namespace qb = quillmark::bench;
using quillmark::json::Json;

struct Setup {
  qb::ScratchFolder scratch{"open"};
  stdfs::path tmp = scratch.path;
  stdfs::path repo = tmp / "theme";
  std::unique_ptr<qb::BenchApp> app;
  std::unique_ptr<quillmark::fakes::FakeCli> cli;
  const Json project = {{"projectId", "bench"}};

  Setup() {
    qb::isolate_git(tmp);
    qb::make_theme(repo);
    if (!git::init_job(repo).ok() || !git::commit_all_job(repo, "Initial theme").ok())
      throw std::runtime_error("could not commit the theme");
    app = std::make_unique<qb::BenchApp>(tmp / "data");
    app->add_project("bench", repo);
    cli = std::make_unique<quillmark::fakes::FakeCli>(tmp / "fake");
    cli->write_program(tmp / "bin" / "shopify");
    cli->answer("theme check", {{"report", Json::array()}});
    auto settings = std::make_shared<quillmark::commands::deploy::DeploySettings>();
    settings->search = (tmp / "bin").string() + ":/usr/bin:/bin";
    app->state->manage(settings);
    app->call("theme_check", project);  // the one CLI run; the timed calls are answered from the cache
  }
};

Setup& setup() { return qb::once<Setup>(); }

void BM_SectionsOutline(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(s.app->call("sections_outline", s.project).size());
}
BENCHMARK(BM_SectionsOutline)->Unit(benchmark::kMillisecond);

void BM_HistoryList(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(s.app->call("history_list", s.project).size());
}
BENCHMARK(BM_HistoryList)->Unit(benchmark::kMillisecond);

void BM_ThemeCheckUnchanged(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(s.app->call("theme_check", s.project).size());
  state.counters["cli_runs"] = s.cli->count("theme check");
}
BENCHMARK(BM_ThemeCheckUnchanged)->Unit(benchmark::kMillisecond);

// All three, as the workspace asks for them when the project opens.
void BM_OpenProject(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    for (const char* name : {"sections_outline", "history_list", "theme_check"})
      benchmark::DoNotOptimize(s.app->call(name, s.project).size());
  }
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond);

}  // namespace
