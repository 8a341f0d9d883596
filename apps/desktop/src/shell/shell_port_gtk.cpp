#include "shell/shell_port_gtk.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "shell/shell.hpp"

namespace quillmark::shell {

namespace {

using Handle = std::shared_ptr<std::atomic<Shell*>>;

// Main thread only.
app::WindowFocus focus_now(const Handle& handle) {
  Shell* shell = handle->load();
  GtkWindow* window = shell ? shell->main_window() : nullptr;
  if (!window) return app::WindowFocus::NoWindow;
  if (gtk_window_is_active(window) || gtk_window_has_toplevel_focus(window)) return app::WindowFocus::Focused;
  return app::WindowFocus::NotFocused;
}

// Types whose default application may run the file instead of showing it:
// Windows programs (an emulator), Java archives and launch files (the Java
// runtime). Executables, scripts and desktop entries are caught by
// g_content_type_can_be_executable and application/x-desktop.
constexpr const char* kProgramTypes[] = {
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
};

bool may_run(const char* type) {
  if (g_content_type_can_be_executable(type)) return true;
  for (const char* program : kProgramTypes) {
    if (g_content_type_is_a(type, program)) return true;
  }
  return false;
}

std::string take_error(GError*& error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return message;
}

}  // namespace

Result<ViewerChoice> choose_viewer(const std::filesystem::path& file) {
  GFile* gfile = g_file_new_for_path(file.c_str());
  GError* error = nullptr;
  // Not through a link: the caller hands over the file's own path.
  GFileInfo* info = g_file_query_info(gfile, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
  g_object_unref(gfile);
  if (!info) return err(fmt::format("Couldn't read the file: {}", take_error(error, "unknown error")));
  GFileType type = g_file_info_get_file_type(info);
  const char* queried = g_file_info_get_content_type(info);
  std::string content_type = queried ? queried : "";
  g_object_unref(info);
  if (type != G_FILE_TYPE_REGULAR) return err(kNotAFile);

  // The name alone may say more than the queried type (which may come from
  // the first bytes); either one that could run decides.
  gboolean uncertain = FALSE;
  char* by_name = g_content_type_guess(file.filename().c_str(), nullptr, 0, &uncertain);
  std::string name_type = by_name ? by_name : "";
  g_free(by_name);
  if (content_type.empty()) content_type = name_type;
  if (content_type.empty()) content_type = "application/octet-stream";

  ViewerChoice choice{content_type, content_type};
  if (may_run(content_type.c_str()) || (!name_type.empty() && may_run(name_type.c_str()))) {
    choice.handler_type = "text/plain";
  }
  return choice;
}

Status view_file_with_gio(const std::filesystem::path& file) {
  auto choice = choose_viewer(file);
  if (!choice) return err(choice.error());
  GAppInfo* viewer = g_app_info_get_default_for_type(choice->handler_type.c_str(), FALSE);
  if (!viewer) return err("No application on this computer can show this file.");
  GFile* gfile = g_file_new_for_path(file.c_str());
  GList* files = g_list_append(nullptr, gfile);
  GError* error = nullptr;
  // The viewer is launched with the file; the file itself is never launched.
  gboolean launched = g_app_info_launch(viewer, files, nullptr, &error);
  g_list_free(files);
  g_object_unref(gfile);
  std::string name = g_app_info_get_id(viewer) ? g_app_info_get_id(viewer) : "viewer";
  g_object_unref(viewer);
  if (!launched) return err(fmt::format("Couldn't open the file: {}", take_error(error, "the viewer did not start")));
  g_printerr("[shell] showing a file of type %s with %s\n", choice->content_type.c_str(), name.c_str());
  return {};
}

GtkShellPort::GtkShellPort(Shell& shell, std::chrono::milliseconds focus_deadline)
    : shell_(shell.lifetime()), focus_deadline_(focus_deadline), main_thread_(std::this_thread::get_id()) {}

bool GtkShellPort::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_ || g_main_context_is_owner(g_main_context_default());
}

Status GtkShellPort::open_url(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  if (s != "https" && s != "http") return err(kOnlyWebPages);
  return Shell::open_url(url);
}

Status GtkShellPort::view_file(const std::filesystem::path& file) {
  if (!file.is_absolute()) return err(kNotAFile);
  return view_file_with_gio(file);
}

app::WindowFocus GtkShellPort::main_window_focus() {
  if (on_main_thread()) return focus_now(shell_);
  if (!shell_->load()) return app::WindowFocus::NoWindow;

  struct Question {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<app::WindowFocus> answer;
  };
  auto question = std::make_shared<Question>();
  post_to_main([question, handle = shell_] {
    auto focus = focus_now(handle);
    std::lock_guard lock(question->mutex);
    question->answer = focus;
    question->answered.notify_all();
  });
  std::unique_lock lock(question->mutex);
  // A main loop that is busy or no longer runs: no answer in time counts as
  // "not looking", so the merchant still hears of it.
  if (!question->answered.wait_for(lock, focus_deadline_, [&] { return question->answer.has_value(); })) {
    return app::WindowFocus::NotFocused;
  }
  return *question->answer;
}

void GtkShellPort::notify(const std::string& title, const std::string& body) {
  auto show = [handle = shell_, title, body] {
    if (Shell* shell = handle->load()) shell->notify(title, body);
  };
  if (on_main_thread()) show();
  else post_to_main(std::move(show));
}

}  // namespace quillmark::shell
