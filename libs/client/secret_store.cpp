/*
 * Every operation holds the one lock for its whole body and none reports an error; removing an
 * absent key succeeds and changes nothing.
 */
#include "client/secret_store.hpp"

namespace quillmark::secrets {

SecretResult<std::optional<std::string>> MemorySecrets::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  // An absent key is an empty optional, not an error.
  if (it == values_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

SecretResult<void> MemorySecrets::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

SecretResult<void> MemorySecrets::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
  return {};
}

}  // namespace quillmark::secrets
