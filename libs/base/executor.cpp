#include "base/executor.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillmark {

struct Executor::Impl : std::enable_shared_from_this<Executor::Impl> {
  std::size_t core_workers;
  std::chrono::milliseconds idle_retire;

  mutable std::mutex lock;
  std::condition_variable work_ready;  // workers wait here for tasks
  std::condition_variable all_done;    // the destructor waits here
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;    // pool threads alive
  std::size_t idle = 0;       // pool threads waiting for work
  std::size_t dedicated = 0;  // dedicated threads still running
  bool stopping = false;

  Impl(std::size_t core, std::chrono::milliseconds retire) : core_workers(core), idle_retire(retire) {}

  static void run_task(std::function<void()>& task) {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[executor] a task ended with an exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[executor] a task ended with an unknown exception\n");
    }
  }

  // The pool thread's loop. `self` keeps the state alive until the thread has
  // left every use of it, even after ~Executor returned.
  static void worker_main(std::shared_ptr<Impl> self) {
    std::unique_lock<std::mutex> g(self->lock);
    for (;;) {
      if (!self->queue.empty()) {
        auto task = std::move(self->queue.front());
        self->queue.pop_front();
        g.unlock();
        run_task(task);
        task = nullptr;  // captured state dies outside the lock too
        g.lock();
        continue;
      }
      if (self->stopping) break;
      ++self->idle;
      bool woke = self->work_ready.wait_for(g, self->idle_retire, [&] {
        return !self->queue.empty() || self->stopping;
      });
      --self->idle;
      if (!woke && self->workers > self->core_workers) break;
    }
    --self->workers;
    if (self->workers == 0 && self->dedicated == 0) self->all_done.notify_all();
  }

  // Called with the lock held: one idle worker for every queued task, or a new thread.
  void ensure_worker(std::unique_lock<std::mutex>& g) {
    if (queue.size() <= idle) {
      work_ready.notify_one();
      return;
    }
    ++workers;
    try {
      std::thread(worker_main, shared_from_this()).detach();
    } catch (const std::system_error& e) {
      --workers;
      std::fprintf(stderr, "[executor] cannot start a worker thread: %s\n", e.what());
      if (workers == 0) {
        // Nobody would ever run the queue: run this task here.
        auto task = std::move(queue.back());
        queue.pop_back();
        g.unlock();
        run_task(task);
        g.lock();
      }
    }
  }
};

Executor::Executor(std::size_t core_workers) : Executor(core_workers, std::chrono::seconds(30)) {}

Executor::Executor(std::size_t core_workers, std::chrono::milliseconds idle_retire)
    : impl_(std::make_shared<Impl>(core_workers, idle_retire)) {}

Executor::~Executor() {
  std::unique_lock<std::mutex> g(impl_->lock);
  impl_->stopping = true;
  impl_->work_ready.notify_all();
  impl_->all_done.wait(g, [&] {
    return impl_->workers == 0 && impl_->dedicated == 0 && impl_->queue.empty();
  });
}

void Executor::spawn(std::function<void()> task) {
  std::unique_lock<std::mutex> g(impl_->lock);
  impl_->queue.push_back(std::move(task));
  impl_->ensure_worker(g);
}

void Executor::spawn_dedicated(std::function<void()> task) {
  std::shared_ptr<Impl> self = impl_;
  auto shared_task = std::make_shared<std::function<void()>>(std::move(task));
  {
    std::lock_guard<std::mutex> g(self->lock);
    ++self->dedicated;
  }
  try {
    std::thread([self, shared_task] {
      Impl::run_task(*shared_task);
      *shared_task = nullptr;
      std::lock_guard<std::mutex> g(self->lock);
      --self->dedicated;
      if (self->workers == 0 && self->dedicated == 0) self->all_done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "[executor] cannot start a dedicated thread: %s\n", e.what());
    {
      std::lock_guard<std::mutex> g(self->lock);
      --self->dedicated;
    }
    // The task still runs, on the pool.
    spawn(std::move(*shared_task));
  }
}

std::size_t Executor::worker_count() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->workers;
}

Executor& Executor::global() {
  static Executor* executor = new Executor(std::max(4u, std::thread::hardware_concurrency()));
  return *executor;
}

}  // namespace quillmark
