#pragma once
// Runs a piece of a test in a death-test child whose address space or CPU time
// is capped, so a call that would build a huge text on the way to a refusal
// fails there (out of memory), and one that would search for seconds is ended
// there (SIGXCPU), instead of passing slowly.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

namespace quillmark::agent_testing {

// The sanitizers reserve terabytes of shadow memory up front: no address-space
// limit leaves them room to start.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressLimitsWork = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressLimitsWork = false;
#else
inline constexpr bool kAddressLimitsWork = true;
#endif
#else
inline constexpr bool kAddressLimitsWork = true;
#endif

// Far below what the unbounded texts took, well above the test program's own
// mappings.
inline constexpr std::uint64_t kTestAddressLimit = 384ull * 1024 * 1024;

// Caps `resource` at `amount`, runs `body` and ends the process: 0 when it
// answered true, 1 when false, 2 when it ran out of memory.
[[noreturn]] inline void exit_under_limit(int resource, std::uint64_t amount, const std::function<bool()>& body) {
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = amount;
  ::setrlimit(resource, &limit);
  int code = 1;
  try {
    code = body() ? 0 : 1;
  } catch (const std::bad_alloc&) {
    std::fputs("ran out of memory under the address-space limit\n", stderr);
    code = 2;
  }
  std::fflush(stderr);
  std::_Exit(code);
}

// Caps the address space at `bytes`.
[[noreturn]] inline void exit_under_address_limit(std::uint64_t bytes, const std::function<bool()>& body) {
  exit_under_limit(RLIMIT_AS, bytes, body);
}

// Caps the CPU time at `seconds` (a death-test child starts from none): past
// it the kernel ends the process.
[[noreturn]] inline void exit_under_cpu_limit(std::uint64_t seconds, const std::function<bool()>& body) {
  exit_under_limit(RLIMIT_CPU, seconds, body);
}

}  // namespace quillmark::agent_testing
