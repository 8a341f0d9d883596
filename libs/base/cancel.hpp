#pragma once
// A cancel flag shared between a caller and a long operation (HTTP request,
// child process) that checks it.
#include <atomic>
#include <memory>
#include <utility>

namespace quillmark {

class CancelToken {
 public:
  CancelToken() = default;
  // A token over an existing flag (an agent turn's interrupt flag): setting
  // the flag cancels the token, and cancelling the token sets the flag. A null
  // flag gives a token of its own.
  explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag)
      : flag_(flag ? std::move(flag) : std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() noexcept { flag_->store(true); }
  bool cancelled() const noexcept { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quillmark
