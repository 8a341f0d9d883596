#pragma once
// The in-memory secret store, for a run whose file store cannot be used:
// nothing reaches the disk and the content is lost at exit. The interface is
// protocol/secret_store.hpp; the account is built over one shared store.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/secret_store.hpp"

namespace quillmark::secrets {

// Keys of the account's session.
inline constexpr std::string_view kRefreshTokenKey = "refresh_token";
inline constexpr std::string_view kUserIdKey = "user_id";
// The address of the code sign-in that made the session (absent after a
// browser sign-in).
inline constexpr std::string_view kEmailKey = "email";

// One map behind one lock, held for each whole operation. No operation fails.
class MemorySecrets final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> get(std::string_view key) const override;
  SecretResult<void> set(std::string_view key, std::string_view value) override;
  SecretResult<void> remove(std::string_view key) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quillmark::secrets
