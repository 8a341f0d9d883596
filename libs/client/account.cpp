/*
 * Holds the client's signed-in session and the errors of its operations. Account guards one
 * Session with its own lock: lock() blocks on a condition variable until no Lock is held, and
 * returns a Lock that frees the session when it is destroyed or released. Methods that take a
 * Lock& expect the caller to hold it. The refresh token, user id and email are mirrored into the
 * secret store, while the access token lives only in memory. restore_task rebuilds the session
 * from the store with an access expiry of 0, so the first access_token() call refreshes it, and
 * every status is published as "account:changed" JSON.
 */
#include "client/account.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillmark::account {
namespace {

// The JSON reader quotes the text it stopped at ("; last read: '...'"). In a
// torn secrets.json that text is part of a token, so it is left out of every
// sentence that is logged or shown.
std::string without_excerpt(std::string text) {
  // For "bad; last read: 'abc'; expected value", the cut runs from the marker through the quote
  // that ends the excerpt, which leaves "bad; expected value".
  constexpr std::string_view marker = "; last read: '";
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return text;
  std::size_t end = text.rfind("'; expected");
  if (end != std::string::npos && end >= at + marker.size() - 1) {
    text.erase(at, end + 1 - at);
  } else {
    // With no closing "'; expected" at or after the opening quote, the excerpt's end is unknown,
    // so everything from the marker onward is dropped.
    text.erase(at);
  }
  return text;
}

}  // namespace

// Only kind is set; api and secret keep their default values.
AccountError AccountError::of(Kind kind) {
  AccountError e;
  e.kind = kind;
  return e;
}

AccountError::AccountError(client::ApiError e) : kind(Kind::Api), api(std::move(e)) {}
AccountError::AccountError(secrets::SecretError e) : kind(Kind::Secrets), secret(std::move(e)) {}

// Only secret-store messages go through without_excerpt; API messages are passed on as ApiError
// words them.
std::string AccountError::message() const {
  switch (kind) {
    case Kind::NoPendingSignIn:
      return "no sign-in in progress (start again from the app)";
    case Kind::BadCallback:
      return "this sign-in link is not for Quillmark";
    case Kind::SignedOut:
      return "not signed in";
    case Kind::Api:
      return api.message();
    case Kind::Secrets:
      return "secret store: " + without_excerpt(secret.message);
  }
  return {};
}

// All five fields are required, and the first one that is missing or of the wrong type is the
// error returned. t is filled only after every read has succeeded.
Result<TokenResponse> TokenResponse::from_json(const json::Json& value) {
  if (!value.is_object()) return err("expected a token reply object, found " + std::string(value.type_name()));
  TokenResponse t;
  auto user = json::get_string(value, "userId");
  if (!user) return err(user.error());
  auto access = json::get_string(value, "accessToken");
  if (!access) return err(access.error());
  auto access_exp = json::get_u64(value, "accessTokenExpiresAt");
  if (!access_exp) return err(access_exp.error());
  auto refresh = json::get_string(value, "refreshToken");
  if (!refresh) return err(refresh.error());
  auto refresh_exp = json::get_u64(value, "refreshTokenExpiresAt");
  if (!refresh_exp) return err(refresh_exp.error());
  t.user_id = user.value();
  t.access_token = access.value();
  t.access_token_expires_at = access_exp.value();
  t.refresh_token = refresh.value();
  t.refresh_token_expires_at = refresh_exp.value();
  return t;
}

// Absent optionals become explicit nulls rather than missing keys, so each of the five keys is
// always present.
json::OrderedJson AccountStatus::to_json() const {
  json::OrderedJson j = json::OrderedJson::object();
  j["signedIn"] = signed_in;
  j["userId"] = user_id ? json::OrderedJson(*user_id) : json::OrderedJson(nullptr);
  j["portalUrl"] = portal_url;
  j["lastError"] = last_error ? json::OrderedJson(*last_error) : json::OrderedJson(nullptr);
  j["email"] = email ? json::OrderedJson(*email) : json::OrderedJson(nullptr);
  return j;
}

// ---- the session lock ----

Account::Lock::~Lock() { release(); }

// Clearing account_ makes a second call, such as the one from the destructor after an explicit
// release, do nothing, so unlock runs once per Lock.
void Account::Lock::release() {
  if (account_) {
    account_->unlock();
    account_ = nullptr;
  }
}

Session& Account::Lock::session() {
  if (!account_) {
    std::fprintf(stderr, "[account] session used after its lock was released\n");
    std::abort();
  }
  return account_->session_;
}

// waiting_ counts callers while they block. The predicate re-checks held_ after each wakeup. held_
// is not tied to a thread, so a holder that calls lock() again waits like any other caller.
Account::Lock Account::lock() {
  std::unique_lock guard(mutex_);
  ++waiting_;
  free_.wait(guard, [this] { return !held_; });
  --waiting_;
  held_ = true;
  return Lock(this);
}

// The notify comes after the mutex is dropped, so the woken waiter can take it at once. One waiter
// is woken because only one can hold the session.
void Account::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  free_.notify_one();
}

std::size_t Account::waiting() const {
  std::lock_guard guard(mutex_);
  return waiting_;
}

// ---- construction ----

Account::Account(std::shared_ptr<secrets::SecretStore> store, client::ApiClient api,
                 const Clock* clock)
    : api_(std::move(api)), store_(std::move(store)), clock_(clock ? clock : &system_clock()) {}

