#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: one single-instance
// GtkApplication with the window "main", whose web view shows the embedded
// interface from the asset scheme, and an optional child view "preview" laid
// over it. Every call of either page goes through the Router (permission check,
// then the dispatcher). The shell also offers the native side its seams:
// events to the pages, the URL opener, notifications, the main window.
//
// Everything here runs on the main thread except emit(), which any thread may
// call.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "client/events.hpp"
#include "preview/view.hpp"
#include "shell/router.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quillmark::context {
struct Context;
}

namespace quillmark::shell {

// Runs `fn` on the thread that runs the default main context, from any thread.
void post_to_main(std::function<void()> fn);

struct ShellHooks {
  // Once the application has started, before the window opens (the set-up hook).
  std::function<Status()> on_ready;
  // The exit event: the application is exiting (window closed, quit, SIGTERM/SIGINT).
  std::function<void()> on_exit;
  // Links handed to this instance by a later launch (of any scheme but a
  // local file's: the deep-link handling judges them).
  std::function<void(const std::vector<std::string>& urls)> on_open_urls;
};

struct ShellOptions {
  // The application id; empty: the context's identifier.
  std::string app_id;
  // false: no single-instance behaviour (tests that run several shells in one process).
  bool unique = true;
  // Folder for the web views' own data (local storage); empty: the user's data
  // folder joined with the identifier, then "webview".
  std::filesystem::path web_data_dir;
  bool devtools = false;
  // Called each time the main page has finished loading (tests, benchmarks).
  std::function<void()> on_main_loaded;
  // Called with the origin the main view was kept from navigating to.
  std::function<void(const std::string& origin)> on_navigation_refused;
  // Called with the path of an asset request that found nothing.
  std::function<void(const std::string& path)> on_missing_asset;
  // A script placed into the main page before its own (tests only: it sees
  // what the page does, e.g. policy violations, from the first moment).
  std::string extra_main_script;
};

// The name of the isolated script world of the preview's inspector bridge,
// and the message handler names.
inline constexpr const char* kInspectorWorld = preview::kScriptWorld;
inline constexpr const char* kMainHandler = "quillmark";
inline constexpr const char* kInspectorHandler = "inspector";

// The application icon in each size, compiled into the program; every window
// takes them as its default icon.
inline constexpr const char* kIconResources[] = {"/app/quillmark/desktop/icons/32x32.png",
                                                 "/app/quillmark/desktop/icons/128x128.png",
                                                 "/app/quillmark/desktop/icons/128x128@2x.png"};

class Shell {
 public:
  Shell(std::shared_ptr<const context::Context> context, CommandGate gate, ShellHooks hooks, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the application until it exits; returns the exit status. When the
  // application cannot be built (no display, no registration), the process
  // ends here with "error while building Quillmark: <cause>" and status 101.
  int run(int argc, char** argv);
  void quit();
  // The deep links this process was started with, when it is the first
  // instance (empty in a later launch, which hands its links to the first).
  // Filled before the set-up hook runs; these links never arrive through
  // on_open_urls as well.
  const std::vector<std::string>& start_links() const;

  Router& router();
  // Sends an event to every page that listens (any thread).
  void emit(const std::string& event, const json::OrderedJson& payload, const std::string& target = {});
  // Opens a URL (http, https, file) in the user's default application, through
  // GIO. Any thread; it needs no shell.
  static Status open_url(std::string_view url);
  // Opens the folder that holds `path` in the file manager, through GIO. Any
  // thread; it needs no shell either.
  static Status reveal_file(const std::filesystem::path& path);
  // Shows a system notification; a failure is silent.
  void notify(const std::string& title, const std::string& body);

  GtkApplication* application() const;
  GtkWindow* main_window() const;
  WebKitWebView* main_view() const;
  // Brings the main window forward: out of the minimised state, focused.
  void present();

  // The preview: a second web view over the main one, at `x`, `y` (page
  // pixels of the main view, negative ones too: a preview placed outside the
  // window shows nothing) with the given size.
  WebKitWebView* open_preview(const std::string& url, int x, int y, int width, int height);
  void set_preview_bounds(int x, int y, int width, int height);
  struct Place {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
  };
  Place preview_bounds() const;
  void close_preview();
  WebKitWebView* preview_view() const;

  // The origin of the embedded pages ("app://localhost").
  std::string app_origin() const;

  // The shell as the native side sees it: events, opener, revealing a file,
  // the main window. Any thread may use it; window work is posted to the
  // main thread.
  std::shared_ptr<client::AccountShell> native_side();
  // The shell for those that may outlive it: it holds this shell until the
  // shell is destroyed, then null. Use the shell it gives on the main thread.
  std::shared_ptr<std::atomic<Shell*>> lifetime() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The script the shell places into the main page before its own scripts: the
// marker by which the interface finds the shell.
std::string main_marker_script(std::string_view platform);
// The inspector bridge placed into the preview's top frame, in its own world.
std::string inspector_bridge_script();

}  // namespace quillmark::shell
