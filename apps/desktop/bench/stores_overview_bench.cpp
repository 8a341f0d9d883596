// The store list: stores_overview through the command dispatcher over 30
// projects, each a small theme with 40 commits (every other one an AI change)
// and a thumbnail of 600 KB; the answer's size is reported beside the time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_app.hpp"
#include "workspace/git.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace git = quillmark::git;
namespace qb = quillmark::bench;

constexpr int kProjects = 30;
constexpr int kCommits = 40;
constexpr std::size_t kThumbnailBytes = 600'000;

struct Setup {
  qb::ScratchFolder scratch{"overview"};
  stdfs::path tmp = scratch.path;
  std::unique_ptr<qb::BenchApp> app;

  Setup() {
    qb::isolate_git(tmp);
    app = std::make_unique<qb::BenchApp>(tmp / "data");
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 0);  // building the histories is not timed
    std::string thumbnail(kThumbnailBytes, '\x5a');
    thumbnail[0] = '\xFF';
    thumbnail[1] = '\xD8';
    for (int p = 0; p < kProjects; ++p) {
      const std::string id = "store-" + std::to_string(p);
      const stdfs::path folder = tmp / "projects" / id;
      qb::put(folder / "config/settings_schema.json", R"([{"name":"theme_info","theme_name":"Dawn"}])");
      if (!git::init_job(folder).ok()) throw std::runtime_error("init failed");
      for (int c = 0; c < kCommits; ++c) {
        qb::put(folder / "sections" / ("part-" + std::to_string(c % 5) + ".liquid"), "<div>" + std::to_string(c) + "</div>\n");
        const std::string subject = c % 2 ? "Agent: make part " + std::to_string(c) + " bigger" : "Updated store notes";
        if (!git::commit_all_job(folder, subject).ok()) throw std::runtime_error("commit failed");
      }
      qb::put(tmp / "data" / "thumbnails" / (id + ".jpg"), thumbnail);
      app->add_project(id, folder);
    }
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
  }
};

Setup& setup() { return qb::once<Setup>(); }

void BM_StoresOverview(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(s.app->call("stores_overview").size());
  state.counters["answer_bytes"] = static_cast<double>(quillmark::json::compact(s.app->call("stores_overview")).size());
}
BENCHMARK(BM_StoresOverview)->Unit(benchmark::kMillisecond);

}  // namespace
