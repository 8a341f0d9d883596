// Start-up to first screen: the shipped program (GTK + WebKitGTK with the
// compiled-in interface, as startup_child runs it) beside its reference, a bare
// WebKitGTK window of the same size loading a one-line page from a custom
// scheme (startup_bare). Each iteration starts both as fresh processes, one
// after the other (their order alternating), and reads the same milestones
// from each. The memory of each process tree is read when the first screen
// shows and again ten seconds after the start, when what the page does after
// its first screen (scripts fetched ahead, fonts, timers) has been done. Each
// child is then ended with SIGTERM, the way a session's end ends the program.
//
// First paint is the first animation frame in which the page's root has
// content, reported from a task queued during that frame: it runs once the
// frame's rendering (style, layout, layers handed to the compositor) is done.
//
// Run it under a display and a session bus:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1200x24" ./build/bench/startup_paint_bench
// Options (before Google Benchmark's own):
//   --iterations=N   launches of each program per case (default 5); on a busy
//                    machine use more and read the medians
//   --program=PATH   the program to measure instead of this build's startup_child
//                    (e.g. a copy of an earlier build's, to compare two builds)
//   --settle=S       when the second memory reading is taken, in seconds after
//                    the start (default 10); 0 leaves it out and ends each
//                    launch at its first screen
//
// Counters, averaged over the iterations (the bare window's have "bare_" in front):
//   main_ms    spawn → the child's main() (exec, dynamic linking)
//   loaded_ms  spawn → the main page has finished loading
//   page_ms    the page's navigation start → first paint (the page's own clock)
//   screen_ms  spawn → the first frame that shows a screen (sign-in for a new user)
//   pss_mb     proportional set size of the whole process tree (the program, its
//              web and network processes) when the first screen shows
//   pss_settled_mb, web_pss_settled_mb
//              the same ten seconds after the start (--settle), and the part of
//              it that is the web process's
//   screen_ratio, pss_ratio   the program's average over the bare window's
//   screen_med_ms, pss_med_mb, screen_ratio_med, pss_ratio_med
//              the same from the medians, which one slow launch on a shared
//              machine moves far less
//   screen_ratio_pair_med, pss_ratio_pair_med, pss_settled_ratio_pair_med
//              the median of each iteration's own ratio (the two launches of an
//              iteration run back to back, so a change of the machine's load
//              between iterations cancels out): the figures to read
//   mark_<name>_ms  the page's own performance marks "qm-<name>" (its clock,
//              from navigation start), averaged over the launches that had them
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <dirent.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.hpp"
#include "base/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using quillmark::CancelToken;
namespace process = quillmark::process;

constexpr auto kGuard = std::chrono::seconds(60);

// Set from the command line in main().
int g_iterations = 5;
std::string g_program = QM_STARTUP_CHILD;
int g_settle_s = 10;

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
  double main_ms = -1, loaded_ms = -1, paint_ms = -1, page_ms = -1, screen_ms = -1, pss_mb = -1;
  double pss_settled_mb = -1, web_pss_settled_mb = -1;  // at --settle, when asked for
  std::string screen;
  std::map<std::string, double> marks;  // the page's "qm-" marks, ms from navigation start
  std::string error;
};

// The parent of every process, from /proc/<pid>/stat (its fourth field, after
// the command name in parentheses, which may itself hold spaces).
std::map<int, std::vector<int>> children_by_parent() {
  std::map<int, std::vector<int>> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    out[ppid].push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  return out;
}

struct TreePss {
  double total_mb = 0;
  double web_mb = 0;  // the web processes' part
};

// The proportional set size of a process and all its descendants.
TreePss tree_pss(int root) {
  auto children = children_by_parent();
  std::vector<int> todo{root};
  TreePss out;
  while (!todo.empty()) {
    int pid = todo.back();
    todo.pop_back();
    double kb = 0;
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Pss:", 0) == 0) {
        kb = std::strtod(line.c_str() + 4, nullptr);
        break;
      }
    }
    std::ifstream comm_in(fmt::format("/proc/{}/comm", pid));
    std::string comm;
    std::getline(comm_in, comm);
    out.total_mb += kb / 1024.0;
    if (comm.rfind("WebKitWebProces", 0) == 0) out.web_mb += kb / 1024.0;
    for (int child : children[pid]) todo.push_back(child);
  }
  return out;
}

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

