#pragma once
// The account commands of the interface: status, sign-out, the account page,
// export of the account's data to the Downloads folder, and deletion.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "client/account.hpp"
#include "client/events.hpp"

namespace quillmark::account {

// Signs out: the session lock is held across the logout request, whose outcome
// is ignored; both keys are removed (failures ignored); pending sign-in and last
// error cleared. Never fails; sends no event.
AccountStatus sign_out(Account& account);

// The `sign_out` command: sign_out, then "account:changed" (also when nobody
// was signed in).
AccountStatus sign_out_command(Account& account, client::EventEmitter& events);

// The `open_portal` command: the account page in the browser.
Status open_portal(Account& account, client::AccountShell& shell);

// The merchant's Downloads folder: the XDG download folder when one is
// configured in user-dirs.dirs, else $HOME/Downloads. `home` and
// `config_home` stand for $HOME and $XDG_CONFIG_HOME.
Result<std::filesystem::path> downloads_folder(const std::optional<std::string>& home,
                                               const std::optional<std::string>& config_home);
// The same from the process environment.
Result<std::filesystem::path> downloads_folder();

inline constexpr std::string_view kExportFileName = "quillmark-account.json";

// The `account_export` command: GET /me/export, written pretty-printed (members
// in byte order) to quillmark-account.json in `folder`, atomically; the file is
// then shown in its folder. Returns the file's full path.
Result<std::string> account_export(Account& account, client::AccountShell& shell,
                                   const Result<std::filesystem::path>& folder);

// The `account_delete` command: POST /me/delete with {"confirm": confirm}; on
// success signs out and sends "account:changed". A refusal leaves the merchant
// signed in, with the platform's message and no event.
Result<AccountStatus> account_delete(Account& account, client::EventEmitter& events,
                                     std::string_view confirm);

}  // namespace quillmark::account
