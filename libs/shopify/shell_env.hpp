#pragma once
// The merchant's login-shell PATH, captured once per process, so that tools
// installed through a shell profile (Homebrew, npm, version managers) are found
// by the store CLI's children; and the default search PATH used until then.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.hpp"

namespace quillmark::shell_env {

inline constexpr std::string_view kStartMarker = "__QUILLMARK_PATH_START__";
inline constexpr std::string_view kEndMarker = "__QUILLMARK_PATH_END__";
// Used when SHELL is unset, empty or not valid text. Where it is not
// installed the capture finds no login PATH and the default search PATH serves.
inline constexpr std::string_view kFallbackShell = "/bin/zsh";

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

// The shell of the process environment: $SHELL, or kFallbackShell.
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
