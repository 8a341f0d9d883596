#pragma once
// The desktop shell as the command bodies see it (app::ShellPort): web pages
// and theme files opened through GIO, the main window's focus, notifications.
// It holds the shell only through the shell's lifetime handle, so it may
// outlive the shell: once the shell is gone there is no window and no
// notification. Registered at start:
//
//   core.state->manage(std::shared_ptr<app::ShellPort>(std::make_shared<shell::GtkShellPort>(shell)));
//
// Any thread may call every member. Window work runs on the main thread: a
// question from another thread is carried there and awaited for at most the
// focus deadline (a busy or stopped main loop answers NotFocused); on the main
// thread it is answered directly.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "ports/shell_port.hpp"

namespace quillmark::shell {

class Shell;

class GtkShellPort final : public app::ShellPort {
 public:
  static constexpr std::chrono::milliseconds kFocusDeadline{1000};

  // Made on the main thread (the thread that runs the shell).
  explicit GtkShellPort(Shell& shell, std::chrono::milliseconds focus_deadline = kFocusDeadline);

  // http and https only (the shell's own opener also takes file URLs; this
  // port is for web pages).
  Status open_url(const std::string& url) override;
  Status view_file(const std::filesystem::path& file) override;
  app::WindowFocus main_window_focus() override;
  void notify(const std::string& title, const std::string& body) override;

 private:
  bool on_main_thread() const;

  std::shared_ptr<std::atomic<Shell*>> shell_;
  std::chrono::milliseconds focus_deadline_;
  std::thread::id main_thread_;
};

// The content type that decides how `file` is shown, as GIO sees it, and the
// type whose default application shows it: text/plain for anything that could
// run as a program (executables, scripts, desktop entries, Windows and Java
// programs), else the file's own type.
struct ViewerChoice {
  std::string content_type;
  std::string handler_type;
};
Result<ViewerChoice> choose_viewer(const std::filesystem::path& file);

// Opens `file` with the default application of its handler type, never as a
// program itself. Any thread.
Status view_file_with_gio(const std::filesystem::path& file);

// The error texts.
inline constexpr const char* kOnlyWebPages = "Only web pages can be opened in the browser.";
inline constexpr const char* kNotAFile = "Only files can be shown.";

}  // namespace quillmark::shell