// Starts a program once and reads its milestones until the first screen.
Launch launch(const char* program, const stdfs::path& home) {
  Launch out;
  int pid = 0;
  CancelToken stop;
  std::string pending;
  double start = 0;
  auto started = std::chrono::steady_clock::now();
  // Once the first screen shows, a thread of its own waits for the second
  // reading and then ends the program, while output goes on being read here.
  std::mutex settle_mutex;
  std::condition_variable settle_wake;
  bool ended = false;
  std::thread settler;
  auto on_line = [&](const std::string& line) {
    std::istringstream in(line);
    std::string tag, what;
    in >> tag;
    if (tag == "[bench]") {
      in >> what;  // "mark" or "pid"
      if (what == "pid") {
        in >> pid;
        return;
      }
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
      if (event == "page-marks") {
        // name=ms pairs, then the time the probe sent them.
        for (std::string pair; in >> pair;) {
          auto eq = pair.find('=');
          if (eq == std::string::npos) break;
          std::string name = pair.substr(0, eq);
          if (name.rfind("qm-", 0) == 0) name.erase(0, 3);
          out.marks[name] = std::strtod(pair.c_str() + eq + 1, nullptr);
        }
      } else if (event == "first-paint") {
        out.paint_ms = now;
        in >> out.page_ms;
      } else if (event == "first-screen") {
        out.screen_ms = now;
        in >> out.screen;
        if (pid <= 0) {
          stop.cancel();
          return;
        }
        out.pss_mb = tree_pss(pid).total_mb;
        if (g_settle_s <= 0 || settler.joinable()) {
          stop.cancel();  // SIGTERM: the program quits through its exit path
          return;
        }
        settler = std::thread([&, pid] {
          std::unique_lock lock(settle_mutex);
          if (!settle_wake.wait_until(lock, started + std::chrono::seconds(g_settle_s), [&] { return ended; })) {
            TreePss settled = tree_pss(pid);
            out.pss_settled_mb = settled.total_mb;
            out.web_pss_settled_mb = settled.web_mb;
          }
          stop.cancel();
        });
      }
    }
  };
  process::Spec spec;
  spec.argv = {program};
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
  started = std::chrono::steady_clock::now();
  auto run = process::run(spec, &stop);
  {
    std::lock_guard lock(settle_mutex);
    ended = true;
  }
  settle_wake.notify_all();
  if (settler.joinable()) settler.join();
  if (!run) {
    out.error = "could not start the program: " + run.error();
  } else if (out.paint_ms < 0 || out.screen_ms < 0) {
    const auto& err = run.value().err;
    out.error = fmt::format("no {} reported{}; its last output: {}", out.paint_ms < 0 ? "first paint" : "first screen",
                            run.value().timed_out ? " within the guard time" : "",
                            err.substr(err.size() > 1500 ? err.size() - 1500 : 0));
  } else if (out.pss_mb <= 0) {
    out.error = "the program did not report its process id";
  } else if (g_settle_s > 0 && out.pss_settled_mb <= 0) {
    out.error = fmt::format("the program ended before the memory reading {} s after its start", g_settle_s);
  } else if (out.screen == "start-error") {
    out.error = "the interface showed its start-up error";
  } else if (run.value().exit_code != 0) {
    out.error = fmt::format("the program did not end cleanly on SIGTERM (exit code {}, signal {})",
                            run.value().exit_code, run.value().signal);
  }
  return out;
}

