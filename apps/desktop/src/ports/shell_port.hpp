#pragma once
// What command bodies and the turn-event sink need of the desktop shell,
// without GTK: the opener for web pages and for files, the focus of the main
// window, system notifications. The shell implements it and registers it in
// the shared state once it runs:
//
//   core.state->manage(std::shared_ptr<app::ShellPort>(std::make_shared<GtkShellPort>(shell)));
//
// Tests register a fake. Until a port is registered, `shell_port(state)` gives
// a stand-in whose openers fail and which has no window (so no notification).
// Every member may be called from any thread; the shell carries window work to
// the main thread itself.
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "dispatch/state.hpp"

namespace quillmark::app {

// The main window's focus as far as a notification cares.
enum class WindowFocus {
  Focused,
  NotFocused,  // also when the focus question itself failed
  NoWindow,    // the window "main" has been closed (or never opened)
};

class ShellPort {
 public:
  static constexpr const char* kStateName = "app::ShellPort";
  virtual ~ShellPort() = default;

  // Opens a web page in the user's default browser. `url` is always an
  // absolute https URL, or an http URL on 127.0.0.1 (the preview, the store
  // CLI's sign-in callback), that the caller parsed and checked and that reads
  // back unchanged (`url::parse(url)->href() == url`), naming no user. The
  // error is the opener's description.
  virtual Status open_url(const std::string& url) = 0;

  // Opens a theme file for the merchant to look at. `file` is an absolute,
  // canonical path of a regular file inside a project. The file is shown,
  // never run: the implementation opens it with the default text editor or
  // viewer for its content type through GIO, and never launches it as a
  // program: a file whose content type is executable (g_content_type_can_be_executable)
  // or a desktop entry (application/x-desktop) is opened with the default
  // handler of text/plain instead. The error is the opener's description.
  virtual Status view_file(const std::filesystem::path& file) = 0;

  virtual WindowFocus main_window_focus() = 0;

  // Shows a system notification; a failure to show it is dropped.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// The registered port, or the stand-in.
std::shared_ptr<ShellPort> shell_port(const AppState& state);

// The stand-in's opener error.
inline constexpr const char* kNoOpener = "no browser or file viewer can be opened here";

}  // namespace quillmark::app
