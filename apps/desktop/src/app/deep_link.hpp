#pragma once
// Deep links of the scheme quillmark: the platform's sign-in page sends the
// browser to quillmark://auth/callback?code=..., which completes the browser
// sign-in (the code exchanged with the pending PKCE verifier). Each link is
// logged without its query ("[deep-link] received scheme://host/path") and
// handled as a task of its own; the outcome is the event "account:changed" and
// the main window brought forward.
//
// The shell hands links over with on_urls (its open-URLs hook: links of a later
// launch, and those the application was started with); the set-up hook hands
// the start links to on_url.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/state.hpp"

namespace quillmark::deep_link {

using Spawn = std::function<void(std::function<void()>)>;

// Logs the link and starts complete_sign_in for it on `spawn` (default: the
// global executor) without waiting. Every link starts a task, also one that
// does not parse.
void on_url(app::AppState& state, std::string_view link, const Spawn& spawn = {});

// The payload of a deep-link event: a JSON array of URL texts. When it is no
// array, or any element is not a text that parses as an absolute URL, the
// whole event is dropped without a message; otherwise each goes to on_url.
void on_new_url(app::AppState& state, std::string_view payload, const Spawn& spawn = {});
// The same for a list the shell already holds.
void on_urls(app::AppState& state, const std::vector<std::string>& links, const Spawn& spawn = {});

// Completes the browser sign-in for one link with the shared account and the
// shell's side registered by the set-up hook.
void complete_sign_in(app::AppState& state, std::string_view link);

}  // namespace quillmark::deep_link
