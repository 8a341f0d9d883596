// Starting a short program (/bin/true through process::run) while this
// process holds a resident heap of the given size, as the desktop program
// does (its libraries, the script engine's heap): the time a start takes and
// the longest stall of a second thread that keeps touching fresh pages
// meanwhile. A start that copied the process would take time in proportion
// to the heap and hold up that thread while it copies.
//
//   ./build/bench/process_spawn_bench
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void BM_RunTrueBesideAHeap(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  void* heap = nullptr;
  if (bytes > 0) {
    heap = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (heap == MAP_FAILED) {
      state.SkipWithError("no memory for the heap");
      return;
    }
    std::memset(heap, 1, bytes);  // resident, with page tables for every page
  }
  // The other thread maps, touches and unmaps a page at a time, as a thread
  // that draws or runs scripts does, and keeps its longest wait.
  std::atomic<bool> stop{false};
  std::atomic<long long> worst_us{0};
  std::thread toucher([&] {
    while (!stop.load()) {
      auto t0 = Clock::now();
      void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        static_cast<char*>(p)[0] = 1;
        ::munmap(p, 4096);
      }
      long long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
      long long seen = worst_us.load();
      while (us > seen && !worst_us.compare_exchange_weak(seen, us)) {
      }
    }
  });
  quillmark::process::Spec spec;
  spec.argv = {"/bin/true"};
  for (auto _ : state) {
    auto run = quillmark::process::run(spec);
    if (!run || run.value().exit_code != 0) {
      state.SkipWithError("/bin/true did not run");
      break;
    }
  }
  stop = true;
  toucher.join();
  state.counters["other_thread_worst_wait_ms"] = static_cast<double>(worst_us.load()) / 1000.0;
  if (heap) ::munmap(heap, bytes);
}
BENCHMARK(BM_RunTrueBesideAHeap)->ArgName("heap_mb")->Arg(0)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
