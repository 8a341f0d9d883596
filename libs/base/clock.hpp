#pragma once
// Time, injectable: code that reads the time or waits takes a Clock so that
// tests never wait real seconds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillmark {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in whole Unix seconds.
  virtual std::uint64_t unix_seconds() const = 0;
  // Wall-clock time in Unix milliseconds.
  virtual std::uint64_t unix_millis() const = 0;
  // The nanoseconds within the current second of wall-clock time; none while
  // the clock reads a time before the Unix epoch.
  virtual std::optional<std::uint32_t> subsec_nanos() const {
    return static_cast<std::uint32_t>(unix_millis() % 1000 * 1'000'000);
  }
  // Monotonic time for deadlines.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  // Waits for d (a fake clock advances itself instead).
  virtual void sleep_for(std::chrono::milliseconds d) const = 0;
};

// The real clock.
const Clock& system_clock();

// The wall-clock moment this run of the program started (taken while the
// program's static objects are made, before main). A file last changed before
// it was left by an earlier run.
std::chrono::system_clock::time_point run_started_at();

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
  // What subsec_nanos() reads from now on (none: before the epoch); until it
  // is set, the milliseconds' share of the second.
  void set_subsec_nanos(std::optional<std::uint32_t> nanos) {
    nanos_set_ = true;
    nanos_ = nanos;
  }
  std::optional<std::uint32_t> subsec_nanos() const override {
    return nanos_set_ ? nanos_ : Clock::subsec_nanos();
  }

 private:
  mutable std::atomic<std::uint64_t> ms_;
  bool nanos_set_ = false;
  std::optional<std::uint32_t> nanos_;
};

}  // namespace quillmark
