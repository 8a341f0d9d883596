// Start-up to first paint: the shipped program (GTK + WebKitGTK with the
// compiled-in interface, as startup_child runs it) started as a fresh process
// per iteration; the time from spawning it to the first frame the interface
// renders, as the page reports it through its bridge. The child is then ended
// with SIGTERM, the way a session's end ends the program.
//
// First paint is the first animation frame in which the interface's root has
// content, reported from a task queued during that frame: it runs once the
// frame's rendering (style, layout, layers handed to the compositor) is done.
//
// Run it under a display and a session bus:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24" ./build/bench/startup_paint_bench
//
// Counters, in milliseconds, averaged over the iterations:
//   main    spawn → the child's main() (exec, dynamic linking)
//   loaded  spawn → the main page has finished loading
//   page    the page's navigation start → first paint (the page's own clock)
//   screen  spawn → the first frame that shows a screen (sign-in for a new user)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <sstream>
#include <string>

#include "base/cancel.hpp"
#include "base/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using quillmark::CancelToken;
namespace process = quillmark::process;

constexpr auto kGuard = std::chrono::seconds(60);

stdfs::path temp_dir(const char* tag) {
  std::string templ = (stdfs::temp_directory_path() / (std::string("qm-bench-") + tag + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Launch {
  double main_ms = -1, loaded_ms = -1, paint_ms = -1, page_ms = -1, screen_ms = -1;
  std::string screen;
  std::string error;
};

// The child's environment: this one's, with a home and data folders of its own.
process::Env child_env(const stdfs::path& home) {
  process::Env env;
  for (auto& [k, v] : process::current_env()) {
    if (k == "HOME" || k == "XDG_DATA_HOME" || k == "XDG_CACHE_HOME" || k == "XDG_CONFIG_HOME" ||
        k == "XDG_STATE_HOME")
      continue;
    env.emplace_back(k, v);
  }
  env.emplace_back("HOME", home.string());
  env.emplace_back("XDG_DATA_HOME", (home / ".local/share").string());
  env.emplace_back("XDG_CACHE_HOME", (home / ".cache").string());
  env.emplace_back("XDG_CONFIG_HOME", (home / ".config").string());
  env.emplace_back("XDG_STATE_HOME", (home / ".local/state").string());
  return env;
}

// Starts the program once and reads its milestones until the first screen.
Launch launch(const stdfs::path& home) {
  Launch out;
  CancelToken stop;
  std::string pending;
  double start = 0;
  auto on_line = [&](const std::string& line) {
    std::istringstream in(line);
    std::string tag, what;
    in >> tag;
    if (tag == "[bench]") {
      in >> what;  // "mark"
      std::string name;
      long long ns = 0;
      in >> name >> ns;
      double at = static_cast<double>(ns) / 1e6 - start;
      if (name == "main") out.main_ms = at;
      else if (name == "loaded" && out.loaded_ms < 0) out.loaded_ms = at;
    } else if (tag == "[webview]") {
      in >> what;
      if (what != "[bench]") return;
      std::string event;
      in >> event;
      double now = monotonic_ms() - start;
      if (event == "first-paint") {
        out.paint_ms = now;
        in >> out.page_ms;
      } else if (event == "first-screen") {
        out.screen_ms = now;
        in >> out.screen;
        stop.cancel();  // SIGTERM: the program quits through its exit path
      }
    }
  };
  process::Spec spec;
  spec.argv = {QM_STARTUP_CHILD};
  spec.env = child_env(home);
  spec.timeout = kGuard;
  spec.on_stderr = [&](std::string_view chunk) {
    pending.append(chunk);
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      on_line(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  };
  start = monotonic_ms();
  auto run = process::run(spec, &stop);
  if (!run) {
    out.error = "could not start the program: " + run.error();
  } else if (out.paint_ms < 0 || out.screen_ms < 0) {
    const auto& err = run.value().err;
    out.error = fmt::format("no {} reported{}; its last output: {}", out.paint_ms < 0 ? "first paint" : "first screen",
                            run.value().timed_out ? " within the guard time" : "",
                            err.substr(err.size() > 1500 ? err.size() - 1500 : 0));
  } else if (out.screen == "start-error") {
    out.error = "the interface showed its start-up error";
  } else if (run.value().exit_code != 0) {
    out.error = fmt::format("the program did not end cleanly on SIGTERM (exit code {}, signal {})",
                            run.value().exit_code, run.value().signal);
  }
  return out;
}

void report(benchmark::State& state, const Launch& sum) {
  auto avg = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
  state.counters["main_ms"] = avg(sum.main_ms);
  state.counters["loaded_ms"] = avg(sum.loaded_ms);
  state.counters["page_ms"] = avg(sum.page_ms);
  state.counters["screen_ms"] = avg(sum.screen_ms);
}

// The program's own folders in a home: its data folder (settings, secrets,
// the web views' storage) and its cache.
void forget_program(const stdfs::path& home) {
  stdfs::remove_all(home / ".local/share/app.quillmark.desktop");
  stdfs::remove_all(home / ".cache/app.quillmark.desktop");
}

// arg 0: the program's first launch for a user (its own data and cache
// folders absent); 1: a later launch (they are there from a previous run).
// Either way the user's shared caches (fonts, the graphics driver's shader
// cache) are warm, as on a desktop that has been used before.
void BM_StartupToFirstPaint(benchmark::State& state) {
  const bool later = state.range(0) == 1;
  // One launch before the timed ones: it fills the shared caches, brings the
  // program's files into the page cache and starts the session's
  // accessibility bus.
  stdfs::path home = temp_dir("startup-home");
  Launch warm = launch(home);
  if (!warm.error.empty()) {
    state.SkipWithError(warm.error.c_str());
    stdfs::remove_all(home);
    return;
  }
  Launch sum{0, 0, 0, 0, 0, {}, {}};
  for (auto _ : state) {
    if (!later) forget_program(home);
    Launch one = launch(home);
    if (!one.error.empty()) {
      state.SkipWithError(one.error.c_str());
      break;
    }
    state.SetIterationTime(one.paint_ms / 1e3);
    sum.main_ms += one.main_ms;
    sum.loaded_ms += one.loaded_ms;
    sum.page_ms += one.page_ms;
    sum.screen_ms += one.screen_ms;
    state.SetLabel(one.screen);
  }
  stdfs::remove_all(home);
  report(state, sum);
}
BENCHMARK(BM_StartupToFirstPaint)
    ->ArgName("later_launch")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
