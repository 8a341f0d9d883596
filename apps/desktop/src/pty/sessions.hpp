#pragma once
// The kinds of terminal session the interface starts: a project's theme
// development server (watched for its address and for a storefront password
// prompt), a project's login shell, and the store CLI's interactive sign-in;
// and the storefront password that the next server start passes on.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/process.hpp"
#include "base/result.hpp"
#include "client/events.hpp"
#include "protocol/secret_store.hpp"
#include "pty/terminal.hpp"
#include "workspace/projects.hpp"

namespace quillmark::pty {

inline constexpr std::string_view kThemeAccessKey = "theme-access:";
inline constexpr std::string_view kStorefrontPasswordKey = "storefront-password:";
inline constexpr std::string_view kDevServerPort = "9292";
inline constexpr std::string_view kLocalAddressPrefix = "http://127.0.0.1:";
inline constexpr const char* kReadyEvent = "theme-dev:ready";
inline constexpr const char* kNeedsPasswordEvent = "theme-dev:needs-password";
inline constexpr const char* kStorefrontPasswordSentence = "Enter the storefront password from your Shopify admin.";
inline constexpr const char* kNoStoreConnected = "This project has no store connected.";
inline constexpr const char* kNoCliForSignIn = "Shopify CLI not found on PATH";
inline constexpr std::size_t kMaxStorefrontPasswordBytes = 200;

enum class PtyKind { ThemeDev, Shell };
// "theme_dev" or "shell" (the command table's reader has checked the tag).
std::optional<PtyKind> kind_from_tag(std::string_view tag);

// What starting a session takes from the rest of the program; tests replace
// any of it by registering their own in the shared state.
struct SessionSeams {
  static constexpr const char* kStateName = "pty::SessionSeams";
  std::function<process::Env()> environment;                              // the application's own
  std::function<std::string()> search_path;                               // the CLI search path
  std::function<std::optional<std::string>(std::string_view)> find_program;  // on that path
  std::function<std::string()> user_shell;                                // the merchant's shell
  std::function<Result<std::filesystem::path>()> home;                    // the home folder
  std::shared_ptr<secrets::SecretStore> secrets;
};
// The program's own: the process environment, the runtime's search path and
// lookup, the user's shell, $HOME, the file secret store.
SessionSeams default_seams();

// The variables every session adds to the application's environment.
process::Env terminal_vars(const SessionSeams& seams);

// The theme development server of `project`: the store CLI's "theme dev" on
// port 9292 in the project's folder, with the store's Theme Access and
// storefront passwords when it has a store. Errors: "secret store: …" (the
// Theme Access key only; the storefront key failing counts as none), then
// "shopify not found on PATH".
Result<Command> theme_dev_command(const projects::Project& project, const SessionSeams& seams);
// The project's login shell: the user's shell with "-l" in the project's folder.
Command shell_command(const projects::Project& project, const SessionSeams& seams);
// The store CLI's sign-in for `store` (as typed): "theme list --store <domain>"
// in the home folder, no secrets. Errors: the InvalidStore sentence, "Shopify
// CLI not found on PATH", the home folder's error.
Result<Command> store_auth_command(std::string_view store, const SessionSeams& seams);

// The output handler of a pty_spawn session. With `watch` (the theme
// development server), Data events are looked at until the server's address
// has been seen: the first "http://127.0.0.1:" followed by a digit is
// announced once as theme-dev:ready {projectId, url} (and its origin kept in
// `dev_server`); before that, a storefront password prompt is announced once
// as theme-dev:needs-password {projectId}. The address is the port's digits
// and, after a "/" or "?", a run of address characters; one that reaches the
// end of the output waits for the next, so an address cut by a read is
// announced whole, and one the session ends in is not announced. Every event
// is handed to `post` at once.
struct ThemeDevWatch {
  std::string project_id;
  bool watch = false;
  std::shared_ptr<client::EventEmitter> emitter;
  std::shared_ptr<DevServer> dev_server;
};
OutputHandler watch_theme_dev(ThemeDevWatch watch, OutputHandler post);

// The checked storefront password (trimmed), or the sentence.
Result<std::string> storefront_password(std::string_view input);
// Saves the storefront password of project `project_id`'s store. Errors: the
// sentence (checked first), the project lookup's error, "This project has no
// store connected.", "secret store: …".
Status storefront_password_save(std::string_view project_id, std::string_view password, secrets::SecretStore& store);

// A session event as the interface reads it: {"type":"data","data":…} or
// {"type":"exit","code":…|null}.
nlohmann::ordered_json event_json(const PtyEvent& event);

}  // namespace quillmark::pty