struct Totals {
  double main_ms = 0, loaded_ms = 0, page_ms = 0, screen_ms = 0, pss_mb = 0, pss_settled_mb = 0, web_pss_settled_mb = 0;
  std::vector<double> screens, psses, settled, web_settled;
  std::map<std::string, std::pair<double, int>> marks;  // sum and count
  void add(const Launch& one) {
    main_ms += one.main_ms;
    loaded_ms += one.loaded_ms;
    page_ms += one.page_ms;
    screen_ms += one.screen_ms;
    pss_mb += one.pss_mb;
    screens.push_back(one.screen_ms);
    psses.push_back(one.pss_mb);
    if (one.pss_settled_mb > 0) {
      pss_settled_mb += one.pss_settled_mb;
      web_pss_settled_mb += one.web_pss_settled_mb;
      settled.push_back(one.pss_settled_mb);
      web_settled.push_back(one.web_pss_settled_mb);
    }
    for (const auto& [name, ms] : one.marks) {
      marks[name].first += ms;
      marks[name].second += 1;
    }
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Each iteration's own ratios (ours / bare), one list per figure.
struct PairRatios {
  std::vector<double> screen, pss, pss_settled;
  void add(const Launch& one, const Launch& ref) {
    if (ref.screen_ms > 0) screen.push_back(one.screen_ms / ref.screen_ms);
    if (ref.pss_mb > 0) pss.push_back(one.pss_mb / ref.pss_mb);
    if (ref.pss_settled_mb > 0 && one.pss_settled_mb > 0) pss_settled.push_back(one.pss_settled_mb / ref.pss_settled_mb);
  }
};

void report(benchmark::State& state, const Totals& ours, const Totals& bare, const PairRatios& pairs) {
  auto avg = [](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
  for (auto [prefix, t] : {std::pair<const char*, const Totals*>{"", &ours}, {"bare_", &bare}}) {
    std::string p = prefix;
    state.counters[p + "main_ms"] = avg(t->main_ms);
    state.counters[p + "loaded_ms"] = avg(t->loaded_ms);
    state.counters[p + "page_ms"] = avg(t->page_ms);
    state.counters[p + "screen_ms"] = avg(t->screen_ms);
    state.counters[p + "pss_mb"] = avg(t->pss_mb);
    state.counters[p + "screen_med_ms"] = median(t->screens);
    state.counters[p + "pss_med_mb"] = median(t->psses);
    if (!t->settled.empty()) {
      state.counters[p + "pss_settled_mb"] = t->pss_settled_mb / static_cast<double>(t->settled.size());
      state.counters[p + "pss_settled_med_mb"] = median(t->settled);
      state.counters[p + "web_pss_settled_med_mb"] = median(t->web_settled);
    }
    for (const auto& [name, sum] : t->marks) state.counters[p + "mark_" + name + "_ms"] = sum.first / sum.second;
  }
  if (bare.screen_ms > 0) state.counters["screen_ratio"] = ours.screen_ms / bare.screen_ms;
  if (bare.pss_mb > 0) state.counters["pss_ratio"] = ours.pss_mb / bare.pss_mb;
  if (double m = median(bare.screens); m > 0) state.counters["screen_ratio_med"] = median(ours.screens) / m;
  if (double m = median(bare.psses); m > 0) state.counters["pss_ratio_med"] = median(ours.psses) / m;
  if (!pairs.screen.empty()) state.counters["screen_ratio_pair_med"] = median(pairs.screen);
  if (!pairs.pss.empty()) state.counters["pss_ratio_pair_med"] = median(pairs.pss);
  if (!pairs.pss_settled.empty()) state.counters["pss_settled_ratio_pair_med"] = median(pairs.pss_settled);
}

// The program's own folders in a home: its data folder (settings, secrets,
// the web views' storage) and its cache.
void forget_program(const stdfs::path& home) {
  stdfs::remove_all(home / ".local/share/app.quillmark.desktop");
  stdfs::remove_all(home / ".cache/app.quillmark.desktop");
}

// arg 0: the program's (and the bare window's) first launch for a user (its own data and cache
// folders absent); 1: a later launch (they are there from a previous run).
// Either way the user's shared caches (fonts, the graphics driver's shader
// cache) are warm, as on a desktop that has been used before.
void BM_StartupToFirstPaint(benchmark::State& state) {
  const bool later = state.range(0) == 1;
  // One launch before the timed ones: it fills the shared caches, brings the
  // program's files into the page cache and starts the session's
  // accessibility bus.
  // Each program has a home of its own, so neither finds the other's files.
  stdfs::path home = temp_dir("startup-home");
  stdfs::path bare_home = temp_dir("startup-bare-home");
  auto done = [&] {
    stdfs::remove_all(home);
    stdfs::remove_all(bare_home);
  };
  for (auto [program, dir] : {std::pair{QM_STARTUP_BARE, &bare_home}, {g_program.c_str(), &home}}) {
    Launch warm = launch(program, *dir);
    if (!warm.error.empty()) {
      state.SkipWithError(fmt::format("{}: {}", program, warm.error).c_str());
      done();
      return;
    }
  }
  Totals ours, bare;
  PairRatios pairs;
  std::int64_t round = 0;
  for (auto _ : state) {
    if (!later) {
      forget_program(home);
      stdfs::remove_all(bare_home / ".local/share/startup_bare");
      stdfs::remove_all(bare_home / ".cache/startup_bare");
    }
    // Alternating the order keeps a slow moment of a shared machine from
    // always landing on the same program.
    Launch one, ref;
    if (round++ % 2 == 0) {
      ref = launch(QM_STARTUP_BARE, bare_home);
      one = launch(g_program.c_str(), home);
    } else {
      one = launch(g_program.c_str(), home);
      ref = launch(QM_STARTUP_BARE, bare_home);
    }
    if (!one.error.empty() || !ref.error.empty()) {
      state.SkipWithError((one.error.empty() ? "bare window: " + ref.error : one.error).c_str());
      break;
    }
    state.SetIterationTime(one.screen_ms / 1e3);
    ours.add(one);
    bare.add(ref);
    pairs.add(one, ref);
    state.SetLabel(one.screen);
  }
  done();
  report(state, ours, bare, pairs);
}
}  // namespace

int main(int argc, char** argv) {
  // This benchmark's own options are taken out before Google Benchmark reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--iterations=", 13) == 0) {
      g_iterations = std::atoi(argv[i] + 13);
      if (g_iterations < 1) {
        std::fprintf(stderr, "--iterations needs a whole number of at least 1\n");
        return 2;
      }
    } else if (std::strncmp(argv[i], "--program=", 10) == 0) {
      g_program = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--settle=", 9) == 0) {
      char* end = nullptr;
      long s = std::strtol(argv[i] + 9, &end, 10);
      if (end == argv[i] + 9 || *end != '\0' || s < 0 || s > 50) {
        std::fprintf(stderr, "--settle needs a whole number of seconds from 0 to 50\n");
        return 2;
      }
      g_settle_s = static_cast<int>(s);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::RegisterBenchmark("BM_StartupToFirstPaint", BM_StartupToFirstPaint)
      ->ArgName("later_launch")
      ->Arg(0)
      ->Arg(1)
      ->Iterations(g_iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
