// The History view's list: history_list through the command dispatcher on a
// theme-sized repository of 1,000 commits (the git benchmark's generated theme,
// or a copy of the folder named by QM_BENCH_REPO, grown to 1,000 commits), beside
// `git log -200 --numstat` on the same repository.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "bench_repo.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "protocol/cells.hpp"
#include "workspace/git.hpp"
#include "workspace/projects.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace git = quillmark::git;
namespace qb = quillmark::bench;
using quillmark::json::Json;
using quillmark::json::OrderedJson;

constexpr int kCommits = 1000;

// The repository, the data folder naming it as project "bench", and a
// dispatcher over fresh shared state; made once per run, removed at exit.
struct Setup {
  stdfs::path tmp = qb::temp_dir("history");
  stdfs::path repo = tmp / "theme";
  std::shared_ptr<quillmark::app::AppState> state = std::make_shared<quillmark::app::AppState>();
  std::unique_ptr<quillmark::dispatch::Dispatcher> dispatcher;

  Setup() {
    qb::isolate_git(tmp);
    if (const char* given = std::getenv("QM_BENCH_REPO"); given != nullptr && *given != '\0') {
      stdfs::create_directories(repo);
      for (const auto& entry : stdfs::directory_iterator(given)) {
        if (entry.path().filename() == ".git") continue;
        stdfs::copy(entry.path(), repo / entry.path().filename(),
                    stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
      }
    } else {
      qb::generate_theme(repo);
    }
    if (!git::init_job(repo).ok() || !git::commit_all_job(repo, "Initial theme").ok())
      throw std::runtime_error("could not commit the theme");
    grow();

    quillmark::secrets::DATA_DIR.set(tmp / "data");
    stdfs::create_directories(tmp / "data");
    quillmark::projects::Project p{"bench", "bench", repo.string(), std::nullopt, 1700000000};
    if (!quillmark::projects::upsert(tmp / "data" / "projects.json", p).ok())
      throw std::runtime_error("could not list the project");

    quillmark::app::register_shared_state(*state);
    auto context = std::make_shared<const quillmark::context::Context>(quillmark::context::generate_context().value());
    quillmark::dispatch::Dispatcher::Options options;
    options.spawn = [](std::function<void()> task) { task(); };
    options.log_line = [](std::string_view) {};
    dispatcher = std::make_unique<quillmark::dispatch::Dispatcher>(state, context, options);
    if (!quillmark::dispatch::register_modules(*dispatcher).ok()) throw std::runtime_error("modules");
    dispatcher->seal();
  }
  ~Setup() {
    std::error_code ec;
    stdfs::remove_all(tmp, ec);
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

  // One history_list call; the number of entries answered, or an error.
  std::size_t list() {
    std::size_t entries = 0;
    std::string error;
    quillmark::dispatch::Call c;
    c.name = "history_list";
    c.payload = Json{{"projectId", "bench"}};
    c.view_label = "main";
    c.origin = "app://localhost";
    c.responder = std::make_shared<quillmark::dispatch::FunctionResponder>(
        [&](const OrderedJson& v) { entries = v.size(); }, [&](std::string e) { error = std::move(e); });
    dispatcher->handle(std::move(c));
    if (!error.empty()) throw std::runtime_error(error);
    return entries;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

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
