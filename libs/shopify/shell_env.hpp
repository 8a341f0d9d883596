#pragma once
// The merchant's login-shell PATH, captured once per process, so that tools
// installed through a shell profile (Homebrew, npm, version managers) are found
// by the store CLI's children; and the default search PATH used until then.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace quillmark::shell_env {

inline constexpr std::string_view kStartMarker = "__QUILLMARK_PATH_START__";
inline constexpr std::string_view kEndMarker = "__QUILLMARK_PATH_END__";

// Where the user's shell is found, in order: the SHELL variable when set,
// non-empty and valid text; else the account's shell from the user database
// (the same test); else the first of `fallbacks` that is installed; else the
// last of `fallbacks` as it is.
struct ShellSources {
  std::optional<std::string> variable;
  std::optional<std::string> account;
  std::vector<std::string> fallbacks{"/bin/zsh", "/bin/sh"};
  std::function<bool(const std::string&)> installed;  // an executable file at that path
};

// The sources of this process: its SHELL, getpwuid_r of its user, and the
// file system.
ShellSources current_shell_sources();
std::string user_shell(const ShellSources& sources);
// The shell of this process's user.
std::string user_shell();

// The default search PATH: the folders of `path` (split on ":"), then each of
// /opt/homebrew/bin, /usr/local/bin, HOME/.local/bin, HOME/.npm-global/bin,
// HOME/.volta/bin and HOME/.bun/bin not already there (equal byte for byte or
// as paths). An unset HOME makes the home folders relative. Empty when a
// folder holds ":".
std::string search_path(const std::optional<std::string>& path, const std::optional<std::string>& home);
// The same from the process environment.
std::string search_path();

// Folders of `extra` (a ":" list) not already in `base`, appended to it.
std::string append_missing(std::string_view base, std::string_view extra);

// How the login shell is run.
struct LoginShell {
  std::string program;  // the shell
  process::Env env;     // its environment
  std::chrono::milliseconds limit{5'000};
  std::chrono::milliseconds kill_grace{500};  // an interactive shell may ignore SIGTERM
};

// The user's shell (user_shell()) with the process environment.
LoginShell default_login_shell();

// Runs `shell.program -ilc <fixed command>` with /dev/null as input and returns
// the text between the two markers in its output, trimmed; none when the shell
// cannot start, passes the time limit, or prints no (or an empty) PATH. The
// exit status is not looked at.
std::optional<std::string> read_login_path(const LoginShell& shell);

// The value stored for a capture: the login PATH followed by the folders of the
// default search PATH it lacks, or the default search PATH alone.
std::string login_path_value(const std::optional<std::string>& login, std::string_view search);

// A once-only cell for the captured PATH: the first capture to finish decides.
class LoginPathCell {
 public:
  // Returns the stored value at once when there is one; otherwise captures
  // with `shell`, stores the result unless another capture stored one first,
  // and returns the stored value.
  std::string capture(const LoginShell& shell, std::string_view search);
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// The process-wide capture with the merchant's shell; the set-up hook starts it
// in the background and the tool check awaits it. Blocks while it runs.
std::string login_path();
// The captured PATH, or none until the first capture has finished.
std::optional<std::string> captured_login_path();

}  // namespace quillmark::shell_env
