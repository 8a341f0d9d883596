#pragma once
// Runs the real shell in the test process under Xvfb and drives its pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/start.hpp"
#include "base/json.hpp"
#include "dispatch/call.hpp"
#include "shell/shell.hpp"

namespace qmtest {

// The headless core, prepared once per process (environment clean-up, state,
// context, dispatcher with every registered body).
quillmark::app::Core& core();

// Turns the main context until `done()` holds. `guard_ms` only keeps a broken
// test from hanging; no test depends on it passing.
bool spin_until(const std::function<bool()>& done, int guard_ms = 30000);
// Turns the main context until nothing is pending.
void settle();

struct JsResult {
  bool ok = false;
  std::string json;   // the value as JSON when ok
  std::string error;  // the exception's message otherwise
};
// Runs an async function body (it may `await`) in a view, in its page's own
// world or in `world`, and waits for its result.
JsResult run_js(WebKitWebView* view, const std::string& body, const char* world = nullptr);

// One call through the page's shell marker, answered with the reply's JSON
// ({"ok":…,"value"|"error":…,"after":…}).
std::string call(WebKitWebView* view, const std::string& cmd, const std::string& args_json = "{}");

// A command's answer.
struct Reply {
  bool ok = false;
  std::string error;
  quillmark::json::OrderedJson value;
};
// One command from the main view through the core's dispatcher, waited for
// while the main context turns (an asynchronous one answers from its task).
// `channels` resolves its channel arguments (none: no channel is valid).
Reply command(const std::string& name, quillmark::json::Json args = quillmark::json::Json::object(),
              std::shared_ptr<quillmark::dispatch::ChannelResolver> channels = nullptr);

// Waits until the view has painted its current state (two animation frames).
void wait_for_paint(WebKitWebView* view);
// Writes the window as it is on screen to a PNG file.
bool save_window_png(GtkWindow* window, const std::filesystem::path& file);

struct Harness {
  quillmark::shell::CommandGate gate;  // default: the core's
  quillmark::shell::ShellHooks hooks;  // default exit hook: the core's kill_all
  quillmark::shell::ShellOptions options;
  std::unique_ptr<quillmark::shell::Shell> shell;
  // false: the body ends the application itself; should it not, the harness
  // quits after a guard and records a failure.
  bool auto_quit = true;

  Harness();
  // Starts the shell; once the main page has loaded, runs `body` and then
  // quits (unless the body ended the application itself). Returns the status.
  int run(const std::function<void(quillmark::shell::Shell&)>& body);
};

// A fresh folder under the test binary folder.
std::filesystem::path temp_dir(const std::string& name);

// A file's whole content ("" when it cannot be read).
std::string read_text(const std::filesystem::path& file);

}  // namespace qmtest
