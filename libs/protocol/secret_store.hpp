#pragma once
// The key-value store of secrets (refresh token, user id, per-store passwords).
// Implemented over the file secrets.json by the application and in memory for
// when that file cannot be used.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace quillmark::secrets {

// The error of every store operation: the message of the failed step.
struct SecretError {
  std::string message;
  const std::string& text() const { return message; }
};

template <class T>
using SecretResult = Result<T, SecretError>;

inline Err<SecretError> secret_error(std::string message) {
  return Err<SecretError>{SecretError{std::move(message)}};
}

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The value stored under `key`, or none.
  virtual SecretResult<std::optional<std::string>> get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing any earlier value.
  virtual SecretResult<void> set(std::string_view key, std::string_view value) = 0;
  // Removes `key`; removing an absent key succeeds.
  virtual SecretResult<void> remove(std::string_view key) = 0;
};

}  // namespace quillmark::secrets
