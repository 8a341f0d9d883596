#pragma once
// The set-up hook, run once on the main thread when the event loop is ready,
// before the interface calls any command: fixes the data folder, removes what
// a killed run left that holds a secret or blocks a project's name, builds the
// signed-in account over the file secret store (or over memory, with a
// message, when the file cannot be used), checks that the build carries the
// updater's public key, hands over the links the application was started
// with, and starts two background tasks: the login shell's PATH capture and
// the restore of the saved session.
//
// The shell's main wires it as
//
//   app::SetupShell setup;
//   setup.shell = <the shell's client::AccountShell>;       // events, opener, window
//   setup.start_urls = [&] { return <links given at start>; };
//   hooks.on_ready = [&] { return app::setup(*core.state, *core.context, setup); };
//   hooks.on_open_urls = [&](const auto& urls) { deep_link::on_urls(*core.state, urls); };
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "client/account.hpp"
#include "client/events.hpp"
#include "context/context.hpp"
#include "dispatch/state.hpp"
#include "protocol/secret_store.hpp"

namespace quillmark::app {

// Shown as the first lastError when the file store cannot be used ({} is the error).
inline constexpr std::string_view kMemorySecretsMessage =
    "Quillmark couldn't save your sign-in ({}), so you'll need to sign in again next time. "
    "Quit and reopen Quillmark; if it keeps happening, contact support.";

// The data folder: $XDG_DATA_HOME (when absolute, else $HOME/.local/share)
// joined with the application's identifier; none without a usable HOME.
std::optional<std::filesystem::path> resolve_data_dir(std::string_view identifier,
                                                      const std::optional<std::string>& home,
                                                      const std::optional<std::string>& xdg_data_home);
std::optional<std::filesystem::path> resolve_data_dir(std::string_view identifier);

// What the hook needs of the desktop shell; every member has a default.
struct SetupShell {
  // Events, the URL opener, showing a file, the main window. Default: none
  // (events go nowhere, the opener fails).
  std::shared_ptr<client::AccountShell> shell;
  // The data folder. Default: resolve_data_dir with the context's identifier.
  std::function<std::optional<std::filesystem::path>()> data_dir;
  // The links the application was started with; an error stops the start.
  std::function<Result<std::vector<std::string>>()> start_urls;
  // Starts a background task. Default: the global executor.
  std::function<void(std::function<void()>)> spawn;
  // The file-backed store. Default: FileSecrets.
  std::function<std::shared_ptr<secrets::SecretStore>()> file_store;
  // The platform client's settings. Default: the compiled-in platform.
  account::AccountOptions account;
  // The first background task. Default: shell_env::login_path(), result dropped.
  std::function<void()> login_path_task;
  // Where projects are made. Default: commands::projects_folder().
  std::function<std::optional<std::filesystem::path>()> projects_folder;
};

// The hook. Fails only when the updater key is missing or the start links
// cannot be read; the shell then stops at start.
Status setup(AppState& state, const context::Context& context, SetupShell shell);

}  // namespace quillmark::app
