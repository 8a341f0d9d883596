/*
 * Implements the account commands on top of Account. Sign-out clears the session and the stored
 * keys under the session lock, and the command sends "account:changed" only once that lock is
 * gone. Export and deletion go through send_authorized, so the token is fetched under the lock and
 * the request runs without it. The Downloads folder comes from $HOME and an optional
 * user-dirs.dirs file, with $HOME/Downloads as the fallback.
 */
#include "client/account_commands.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/atomic_file.hpp"
#include "base/env.hpp"

namespace quillmark::account {
namespace {

constexpr const char* kNoDownloads = "Couldn't find your Downloads folder.";

// The system's message followed by " (os error N)" when the number is known.
std::string os_error_text(const std::string& message) {
  // Finds the number by comparing the text with strerror for each value from 1 to 199; a message
  // matching none of them comes back unchanged.
  for (int e = 1; e < 200; ++e)
    if (message == std::strerror(e)) return message + " (os error " + std::to_string(e) + ")";
  return message;
}

// XDG_DOWNLOAD_DIR from a user-dirs.dirs text: "$HOME/..." or an absolute path
// in double quotes.
std::optional<std::filesystem::path> xdg_download_dir(const std::string& text,
                                                      const std::string& home) {
  std::istringstream in(text);
  std::string line;
  std::optional<std::filesystem::path> found;
  // Every line is read: when several lines set XDG_DOWNLOAD_DIR the last usable one wins, and a
  // later unusable line leaves an earlier result in place.
  while (std::getline(in, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view l = std::string_view(line).substr(start);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() != '=') continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.size() < 2 || l.front() != '"') continue;
    std::size_t close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value;
    for (std::size_t i = 1; i < close; ++i) {
      // A backslash is dropped and the character after it kept, so a\\b gives a\b; a backslash
      // just before the closing quote is kept as it is.
      if (l[i] == '\\' && i + 1 < close) ++i;
      value += l[i];
    }
    constexpr std::string_view home_var = "$HOME";
    // $HOME counts only as a whole word: "$HOME/Téléchargements" gives <home>/Téléchargements and
    // "$HOME" alone gives home itself, while "$HOMEX/y" is neither this nor absolute and is
    // skipped.
    if (value.compare(0, home_var.size(), home_var) == 0 &&
        (value.size() == home_var.size() || value[home_var.size()] == '/')) {
      std::string rest = value.substr(home_var.size());
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      found = rest.empty() ? std::filesystem::path(home) : std::filesystem::path(home) / rest;
    } else if (!value.empty() && value.front() == '/') {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

}  // namespace

AccountStatus sign_out(Account& account) {
  Account::Lock lock = account.lock();
  // Moving out of an optional leaves it engaged with a moved-from value, so the reset below is
  // what actually clears the session.
  std::optional<SignedIn> was = std::move(lock.session().signed_in);
  lock.session().signed_in.reset();
  // The lock stays held during the logout request, so a caller waiting for a token gets the lock
  // only after the session is gone.
  if (was) {
    const client::ApiClient& api = account.api();
    // The outcome is ignored: the merchant is signed out locally whatever the
    // platform says, or when it cannot be reached.
    (void)api.send_json(
        client::with_json(api.post("/auth/logout"), {{"refreshToken", was->refresh_token}}));
  }
  (void)account.secrets().remove(secrets::kRefreshTokenKey);
  (void)account.secrets().remove(secrets::kUserIdKey);
  (void)account.secrets().remove(secrets::kEmailKey);
  lock.session().pending.reset();
  lock.session().last_error.reset();
  // The snapshot is taken while the lock is still held; the lock is released when `lock` is
  // destroyed on return.
  return account.status_snapshot(lock);
}

AccountStatus sign_out_command(Account& account, client::EventEmitter& events) {
  // By now sign_out's lock has been released, so the event goes out without it.
  AccountStatus status = sign_out(account);
  emit_changed(events, status);
  return status;
}

Status open_portal(Account& account, client::AccountShell& shell) {
  return shell.open_url(account.api().account_url());
}

Result<std::filesystem::path> downloads_folder(const std::optional<std::string>& home,
                                               const std::optional<std::string>& config_home) {
  // A missing, empty or relative $HOME gives no folder at all; a relative $XDG_CONFIG_HOME is
  // ignored in favour of $HOME/.config.
  if (!home || home->empty() || home->front() != '/') return err(kNoDownloads);
  std::filesystem::path config = config_home && !config_home->empty() && config_home->front() == '/'
                                     ? std::filesystem::path(*config_home)
                                     : std::filesystem::path(*home) / ".config";
  auto dirs = fs::read_file(config / "user-dirs.dirs");
  // A read failure, an absent file or no usable line all fall back to $HOME/Downloads, which is
  // not checked to exist.
  if (dirs && dirs.value()) {
    if (auto configured = xdg_download_dir(*dirs.value(), *home)) return *configured;
  }
  return std::filesystem::path(*home) / "Downloads";
}

Result<std::filesystem::path> downloads_folder() {
  return downloads_folder(env::get("HOME"), env::get("XDG_CONFIG_HOME"));
}

Result<std::string> account_export(Account& account, client::AccountShell& shell,
                                   const Result<std::filesystem::path>& folder) {
  auto data = send_authorized(account, [](const client::ApiClient& api, const std::string& token) {
    return api.get("/me/export", token);
  });
  // The request comes first, so a platform or sign-in error is reported even when no Downloads
  // folder was found.
  if (!data) return err(data.error().message());
  if (!folder) return err(folder.error());
  std::filesystem::path path = folder.value() / kExportFileName;
  // Written atomically, so a failed write never leaves a partial file; the
  // account's personal data is readable by the merchant alone.
  auto written = fs::write_atomic(path, json::pretty(data.value()), fs::WriteOptions{0600});
  if (!written) return err(os_error_text(written.error()));
  (void)shell.reveal_file(path);
  return path.string();
}

Result<AccountStatus> account_delete(Account& account, client::EventEmitter& events,
                                     std::string_view confirm) {
  std::string body_confirm(confirm);
  auto reply = send_authorized(account, [&](const client::ApiClient& api, const std::string& token) {
    return client::with_json(api.post("/me/delete", token), {{"confirm", body_confirm}});
  });
  // On a refusal the session is untouched; only on success is the merchant signed out, which also
  // sends the logout request and the event.
  if (!reply) return err(reply.error().message());
  return sign_out_command(account, events);
}

}  // namespace quillmark::account
