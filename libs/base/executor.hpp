#pragma once
// Task executor for asynchronous commands and background work. A long blocking
// task (a 900 s CLI run, a turn waiting an hour for an approval) never starves
// the others: when no worker is idle a new one starts. Idle workers above the
// core count retire after a while.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

namespace quillmark {

class Executor {
 public:
  explicit Executor(std::size_t core_workers = 4);
  // `idle_retire`: how long a worker above the core count waits for work
  // before it ends.
  Executor(std::size_t core_workers, std::chrono::milliseconds idle_retire);
  // Waits for running and queued tasks (dedicated ones too) to finish.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void spawn(std::function<void()> task);
  // Runs `task` on a thread of its own (an agent turn).
  void spawn_dedicated(std::function<void()> task);

  template <class F>
  auto submit(F f) -> std::future<decltype(f())> {
    auto p = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto fut = p->get_future();
    spawn([p] { (*p)(); });
    return fut;
  }

  std::size_t worker_count() const;

  // The process-wide executor. It is never destroyed, so leaving the program
  // does not wait for a task that is blocked (on a child process, a peer).
  static Executor& global();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with the threads, which may outlive a wait by moments
};

}  // namespace quillmark
