#pragma once
// Task executor for asynchronous commands and background work. A long blocking
// task (a 900 s CLI run, a turn waiting an hour for an approval) never starves
// the others: when no worker is idle a new one starts. Idle workers above the
// core count retire after a while.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

namespace quillmark {

class Executor {
 public:
  explicit Executor(std::size_t core_workers = 4);
  ~Executor();  // waits for running tasks to finish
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

  // The process-wide executor.
  static Executor& global();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmark
