/*
 * Holds either a value of T (variant index 0) or an error of E (index 1) in one std::variant, so a
 * function returns its outcome without throwing. `err(message)` wraps a string in Err, and Err
 * converts implicitly into the error state of any Result whose E can be built from it. Callers
 * test with `ok()` or `operator bool` before touching `value()` or `error()`, since std::get
 * throws std::bad_variant_access on the wrong alternative. Result<void, E> keeps only a flag and
 * an error, and Status is that with a string error.
 */
#pragma once
// Errors as values: Result<T, E> holds either a value or an error.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillmark {

template <class E>
struct Err {
  E error;
};
// Lets `Err{msg}` deduce E from its argument.
template <class E>
Err(E) -> Err<E>;

inline Err<std::string> err(std::string message) { return Err<std::string>{std::move(message)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Builds T explicitly, so T's explicit constructors also take part; excluding Result and T keeps
  // this from competing with copying and with the two constructors above.
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, T>,
                                      int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // The rvalue overloads let `std::move(r).error()` move the message out instead of copying it.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    // A copy of the value, or a T built from the fallback on error.
    return ok() ? value() : T(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

struct Unit {};

// Result with no value: success or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-constructed Result<void> is success.
  Result() = default;
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Err<F> e) : has_error_(true), error_(E(std::move(e.error))) {}

  bool ok() const noexcept { return !has_error_; }
  explicit operator bool() const noexcept { return ok(); }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  bool has_error_ = false;
  // Default-constructed even on success, so E needs a default constructor.
  E error_{};
};

using Status = Result<void, std::string>;

}  // namespace quillmark
