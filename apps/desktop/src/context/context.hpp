#pragma once
// The application context: one compiled-in, immutable value that the shell
// reads once at start. Identity, the main window, the content security policy,
// the permission list with its capabilities, the facility settings and the
// embedded assets. Nothing here is read from a file at run time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "context/assets.hpp"

namespace quillmark::context {

struct Identity {
  std::string product_name;  // "Quillmark"
  std::string version;       // "0.1.26"
  std::string identifier;    // "app.quillmark.desktop" (data folder name)
  std::string description;
};

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // asset path of the start page, "/index.html"
  std::string title;  // "Quillmark"
  int width = 1440, height = 900;
  int min_width = 1100, min_height = 700;  // no maximum
  bool centered = true;
  // The page draws its own title bar: the title text is hidden and the page
  // extends under the title bar area; the window buttons stay usable.
  bool overlay_title_bar = true;
  bool hidden_title = true;
  Rgba background{10, 10, 12, 255};  // #0a0a0c, the page's own background
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  // Native file drag and drop off: the page gets the browser's own drop events.
  bool native_drag_drop = false;
  bool zoom_hotkeys = false, private_browsing = false, browser_extensions = false;
  bool scripts_enabled = true, link_preview = true;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterConfig {
  std::string pubkey;  // base64 of a minisign public-key file (152 characters)
  bool require_signed_version = true;
  std::string windows_install_mode = "passive";
};

// A permission of the application's own set: "allow-<kebab>" or "deny-<kebab>".
struct Permission {
  std::string identifier;
  std::string command;
  bool allow;
};

struct Capability {
  std::string name;                  // "main", "preview"
  std::string view_label;            // the web view it applies to
  std::vector<std::string> origins;  // origins whose pages it covers
  std::vector<std::string> grants;   // permission identifiers (own) and shell commands
};

// The shell's own commands the main page may use. The shell names its
// handlers with these exact strings.
namespace shell_cmd {
inline constexpr std::string_view kListen = "plugin:event|listen";
inline constexpr std::string_view kUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kEmit = "plugin:event|emit";
inline constexpr std::string_view kEmitTo = "plugin:event|emit_to";
inline constexpr std::string_view kClose = "plugin:window|close";
inline constexpr std::string_view kMinimize = "plugin:window|minimize";
inline constexpr std::string_view kToggleMaximize = "plugin:window|toggle_maximize";
inline constexpr std::string_view kInternalToggleMaximize = "plugin:window|internal_toggle_maximize";
inline constexpr std::string_view kStartDragging = "plugin:window|start_dragging";
}  // namespace shell_cmd

inline constexpr std::string_view kShellCommands[] = {
    shell_cmd::kEmit,  shell_cmd::kEmitTo,   shell_cmd::kListen,          shell_cmd::kUnlisten,
    shell_cmd::kClose, shell_cmd::kMinimize, shell_cmd::kToggleMaximize, shell_cmd::kInternalToggleMaximize,
    shell_cmd::kStartDragging,
};

// The scheme and origin under which the shell serves the embedded assets.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
// The local theme development server, whose pages the preview shows.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:9292";

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;  // one: "main"
  // In directive order; script-src gets the asset hash sources per page, see csp_for_page.
  std::vector<CspDirective> csp;
  std::vector<std::string> deep_link_schemes;  // {"quillmark"}
  UpdaterConfig updater;
  // The application's own pages: kAppOrigin, plus any test origins.
  std::vector<std::string> app_origins;
  // The 73 own commands, in byte order, and their 146 permissions (allow, deny per command).
  std::vector<std::string> acl_commands;
  std::vector<Permission> permissions;
  std::vector<Capability> capabilities;  // "main", "preview", in this order

  const WindowConfig* window(std::string_view label) const;

  // The policy string: directives joined by "; ", each "name source source...".
  std::string csp_string() const;
  // The policy for one page, with the asset set's script hash sources (global
  // and the page's own) added to script-src.
  std::string csp_for_page(std::string_view page_path) const;

  // Whether a call of `command` from the web view `view_label`, whose page is
  // at `origin` (an origin or a full URL), is allowed. Pure.
  bool allowed(std::string_view command, std::string_view view_label, std::string_view origin) const;
};

// Settings for builds that are not the shipped program (the browser test host).
struct Options {
  // Extra connect-src sources, e.g. "ws://127.0.0.1:47123" for a test host
  // that carries commands over a loopback WebSocket.
  std::vector<std::string> extra_connect_src;
  // Extra origins counted as the application's own pages (the test host's).
  std::vector<std::string> extra_app_origins;
  // The updater's public key in place of the compiled-in one (a test host's,
  // made at test time); checked like the compiled-in one.
  std::string updater_pubkey;
};

// Builds and checks the context (the version must be a semantic version, the
// updater key must be present and well formed, every origin must parse).
Result<Context> generate_context(const Options& options = {});

// "store_data_connect" -> "store-data-connect".
std::string kebab(std::string_view command);

// The origin of a URL as url::parse reads it ("scheme://host[:port]", a
// default port dropped, a special scheme's host in its canonical form), or none
// when the text is not an absolute URL with a host, or carries user
// information.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace quillmark::context
