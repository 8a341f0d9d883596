/*
 * Provides two sign-in paths for the account. The code path: code_start posts the trimmed address
 * and keeps the challenge id with that address in the session; code_verify later sends the id and
 * code, saves the returned tokens and emits the new status. The browser path:
 * begin_browser_sign_in keeps a random verifier with its start time and returns the login URL
 * carrying its hash. complete_sign_in then reads the code from the callback link, and
 * exchange_callback_code trades it with the verifier for tokens, once and within
 * kPendingSignInLifetime.
 */
#include "client/sign_in.hpp"

#include <cstdio>

#include "base/ids.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace quillmark::account {

namespace {
constexpr const char* kEnterEmail = "Enter your email address.";
constexpr std::size_t kMaxEmailBytes = 254;
}  // namespace

namespace {

// The reply of POST /auth/code/start.
struct Started {
  std::string challenge_id;
  static Result<Started> from_json(const json::Json& value) {
    if (!value.is_object()) return err("expected a challenge object, found " + std::string(value.type_name()));
    auto id = json::get_string(value, "challengeId");
    if (!id) return err(id.error());
    return Started{id.value()};
  }
};

}  // namespace

Result<std::string> code_start(Account& account, std::string_view email) {
  std::string trimmed = text::trim(email);
  // Emptiness is judged on the trimmed text but the limit on the raw input, so a 250-byte address
  // with 10 spaces around it is refused.
  if (trimmed.empty() || email.size() > kMaxEmailBytes) return err(kEnterEmail);
  const client::ApiClient& api = account.api();
  auto reply = api.send_as<Started>(client::with_json(api.post("/auth/code/start"), {{"email", trimmed}}));
  if (!reply) return err(AccountError(reply.error()).message());
  {
    Account::Lock lock = account.lock();
    // Replaces any earlier challenge, so only the latest started code keeps its address.
    lock.session().code = CodeChallenge{reply->challenge_id, trimmed};
  }
  return reply->challenge_id;
}

Result<AccountStatus> code_verify(Account& account, client::EventEmitter& events,
                                  std::string_view challenge_id, std::string_view code) {
  const client::ApiClient& api = account.api();
  json::Json body = {{"challengeId", std::string(challenge_id)}, {"code", text::trim(code)}};
  auto reply = api.send_as<TokenResponse>(client::with_json(api.post("/auth/code/verify"), body));
  if (!reply) return err(AccountError(reply.error()).message());
  AccountStatus status;
  {
    Account::Lock lock = account.lock();
    // The address the verified code went to; the platform's reply does not name it.
    std::optional<CodeChallenge>& asked = lock.session().code;
    std::optional<std::string> email;
    // A challenge id other than the stored one, such as an older challenge's, still signs in, but
    // with no address saved, and the stored challenge stays.
    if (asked && asked->id == challenge_id) email = asked->email;
    auto saved = account.save_session(lock, reply.value(), email);
    if (!saved) return err(saved.error().message());
    // Cleared only after a successful save, so a failed save leaves the challenge for another
    // attempt.
    if (email) asked.reset();
    status = account.status_snapshot(lock);
  }
  emit_changed(events, status);
  return status;
}

std::string code_challenge(std::string_view verifier) {
  // Only this SHA-256 hash, base64url-encoded, goes into the login URL; the verifier itself stays
  // in the session for the token exchange.
  return ids::base64url_encode(ids::sha256(verifier));
}

std::string login_page_url(const client::ApiClient& api, std::string_view challenge) {
  return api.url("/login") + "?code_challenge=" + http::url_encode(challenge);
}

std::string begin_browser_sign_in(Account& account) {
  std::string verifier = random_token();
  std::string url = login_page_url(account.api(), code_challenge(verifier));
  {
    Account::Lock lock = account.lock();
    // Replaces any earlier pending sign-in, so only the code from the latest login page can be
    // exchanged.
    lock.session().pending = PendingSignIn{std::move(verifier), account.clock().steady_now()};
  }
  return url;
}

Status sign_in(Account& account, client::AccountShell& shell) {
  std::string url = begin_browser_sign_in(account);
  return shell.open_url(url);
}

std::string link_log_text(std::string_view link) {
  auto parsed = url::parse(link);
  if (!parsed) return "unparseable";
  // Query and fragment are dropped, so a callback code never reaches the log text.
  return parsed->scheme + "://" + parsed->host.value_or("") + parsed->path;
}

Result<std::string, AccountError> callback_code(std::string_view link) {
  auto bad = Err<AccountError>{AccountError::of(AccountError::Kind::BadCallback)};
  auto parsed = url::parse(link);
  if (!parsed || parsed->scheme != "quillmark" || parsed->host != "auth" || parsed->path != "/callback" ||
      !parsed->query)
    return bad;
  for (auto& [name, value] : url::form_decode(*parsed->query)) {
    if (name != "code") continue;
    // The first code parameter decides the outcome; a malformed first one is refused even when a
    // later one would fit.
    if (value.size() != 43 || !is_url_safe(value)) return bad;
    return std::move(value);
  }
  return bad;
}

Result<AccountStatus, AccountError> exchange_callback_code(Account& account, std::string_view code) {
  Account::Lock lock = account.lock();
  // Taken out and cleared before any check, so each pending sign-in is used at most once: an
  // expired, refused or failed exchange needs a new begin_browser_sign_in.
  std::optional<PendingSignIn> pending = std::move(lock.session().pending);
  lock.session().pending.reset();
  if (!pending) return Err<AccountError>{AccountError::of(AccountError::Kind::NoPendingSignIn)};
  auto age = std::chrono::duration_cast<std::chrono::seconds>(account.clock().steady_now() -
                                                              pending->started);
  // Age is in whole seconds, and an age equal to the lifetime already counts as expired.
  if (age >= kPendingSignInLifetime)
    return Err<AccountError>{AccountError::of(AccountError::Kind::NoPendingSignIn)};

  const client::ApiClient& api = account.api();
  json::Json body = {{"grantType", "authorization_code"},
                     {"code", std::string(code)},
                     {"codeVerifier", pending->verifier}};
  // The account lock stays held through this request and the save that follows.
  auto reply = api.send_as<TokenResponse>(client::with_json(api.post("/auth/token"), body));
  if (!reply) return Err<AccountError>{AccountError(reply.error())};
  auto saved = account.save_session(lock, reply.value());
  if (!saved) return Err<AccountError>{saved.error()};
  return account.status_snapshot(lock);
}

Result<AccountStatus, AccountError> complete_sign_in(Account& account, client::AccountShell& shell,
                                                     std::string_view link) {
  Result<AccountStatus, AccountError> outcome = [&]() -> Result<AccountStatus, AccountError> {
    auto code = callback_code(link);
    if (!code) return Err<AccountError>{code.error()};
    return exchange_callback_code(account, code.value());
  }();
  if (outcome) {
    emit_changed(shell, outcome.value());
  } else {
    std::string text = outcome.error().message();
    std::fprintf(stderr, "[deep-link] sign-in not completed: %s\n", text.c_str());
    // On failure the current status is still emitted, carrying the error text, and the main window
    // is brought forward in both outcomes.
    AccountStatus status = account.status();
    status.last_error = text;
    emit_changed(shell, status);
  }
  shell.present_main_window();
  return outcome;
}

}  // namespace quillmark::account
