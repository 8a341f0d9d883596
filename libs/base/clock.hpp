#pragma once
// Time, injectable: code that reads the time or waits takes a Clock so that
// tests never wait real seconds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace quillmark {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in whole Unix seconds.
  virtual std::uint64_t unix_seconds() const = 0;
  // Wall-clock time in Unix milliseconds.
  virtual std::uint64_t unix_millis() const = 0;
  // Monotonic time for deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Waits for d (a fake clock advances itself instead).
  virtual void sleep_for(std::chrono::milliseconds d) const = 0;
};

// The real clock.
const Clock& system_clock();

// A clock for tests: time moves only when told; sleep_for advances it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t unix_ms = 1'700'000'000'000ULL) : ms_(unix_ms) {}
  std::uint64_t unix_seconds() const override { return ms_ / 1000; }
  std::uint64_t unix_millis() const override { return ms_; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_));
  }
  void sleep_for(std::chrono::milliseconds d) const override { ms_ += static_cast<std::uint64_t>(d.count()); }
  void advance(std::chrono::milliseconds d) { ms_ += static_cast<std::uint64_t>(d.count()); }
  void set_unix_millis(std::uint64_t ms) { ms_ = ms; }

 private:
  mutable std::atomic<std::uint64_t> ms_;
};

}  // namespace quillmark