// A bad API address aborts. Reading, and writing when absent, the check key proves the store works
// before any Account exists, and a store failure is returned as a Secrets error.
Result<std::shared_ptr<Account>, AccountError> Account::create(
    std::shared_ptr<secrets::SecretStore> store, AccountOptions options) {
  auto api = client::ApiClient::create(options.api);
  if (!api) {
    std::fprintf(stderr, "[account] valid API url: %s\n", api.error().c_str());
    std::abort();
  }
  auto check = store->get(kStoreCheckKey);
  if (!check) return Err<AccountError>{AccountError(std::move(check).error())};
  if (!check.value()) {
    auto written = store->set(kStoreCheckKey, random_token());
    if (!written) return Err<AccountError>{AccountError(std::move(written).error())};
  }
  return std::shared_ptr<Account>(
      new Account(std::move(store), std::move(api).value(), options.clock));
}

// ---- session operations ----

AccountStatus Account::status_snapshot(Lock& lock) const {
  // This reads under the caller's lock. portal_url comes from the API client and not from the
  // session.
  const Session& s = lock.session();
  AccountStatus st;
  st.signed_in = s.signed_in.has_value();
  if (s.signed_in) {
    st.user_id = s.signed_in->user_id;
    st.email = s.signed_in->email;
  }
  st.portal_url = api_.account_url();
  st.last_error = s.last_error;
  return st;
}

AccountStatus Account::status() {
  Lock l = lock();
  return status_snapshot(l);
}

void Account::set_last_error(std::optional<std::string> text) {
  Lock l = lock();
  l.session().last_error = std::move(text);
}

Result<std::string, AccountError> Account::access_token() {
  Lock l = lock();
  return ensure_access_token(l);
}

// With a clock at 1000, an expiry of 1061 returns the cached token and 1060 refreshes it. An
// "unauthorized" reply maps to SignedOut.
Result<std::string, AccountError> Account::ensure_access_token(Lock& lock) {
  Session& s = lock.session();
  if (!s.signed_in) return Err<AccountError>{AccountError::of(AccountError::Kind::SignedOut)};
  SignedIn& signed_in = *s.signed_in;
  // Strict: at exactly 60 seconds before expiry (and for the 0 of a restored
  // session) the token is refreshed.
  if (signed_in.access_expires_at > clock_->unix_seconds() + 60) return signed_in.access_token;

  json::Json body = {{"grantType", "refresh_token"}, {"refreshToken", signed_in.refresh_token}};
  auto reply = api_.send_as<TokenResponse>(client::with_json(api_.post("/auth/token"), body));
  if (!reply) {
    const client::ApiError& e = reply.error();
    if (e.kind == client::ApiError::Kind::Api && e.body.error == "unauthorized")
      return Err<AccountError>{AccountError::of(AccountError::Kind::SignedOut)};
    return Err<AccountError>{AccountError(e)};
  }
  const TokenResponse& t = reply.value();
  // The new refresh token is stored before memory changes. If storing fails, the error is returned
  // and the in-memory tokens stay as they were.
  auto stored = store_->set(secrets::kRefreshTokenKey, t.refresh_token);
  if (!stored) return Err<AccountError>{AccountError(std::move(stored).error())};
  signed_in.refresh_token = t.refresh_token;
  signed_in.access_token = t.access_token;
  signed_in.access_expires_at = t.access_token_expires_at;
  return signed_in.access_token;
}

// All three store writes happen before the session changes, so a failure leaves memory untouched.
// A successful save also clears last_error.
Result<void, AccountError> Account::save_session(Lock& lock, const TokenResponse& tokens,
                                                 std::optional<std::string> email) {
  auto refresh = store_->set(secrets::kRefreshTokenKey, tokens.refresh_token);
  if (!refresh) return Err<AccountError>{AccountError(std::move(refresh).error())};
  auto user = store_->set(secrets::kUserIdKey, tokens.user_id);
  if (!user) return Err<AccountError>{AccountError(std::move(user).error())};
  // A browser sign-in must not inherit the address of an earlier session.
  auto address = email ? store_->set(secrets::kEmailKey, *email) : store_->remove(secrets::kEmailKey);
  if (!address) return Err<AccountError>{AccountError(std::move(address).error())};
  Session& s = lock.session();
  s.signed_in = SignedIn{tokens.user_id, tokens.access_token, tokens.refresh_token,
                         tokens.access_token_expires_at, std::move(email)};
  s.last_error.reset();
  return {};
}

// access_token() takes and releases the lock before the request is built and sent, so the call
// itself runs without holding the session.
Result<json::Json, AccountError> send_authorized(
    Account& account,
    const std::function<http::Request(const client::ApiClient& api, const std::string& token)>& build) {
  auto token = account.access_token();
  if (!token) return Err<AccountError>{std::move(token).error()};
  auto reply = account.api().send_json(build(account.api(), token.value()));
  if (!reply) return Err<AccountError>{AccountError(std::move(reply).error())};
  return std::move(reply).value();
}

void emit_changed(client::EventEmitter& events, const AccountStatus& status) {
  events.emit("account:changed", status.to_json());
}

// The session is restored only when both reads succeed and both values are present. A failed email
// read gives no email, and the access token starts empty with expiry 0.
void restore_task(Account& account, client::EventEmitter& events) {
  AccountStatus status;
  {
    Account::Lock l = account.lock();
    auto refresh = account.secrets().get(secrets::kRefreshTokenKey);
    auto user = account.secrets().get(secrets::kUserIdKey);
    if (refresh && user && refresh.value() && user.value()) {
      auto email = account.secrets().get(secrets::kEmailKey);
      l.session().signed_in = SignedIn{*user.value(), "", *refresh.value(), 0,
                                       email ? email.value() : std::nullopt};
    }
    status = account.status_snapshot(l);
  }
  // The snapshot is taken under the lock, but the event is emitted after the lock is released.
  emit_changed(events, status);
}

}  // namespace quillmark::account
