/*
 * Checks Executor, a pool with a core worker count that adds workers while tasks block and retires
 * the extra ones after they sit idle for a period. The Gate class lets a test hold any number of
 * tasks and learn how many have reached it. eventually() polls until a condition holds, and
 * cpu_seconds() reads the process's CPU time. Other tests cover results and exceptions passed
 * through submit futures, spawn_dedicated threads, and a destructor that drains all work,
 * including work spawned while it waits.
 */
#include "base/executor.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace quillmark;
using namespace std::chrono_literals;

namespace {

// A gate tasks block on until the test opens it.
class Gate {
 public:
  // Counts itself as waiting and notifies before it blocks, so one condition variable wakes both
  // wait_for_waiters and the tasks when open() is called.
  void wait() {
    std::unique_lock<std::mutex> g(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(g, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Gives up after 10 s and returns false, so a pool that never starts enough tasks fails the test
  // instead of hanging it.
  bool wait_for_waiters(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, 10s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// Checks the condition every 10 ms for 500 rounds, about 5 s, then checks once more.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Adds user and system time; the microsecond parts are summed before the division, e.g. 300000 +
  // 800000 us adds 1.1 s.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST(Executor, BlockedTasksNeverStarveNewOnes) {
  Gate gate;  // outlives the executor, whose tasks wait on it
  Executor ex(2);
  for (int i = 0; i < 10; ++i) ex.spawn([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiters(10));  // all ten run at once despite two core workers
  auto late = ex.submit([] { return 42; });
  EXPECT_EQ(late.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(late.get(), 42);
  // Ten blocked workers plus at least one for the late task.
  EXPECT_GE(ex.worker_count(), 11u);
  gate.open();
}

TEST(Executor, BurstOfQueuedTasksGetsAWorkerEach) {
  // Tasks queued faster than workers wake still each find a worker.
  Gate gate;
  std::atomic<int> started{0};
  Executor ex(1);
  ex.submit([] {}).get();  // one worker, idle now
  for (int i = 0; i < 6; ++i)
    ex.spawn([&] {
      ++started;
      gate.wait();
    });
  EXPECT_TRUE(gate.wait_for_waiters(6));
  EXPECT_EQ(started.load(), 6);
  gate.open();
}

TEST(Executor, SubmitCarriesResultsAndExceptions) {
  Executor ex(2);
  auto value = ex.submit([] { return std::string("done"); });
  auto thrown = ex.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(value.get(), "done");
  EXPECT_THROW(thrown.get(), std::runtime_error);
  // A task that throws past spawn does not take its worker down.
  ex.spawn([] { throw std::logic_error("ignored"); });
  EXPECT_EQ(ex.submit([] { return 7; }).get(), 7);
}

TEST(Executor, ExtraIdleWorkersRetireCoreOnesStay) {
  Gate gate;
  // The second argument is how long an extra idle worker lives. With two core workers and six
  // blocked tasks, four extra workers must exist and then retire.
  Executor ex(2, 100ms);
  for (int i = 0; i < 6; ++i) ex.spawn([&] { gate.wait(); });
  ASSERT_TRUE(gate.wait_for_waiters(6));
  EXPECT_EQ(ex.worker_count(), 6u);
  gate.open();
  EXPECT_TRUE(eventually([&] { return ex.worker_count() == 2; }));
  std::this_thread::sleep_for(300ms);  // several retire periods
  EXPECT_EQ(ex.worker_count(), 2u);
  // The workers left still run work.
  EXPECT_EQ(ex.submit([] { return 1; }).get(), 1);
}

TEST(Executor, DedicatedTasksRunOnTheirOwnThread) {
  Gate gate;
  std::promise<std::thread::id> pool_id, dedicated_id;
  Executor ex(1);
  ex.spawn([&] { pool_id.set_value(std::this_thread::get_id()); });
  auto pool = pool_id.get_future().get();
  ex.spawn_dedicated([&] {
    dedicated_id.set_value(std::this_thread::get_id());
    gate.wait();
  });
  auto dedicated = dedicated_id.get_future().get();
  EXPECT_NE(pool, dedicated);
  EXPECT_NE(dedicated, std::this_thread::get_id());
  // The dedicated thread does not count toward worker_count.
  EXPECT_EQ(ex.worker_count(), 1u);  // not a pool worker
  gate.open();
}

TEST(Executor, DestructorWaitsForRunningQueuedAndDedicatedTasks) {
  std::atomic<int> finished{0};
  {
    Executor ex(1);
    for (int i = 0; i < 3; ++i)
      ex.spawn([&] {
        std::this_thread::sleep_for(30ms);
        ++finished;
      });
    ex.spawn_dedicated([&] {
      std::this_thread::sleep_for(60ms);
      ++finished;
    });
    ex.spawn([&] {
      std::this_thread::sleep_for(20ms);
      ++finished;
    });
  }
  // The three queued tasks, the dedicated one and the last spawned one have all finished once the
  // scope ends.
  EXPECT_EQ(finished.load(), 5);
}

TEST(Executor, TasksSpawnedFromTasksDuringShutdownStillRun) {
  std::atomic<int> finished{0};
  {
    Executor ex(1);
    Executor* self = &ex;
    ex.spawn([&, self] {
      std::this_thread::sleep_for(30ms);  // the destructor is waiting by now
      self->spawn([&] { ++finished; });
      ++finished;
    });
  }
  // Both the outer task and the one it spawned during destruction have run.
  EXPECT_EQ(finished.load(), 2);
}

TEST(Executor, IdleWorkersDoNotSpin) {
  Executor ex(4);
  // Four round trips so the pool has been active before measuring. Then 200 ms of idling may cost
  // at most 50 ms of CPU.
  for (int i = 0; i < 4; ++i) ex.submit([] {}).get();
  double before = cpu_seconds();
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(cpu_seconds() - before, 0.05);
}

TEST(Executor, GlobalIsOneInstance) {
  EXPECT_EQ(&Executor::global(), &Executor::global());
  EXPECT_EQ(Executor::global().submit([] { return 3; }).get(), 3);
}
