// A turn's checkpoint commit: three changed files in a theme-sized repository
// (about 600 files, 6 MB; or a copy of the folder named by QM_BENCH_REPO),
// side by side with `git add -A && git commit` on a copy of the same folder.
#include <benchmark/benchmark.h>
#include <git2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/turn/checkpoints.hpp"
#include "bench_repo.hpp"
#include "workspace/git.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace git = quillmark::git;
using quillmark::bench::generate_theme;
using quillmark::bench::isolate_git;
using quillmark::bench::run_git;
using quillmark::bench::temp_dir;

// The source tree, made once per run; removed at exit.
struct Source {
  stdfs::path tmp = temp_dir("src");
  stdfs::path tree;
  Source() {
    if (const char* given = std::getenv("QM_BENCH_REPO"); given != nullptr && *given != '\0') {
      tree = given;
    } else {
      tree = tmp / "theme";
      generate_theme(tree);
    }
    isolate_git(tmp);
  }
  ~Source() {
    std::error_code ec;
    stdfs::remove_all(tmp, ec);
  }
  // A committed copy of the tree (its own .git left out).
  stdfs::path committed_copy(const char* name) {
    const stdfs::path dst = tmp / name;
    std::error_code ec;
    stdfs::remove_all(dst, ec);
    stdfs::create_directories(dst);
    for (const auto& entry : stdfs::directory_iterator(tree)) {
      if (entry.path().filename() == ".git") continue;
      stdfs::copy(entry.path(), dst / entry.path().filename(),
                  stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    }
    if (!git::init_job(dst).ok() || !git::commit_all_job(dst, "Initial theme").ok()) {
      throw std::runtime_error("could not commit the copy");
    }
    return dst;
  }
  // Three files of the copy, the same three on both sides.
  std::vector<std::string> three_files() { return quillmark::bench::files_of(tree, 3); }
};

Source& source() {
  static Source s;
  return s;
}

void touch_three(const stdfs::path& repo, const std::vector<std::string>& files, int64_t round) {
  for (const auto& f : files) {
    std::ofstream(repo / f, std::ios::binary | std::ios::app) << "<!-- change " << round << " -->\n";
  }
}

// Times `commit(repo, files)` after each change of the same three files of a
// fresh committed copy; the edit itself is not timed.
template <class F>
void commit_rounds(benchmark::State& state, const char* copy_name, F commit) {
  const stdfs::path repo = source().committed_copy(copy_name);
  const auto files = source().three_files();
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    touch_three(repo, files, ++round);
    state.ResumeTiming();
    if (!commit(repo, files)) {
      state.SkipWithError("commit failed");
      break;  // the next round would pause the timer after the error
    }
  }
}

// The agent's checkpoint: commit the three changed paths with line counts.
void BM_CheckpointCommitPaths(benchmark::State& state) {
  const bool fsync = state.range(0) != 0;
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, fsync ? 1 : 0);
  commit_rounds(state, "paths", [](const stdfs::path& repo, const std::vector<std::string>& files) {
    auto r = git::commit_paths_job(repo, files, "Agent: benchmark change");
    return r.ok() && r->files.size() == 3;
  });
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
  state.SetLabel(fsync ? "fsync on" : "fsync off");
}
BENCHMARK(BM_CheckpointCommitPaths)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The whole checkpoint after a turn: the working folder's status against the
// turn's start (nothing changed then), the paths that differ, and their commit,
// each git job on the blocking pool.
void BM_CommitAiChange(benchmark::State& state) {
  commit_rounds(state, "ai-change", [](const stdfs::path& repo, const std::vector<std::string>& files) {
    auto r = quillmark::checkpoints::commit_ai_change(repo, "Make the header sticky", {},
                                                      std::set<std::string>(files.begin(), files.end()));
    return r.ok() && r->has_value() && (*r)->files.size() == 3;
  });
}
BENCHMARK(BM_CommitAiChange)->Unit(benchmark::kMillisecond);

// Commit of all changes (what runs before a turn): scans the whole folder.
void BM_CommitAll(benchmark::State& state) {
  commit_rounds(state, "all", [](const stdfs::path& repo, const std::vector<std::string>&) {
    auto r = git::commit_all_job(repo, "Changes made outside Quillmark");
    return r.ok() && r->has_value();
  });
}
BENCHMARK(BM_CommitAll)->Unit(benchmark::kMillisecond);

// The reference: `git add -A && git commit` on a copy of the same folder.
void BM_GitCommandAddAllCommit(benchmark::State& state) {
  commit_rounds(state, "command", [](const stdfs::path& repo, const std::vector<std::string>&) {
    return run_git(repo, {"add", "-A"}) == 0 && run_git(repo, {"commit", "-q", "-m", "Agent: benchmark change"}) == 0;
  });
}
BENCHMARK(BM_GitCommandAddAllCommit)->Unit(benchmark::kMillisecond);

}  // namespace
