// A turn's preparation up to its first model request body: a two-word message
// after 240 saved messages, on a theme of about 40 sections and 100 blocks (or
// a copy of the folder named by QM_BENCH_THEME) in a git repository whose last
// commit is an agent change. The git lookups the turn makes are measured on
// their own, so the context work is the difference.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/fakes/fake_host.hpp"
#include "agent/turn/checkpoints.hpp"
#include "agent/turn/run.hpp"
#include "bench_theme.hpp"
#include "workspace/git.hpp"

namespace {

namespace stdfs = std::filesystem;
using quillmark::json::Json;

struct Project {
  stdfs::path root;
  Project() {
    quillmark::bench::BenchTheme theme(40, 100);
    root = stdfs::temp_directory_path() / ("qm-turn-bench-" + std::to_string(::getpid()));
    stdfs::remove_all(root);
    stdfs::copy(theme.root, root, stdfs::copy_options::recursive);
    stdfs::remove_all(root / ".git");
    (void)quillmark::git::init_job(root);
    (void)quillmark::git::commit_all_job(root, "Start");
    std::ofstream(root / "sections/s1.liquid", std::ios::app) << "<p>new</p>\n";
    (void)quillmark::git::commit_all_job(root, "Agent: Add a line to the first section");
  }
  ~Project() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
};

const Project& project() {
  static Project p;
  return p;
}

// 60 earlier requests of four messages each.
std::vector<Json> saved_history() {
  std::vector<Json> messages;
  for (int r = 0; r < 60; ++r) {
    messages.push_back({{"role", "user"}, {"content", "Make the banner on page " + std::to_string(r) + " bigger"}});
    messages.push_back({{"role", "assistant"},
                        {"content", ""},
                        {"tool_calls",
                         {{{"id", "c" + std::to_string(r)},
                           {"type", "function"},
                           {"function", {{"name", "read_file"}, {"arguments", R"({"path":"sections/s1.liquid"})"}}}}}}});
    messages.push_back({{"role", "tool"}, {"tool_call_id", "c" + std::to_string(r)}, {"content", std::string(300, 'r')}});
    messages.push_back({{"role", "assistant"}, {"content", "The banner is bigger now."}, {"tool_calls", nullptr}});
  }
  return messages;
}

// The whole preparation and the first body; the request fails at once, so the
// turn ends there. Warm: the project details are held after the first call.
void BM_TurnToFirstRequest(benchmark::State& state) {
  const auto& root = project().root;
  const auto history = saved_history();
  quillmark::fakes::FakeHost host;
  quillmark::turn::TurnInputs in;
  in.project_id = "bench";
  in.project_folder = root;
  in.model_spec = "sonnet@high";
  in.message = "Bigger logo";
  in.host = &host;
  in.interrupt = host.interrupt_flag;
  auto once = [&] {
    host.queue_chat(quillmark::fakes::FakeHost::ChatReply::failure("stop here"));
    auto conversation = history;
    quillmark::turn::run(in, conversation);
    benchmark::DoNotOptimize(conversation);
  };
  once();
  for (auto _ : state) once();
  state.counters["body_bytes"] = static_cast<double>(host.chat_bodies().back().dump().size());
}
BENCHMARK(BM_TurnToFirstRequest)->Unit(benchmark::kMillisecond);

// The git work of the same preparation: the last change, HEAD and the changed files.
void BM_TurnGitLookups(benchmark::State& state) {
  const auto& root = project().root;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillmark::git::last_agent_change_job(root));
    benchmark::DoNotOptimize(quillmark::git::head_commit_job(root));
    benchmark::DoNotOptimize(quillmark::checkpoints::changed_files(root));
  }
}
BENCHMARK(BM_TurnGitLookups)->Unit(benchmark::kMillisecond);

// The reference: copying the saved conversation, as each run above does.
void BM_HistoryCopy(benchmark::State& state) {
  const auto history = saved_history();
  for (auto _ : state) {
    auto copy = history;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_HistoryCopy)->Unit(benchmark::kMillisecond);

}  // namespace
