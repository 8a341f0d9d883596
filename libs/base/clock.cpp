/*
 * Implements Clock with the system's wall-clock and steady clocks; system_clock() hands every
 * caller the same instance, which is never destroyed, and run_started_at() returns a moment fixed
 * while static objects were initialized.
 */
#include "base/clock.hpp"

#include <thread>

namespace quillmark {
namespace {

const std::chrono::system_clock::time_point g_run_started = std::chrono::system_clock::now();

class SystemClock final : public Clock {
 public:
  // Derived from unix_millis so that seconds and milliseconds read from one moment agree.
  std::uint64_t unix_seconds() const override { return unix_millis() / 1000; }
  std::uint64_t unix_millis() const override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }
  std::optional<std::uint32_t> subsec_nanos() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count means a time before the epoch, where the remainder below would be negative.
    if (since.count() < 0) return std::nullopt;
    // For example 1.25 s since the epoch gives 250000000.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                      1'000'000'000);
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

}  // namespace

const Clock& system_clock() {
  // Never destroyed: workers the process does not wait for at exit still use it.
  static const SystemClock& clock = *new SystemClock;
  return clock;
}

std::chrono::system_clock::time_point run_started_at() { return g_run_started; }

}  // namespace quillmark
