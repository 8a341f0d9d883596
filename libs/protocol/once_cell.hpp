#pragma once
// A process-wide value that is set at most once. A second set leaves the first
// value in place; readers find it unset until the first set.
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmark {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // True when this call set the value; false when it was already set.
  bool set(T value) {
    std::lock_guard<std::mutex> g(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The value, or nullptr while unset. Once set it never changes, so the
  // pointer stays valid for the life of the process.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

  bool is_set() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace quillmark
