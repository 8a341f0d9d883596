// The History view's list: history_list through the command dispatcher on a
// theme-sized repository of 1,000 commits (the git benchmark's generated theme,
// or a copy of the folder named by QM_BENCH_REPO, grown to 1,000 commits), beside
// `git log -200 --numstat` on the same repository.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_app.hpp"
#include "workspace/git.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace git = quillmark::git;
namespace qb = quillmark::bench;
using quillmark::json::Json;

constexpr int kCommits = 1000;

// The repository, the data folder naming it as project "bench", and the
// dispatcher; made once per run, removed at exit.
struct Setup {
  qb::ScratchFolder scratch{"history"};
  stdfs::path tmp = scratch.path;
  stdfs::path repo = tmp / "theme";
  std::unique_ptr<qb::BenchApp> app;

  Setup() {
    qb::isolate_git(tmp);
    qb::make_theme(repo);
    if (!git::init_job(repo).ok() || !git::commit_all_job(repo, "Initial theme").ok())
      throw std::runtime_error("could not commit the theme");
    grow();
    app = std::make_unique<qb::BenchApp>(tmp / "data");
    app->add_project("bench", repo);
  }

  // One commit per change of one file, cycling over the theme's files, until
  // the history holds kCommits commits.
  void grow() {
    const std::vector<std::string> files = qb::files_of(repo);
    if (files.empty()) throw std::runtime_error("no files to change");
    // Building the history is not what is timed: no fsync for it.
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 0);
    for (int i = 1; i < kCommits; ++i) {
      const std::string& file = files[static_cast<std::size_t>(i) % files.size()];
      std::ofstream(repo / file, std::ios::binary | std::ios::app) << "<!-- change " << i << " -->\n";
      auto made = git::commit_paths_job(repo, {file}, "Agent: change " + std::to_string(i));
      if (!made.ok()) throw std::runtime_error("commit failed: " + made.error());
    }
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
  }

  std::size_t list() { return app->call("history_list", Json{{"projectId", "bench"}}).size(); }
};

Setup& setup() { return qb::once<Setup>(); }

void BM_HistoryListCommand(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    if (s.list() != 200) state.SkipWithError("history_list did not answer 200 entries");
  }
}
BENCHMARK(BM_HistoryListCommand)->Unit(benchmark::kMillisecond);

// The reference: the same 200 commits with their changed files from the git command.
void BM_GitLogNumstat(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    std::string out;
    if (qb::run_git(s.repo, {"log", "-200", "--numstat"}, &out) != 0 || out.empty())
      state.SkipWithError("git log failed");
  }
}
BENCHMARK(BM_GitLogNumstat)->Unit(benchmark::kMillisecond);

}  // namespace
