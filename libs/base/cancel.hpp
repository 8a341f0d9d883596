#pragma once
// A cancel flag shared between a caller and a long operation (HTTP request,
// child process) that checks it.
#include <atomic>
#include <memory>

namespace quillmark {

class CancelToken {
 public:
  void cancel() noexcept { flag_->store(true); }
  bool cancelled() const noexcept { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quillmark
