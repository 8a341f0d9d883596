#pragma once
// The merchant's signed-in identity on the platform, one shared object for the
// whole run: the platform client, the secret store, and the session (who is
// signed in, the access token and its expiry, the refresh token, a pending
// browser sign-in, the last error) behind one session lock.
//
// The session lock is held across a whole token refresh, including its request,
// so callers that need a token at the same moment share one refresh: the later
// ones find the fresh token when they get the lock. Waiters block their own
// thread (the executor grows when none is idle). "account:changed" is always
// sent after the lock is released.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "client/api.hpp"
#include "client/events.hpp"
#include "client/secret_store.hpp"

namespace quillmark::account {

// The error of the account operations.
struct AccountError {
  enum class Kind { NoPendingSignIn, BadCallback, SignedOut, Api, Secrets };
  Kind kind = Kind::SignedOut;
  client::ApiError api;          // Kind::Api
  secrets::SecretError secret;   // Kind::Secrets

  static AccountError of(Kind kind);
  AccountError() = default;
  AccountError(client::ApiError e);        // NOLINT: converts like the platform error it wraps
  AccountError(secrets::SecretError e);    // NOLINT

  // The merchant's sentence.
  std::string message() const;
};

// The reply of POST /auth/token and POST /auth/code/verify.
struct TokenResponse {
  std::string user_id;                       // userId
  std::string access_token;                  // accessToken
  std::uint64_t access_token_expires_at = 0; // accessTokenExpiresAt, Unix seconds
  std::string refresh_token;                 // refreshToken
  std::uint64_t refresh_token_expires_at = 0;// refreshTokenExpiresAt (not used)
  static Result<TokenResponse> from_json(const json::Json& value);
};

// What `account_status` and the event "account:changed" carry.
struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> user_id;
  std::string portal_url;
  std::optional<std::string> last_error;
  // The address of the code sign-in that made the session; none after a
  // browser sign-in, whose page never tells the application the address.
  std::optional<std::string> email;
  // {"signedIn", "userId", "portalUrl", "lastError", "email"}, in this order,
  // all present.
  json::OrderedJson to_json() const;
};

struct SignedIn {
  std::string user_id;
  std::string access_token;          // empty after a restore at start
  std::string refresh_token;
  std::uint64_t access_expires_at = 0;  // 0 after a restore at start
  std::optional<std::string> email;     // of a code sign-in
};

struct PendingSignIn {
  std::string verifier;  // the PKCE code verifier, 43 characters
  std::chrono::steady_clock::time_point started;
};

// A code sent by e-mail: the challenge and the address it went to.
struct CodeChallenge {
  std::string id;
  std::string email;
};

struct Session {
  std::optional<SignedIn> signed_in;
  std::optional<PendingSignIn> pending;
  std::optional<CodeChallenge> code;  // the latest code asked for
  std::optional<std::string> last_error;
};

struct AccountOptions {
  client::ApiConfig api;
  const Clock* clock = nullptr;  // none: the system clock
};

class Account {
 public:
  static constexpr const char* kStateName = "account::Account";

  // The held session lock; releasing it (destruction) wakes one waiter.
  class Lock {
   public:
    Lock(Lock&& other) noexcept : account_(other.account_) { other.account_ = nullptr; }
    Lock& operator=(Lock&&) = delete;
    ~Lock();
    Session& session();
    Account& account() { return *account_; }
    void release();

   private:
    friend class Account;
    explicit Lock(Account* account) : account_(account) {}
    Account* account_;
  };

  // Builds the client and checks that the store can be read and written; the
  // only failure is AccountError::Secrets. A bad platform URL in `options`
  // stops the process, as a bad compiled-in one would.
  static Result<std::shared_ptr<Account>, AccountError> create(
      std::shared_ptr<secrets::SecretStore> store, AccountOptions options = {});

  const client::ApiClient& api() const { return api_; }
  secrets::SecretStore& secrets() { return *store_; }
  const Clock& clock() const { return *clock_; }

  // Waits for the session lock.
  Lock lock();
  // How many callers wait for the lock now (for diagnostics and tests).
  std::size_t waiting() const;

  // The status of the moment (takes the lock).
  AccountStatus status();
  // An access token with more than 60 seconds left, refreshed when needed
  // (takes the lock for the whole call).
  Result<std::string, AccountError> access_token();
  // Replaces the last error shown to the merchant; sends no event.
  void set_last_error(std::optional<std::string> text);

  // The following take the held lock.
  AccountStatus status_snapshot(Lock& lock) const;
  Result<std::string, AccountError> ensure_access_token(Lock& lock);
  // Records a completed sign-in: the keys written (the address kept, or a
  // previous one removed when there is none), then the session replaced and
  // the last error cleared. The session changes only when the writes succeed.
  Result<void, AccountError> save_session(Lock& lock, const TokenResponse& tokens,
                                          std::optional<std::string> email = std::nullopt);

  // The key of the account's own with which construction checks the store.
  static constexpr std::string_view kStoreCheckKey = "account:store-check";

 private:
  Account(std::shared_ptr<secrets::SecretStore> store, client::ApiClient api, const Clock* clock);
  void unlock();

  client::ApiClient api_;
  std::shared_ptr<secrets::SecretStore> store_;
  const Clock* clock_;

  mutable std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
  std::size_t waiting_ = 0;
  Session session_;  // read and written only while the lock is held
};

// An authenticated request for JSON: the token is obtained under the session
// lock (refreshed when needed), the lock is released, then the request that
// `build` makes with the token is sent. Token failures and request failures
// come back as AccountError.
Result<json::Json, AccountError> send_authorized(
    Account& account,
    const std::function<http::Request(const client::ApiClient& api, const std::string& token)>& build);

// Sends "account:changed" with the status; a failure to send is ignored.
void emit_changed(client::EventEmitter& events, const AccountStatus& status);

// The session restore at start: both keys present → signed in with a stale
// token (refreshed by the first caller that needs one); then "account:changed",
// whatever happened. No request is made.
void restore_task(Account& account, client::EventEmitter& events);

}  // namespace quillmark::account
