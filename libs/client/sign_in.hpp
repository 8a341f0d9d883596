#pragma once
// Signing in: by a code sent to the merchant's e-mail address, and in the
// browser with PKCE, completed by the deep link
// quillmark://auth/callback?code=... that the platform's page sends back.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "client/account.hpp"
#include "client/events.hpp"

namespace quillmark::account {

// ---- e-mail code ----

// Asks the platform to send a code to `email` (trimmed); returns the challenge id.
// An empty address, or one longer than 254 bytes as received, fails with
// "Enter your email address." without a request.
Result<std::string> code_start(Account& account, std::string_view email);

// Exchanges the challenge id and the code (trimmed) for tokens, records the
// sign-in, sends "account:changed" and returns the new status.
Result<AccountStatus> code_verify(Account& account, client::EventEmitter& events,
                                  std::string_view challenge_id, std::string_view code);

// ---- browser sign-in (PKCE) ----

// The S256 code challenge of a verifier: base64url (no fill) of its SHA-256.
std::string code_challenge(std::string_view verifier);

// The platform's sign-in page with the single query parameter code_challenge.
std::string login_page_url(const client::ApiClient& api, std::string_view challenge);

// Makes a verifier, keeps it as the pending sign-in (replacing an earlier one)
// and returns the sign-in page's URL.
std::string begin_browser_sign_in(Account& account);

// The `sign_in` command: begin_browser_sign_in, then opens the page in the
// browser. The opener's error is the command's; the pending sign-in stays.
Status sign_in(Account& account, client::AccountShell& shell);

// ---- deep-link completion ----

// How long a pending browser sign-in is accepted.
inline constexpr std::chrono::seconds kPendingSignInLifetime{600};

// The text logged for a received link: scheme "://" host path, or
// "unparseable". The query (and with it the code) never appears.
std::string link_log_text(std::string_view link);

// The code of a sign-in callback link (scheme quillmark, host "auth", path
// "/callback", the first `code` parameter, 43 URL-safe bytes after form
// decoding), or AccountError::BadCallback.
Result<std::string, AccountError> callback_code(std::string_view link);

// Takes the pending sign-in (leaving none), refuses it when absent or 600
// seconds old, exchanges the code with its verifier at POST /auth/token (the
// lock held across the request) and records the sign-in.
Result<AccountStatus, AccountError> exchange_callback_code(Account& account, std::string_view code);

// The whole completion of one link: the checks, the exchange, the event
// "account:changed" (with the error as its lastError when it failed, and the
// "[deep-link] sign-in not completed: ..." line), and the main window brought
// forward. Returns the error, if any, for callers that want it.
Result<AccountStatus, AccountError> complete_sign_in(Account& account, client::AccountShell& shell,
                                                     std::string_view link);

}  // namespace quillmark::account
