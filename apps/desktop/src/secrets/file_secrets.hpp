#pragma once
// The secret store over the file secrets.json in the application's data
// folder (secrets::DATA_DIR): one JSON object of texts, written pretty with
// two-space indentation, keys in byte order, no trailing line feed; the file
// 0600 in a 0700 folder. No cache: every operation reads the file again. One
// process-wide lock serialises every operation from its load to its save.
//
// A file that cannot be read or is not a JSON object of texts makes every
// operation fail with the reader's message; it is never overwritten.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/secret_store.hpp"

namespace quillmark::secrets {

using SecretMap = std::map<std::string, std::string>;  // byte order of keys

// DATA_DIR joined with "secrets.json", or "the app's data folder isn't ready".
SecretResult<std::filesystem::path> secrets_path();
// The whole store (a missing file is an empty store). Does not lock.
SecretResult<SecretMap> load();
// Writes the whole store atomically. Does not lock.
SecretResult<void> save(const SecretMap& map);

// A save writes the whole store to ".secrets-<pid>.tmp" (mode 0600) beside
// the file and renames it over the file. Removes every such temporary file
// (".secrets-<digits>.tmp") left by a save that was stopped: each holds a copy
// of the secrets. Takes the lock, so no save of this process is under way; the
// application runs once per user, so no other process's is. Called at start
// and on sign-out.
void remove_stale_temporaries();

// The operations, each under the process-wide lock.
SecretResult<std::optional<std::string>> get_secret(std::string_view key);
SecretResult<void> set_secret(std::string_view key, std::string_view value);
SecretResult<void> remove_secret(std::string_view key);

// SecretStore over the functions above; all values are interchangeable.
class FileSecrets final : public SecretStore {
 public:
  SecretResult<std::optional<std::string>> get(std::string_view key) const override { return get_secret(key); }
  SecretResult<void> set(std::string_view key, std::string_view value) override { return set_secret(key, value); }
  SecretResult<void> remove(std::string_view key) override { return remove_secret(key); }
};

}  // namespace quillmark::secrets
