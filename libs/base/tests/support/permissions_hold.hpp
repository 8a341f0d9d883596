#pragma once
// While it lives, this thread is refused what file permissions refuse, as
// root too: the capabilities that let root read any file (and search any
// folder) are taken out of the thread's effective set, and put back at the
// end. Capabilities belong to the thread, so nothing else is affected, except
// the threads it starts meanwhile, which inherit the reduced set.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace quillmark::testing {

class PermissionsHold {
 public:
  PermissionsHold() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) reduced[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    held_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~PermissionsHold() {
    if (held_) ::syscall(SYS_capset, &header_, saved_);
  }
  PermissionsHold(const PermissionsHold&) = delete;
  PermissionsHold& operator=(const PermissionsHold&) = delete;
  // True when this thread is now refused what the permissions refuse.
  bool held() const { return held_ || ::geteuid() != 0; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool held_ = false;
};

}  // namespace quillmark::testing
