#include "pty/sessions.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "base/env.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "projects/lookup.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/cli.hpp"
#include "shopify/shell_env.hpp"
#include "shopify/store_domain.hpp"

namespace quillmark::pty {
namespace {

// The characters an announced address is made of.
bool is_address_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '&' || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == '=' || c == '?' || c == '_';
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Where the server's address that begins at `at` (the local prefix) ends: the
// port's digits, then, after a "/" or a "?", a run of address characters. None
// when the text ends before the address does (the next read may go on with
// it); `at` itself when no digit follows the prefix.
std::optional<std::size_t> address_end(std::string_view text, std::size_t at) {
  std::size_t i = at + kLocalAddressPrefix.size();
  const std::size_t digits = i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  if (i == digits) return at;
  if (text[i] != '/' && text[i] != '?') return i;
  while (i < text.size() && is_address_char(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  return i;
}

// The end of `text` that may begin the local prefix: its longest suffix that
// is a proper prefix of it.
std::string_view prefix_start_at_end(std::string_view text) {
  for (std::size_t n = std::min(text.size(), kLocalAddressPrefix.size() - 1); n > 0; --n) {
    std::string_view tail = text.substr(text.size() - n);
    if (kLocalAddressPrefix.substr(0, n) == tail) return tail;
  }
  return {};
}

// The most output held back while an address may still go on: more than any
// server prints for its address.
constexpr std::size_t kMaxHeldAddress = 4096;

// The origin of an announced address: the prefix and the port's digits.
std::string origin_of(std::string_view url) {
  std::size_t end = kLocalAddressPrefix.size();
  while (end < url.size() && is_ascii_digit(url[end])) ++end;
  return std::string(url.substr(0, end));
}

bool is_password_prompt(std::string_view text) {
  std::string lower = text::to_lower(shopify::strip_ansi(text));
  return lower.find("store password") != std::string::npos &&
         (lower.find("enter your") != std::string::npos || lower.find("incorrect") != std::string::npos);
}

// The variables a theme development server takes its passwords from: never
// inherited, only ever the project store's own.
constexpr std::string_view kThemeTokenVar = "SHOPIFY_CLI_THEME_TOKEN";
constexpr std::string_view kStorePasswordVar = "SHOPIFY_FLAG_STORE_PASSWORD";

bool has_store(const projects::Project& project) {
  return project.store_domain && !project.store_domain->empty();
}

}  // namespace

std::optional<PtyKind> kind_from_tag(std::string_view tag) {
  if (tag == "theme_dev") return PtyKind::ThemeDev;
  if (tag == "shell") return PtyKind::Shell;
  return std::nullopt;
}

SessionSeams default_seams() {
  SessionSeams s;
  s.environment = [] { return process::current_env(); };
  s.search_path = [] { return runtime::cli_search_path(); };
  s.find_program = [](std::string_view name) -> std::optional<std::string> {
    auto found = runtime::find_program(name);
    if (!found) return std::nullopt;
    return found->string();
  };
  s.user_shell = [] { return shell_env::user_shell(); };
  s.home = []() -> Result<std::filesystem::path> {
    auto home = env::get("HOME");
    if (!home || home->empty() || home->front() != '/') return err("Couldn't find your home folder.");
    return std::filesystem::path(*home);
  };
  s.secrets = std::make_shared<secrets::FileSecrets>();
  return s;
}

process::Env terminal_vars(const SessionSeams& seams) {
  return {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"PATH", seams.search_path()}};
}

// The environment a store-platform CLI terminal inherits: no credentials of
// another store, and nothing that puts the CLI in its non-interactive mode
// (the merchant types into these terminals, even when the app itself was
// started from a CI-like environment).
static process::Env cli_terminal_environment(const SessionSeams& seams) {
  process::Env base = seams.environment();
  std::erase_if(base, [](const auto& kv) {
    return kv.first == kThemeTokenVar || kv.first == kStorePasswordVar || kv.first == "CI" || kv.first == "NO_COLOR";
  });
  return base;
}

Result<Command> theme_dev_command(const projects::Project& project, const SessionSeams& seams) {
  std::optional<std::string> token, storefront;
  if (has_store(project)) {
    const std::string& store = *project.store_domain;
    auto access = seams.secrets->get(std::string(kThemeAccessKey) + store);
    if (!access) return err("secret store: " + access.error().text());
    token = *access;
    // A failure here counts as no password: the server still starts.
    auto password = seams.secrets->get(std::string(kStorefrontPasswordKey) + store);
    if (password) storefront = *password;
  }
  process::Env vars = terminal_vars(seams);
  if (token) vars.emplace_back(kThemeTokenVar, *token);
  if (storefront) vars.emplace_back(kStorePasswordVar, *storefront);

  Command cmd;
  cmd.args = {"theme", "dev", "--path", project.path, "--port", std::string(kDevServerPort),
              "--theme-editor-sync", "--reconciliation-strategy", "keep-local"};
  if (has_store(project)) {
    cmd.args.push_back("--store");
    cmd.args.push_back(*project.store_domain);
  }
  auto program = seams.find_program("shopify");
  if (!program) return err(fmt::format("{} not found on PATH", "shopify"));
  cmd.program = *program;
  cmd.cwd = project.path;
  process::Env base = cli_terminal_environment(seams);
  cmd.env = environment_with(std::move(base), vars);
  cmd.dev_server = std::make_shared<DevServer>(project.id);
  return cmd;
}

Command shell_command(const projects::Project& project, const SessionSeams& seams) {
  Command cmd;
  cmd.program = seams.user_shell();
  cmd.args = {"-l"};
  cmd.cwd = project.path;
  cmd.env = environment_with(seams.environment(), terminal_vars(seams));
  return cmd;
}

Result<Command> store_auth_command(std::string_view store, const SessionSeams& seams) {
  auto domain = shopify::normalize_store_domain(store);
  if (!domain) return err(domain.error().text());
  auto program = seams.find_program("shopify");
  if (!program) return err(kNoCliForSignIn);
  auto home = seams.home();
  if (!home) return err(home.error());
  Command cmd;
  cmd.program = *program;
  cmd.args = {"theme", "list", "--store", *domain};
  cmd.cwd = home->string();
  process::Env base = cli_terminal_environment(seams);
  cmd.env = environment_with(std::move(base), terminal_vars(seams));
  return cmd;
}

OutputHandler watch_theme_dev(ThemeDevWatch watch, OutputHandler post) {
  // Only the session's reader thread touches the state but the flag.
  struct State {
    ThemeDevWatch watch;
    bool ready_sent = false;
    // The end of the last output that may be (the start of) the address: a
    // read can end anywhere in it. The terminal shows it at once; it is only
    // looked at again together with the next output.
    std::string held;
    std::atomic<bool> password_prompted{false};
  };
  auto state = std::make_shared<State>();
  state->watch = std::move(watch);
  return [state, post = std::move(post)](const PtyEvent& event) {
    State& s = *state;
    if (s.watch.watch && !s.ready_sent && event.type == PtyEvent::Type::Data) {
      const std::string text = std::exchange(s.held, std::string()) + event.data;
      bool announced = false;
      auto at = text.find(kLocalAddressPrefix);
      if (at == std::string::npos) {
        s.held = prefix_start_at_end(text);
      } else if (auto end = address_end(text, at); !end) {
        if (text.size() - at <= kMaxHeldAddress) s.held = text.substr(at);
      } else if (*end > at) {
        std::string_view url(text.data() + at, *end - at);
        s.ready_sent = true;
        announced = true;
        if (s.watch.dev_server) s.watch.dev_server->set_origin(origin_of(url));
        if (s.watch.emitter) {
          json::OrderedJson payload;
          payload["projectId"] = s.watch.project_id;
          payload["url"] = std::string(url);
          s.watch.emitter->emit(kReadyEvent, payload);
        }
      }
      if (!announced && is_password_prompt(event.data) && !s.password_prompted.exchange(true) && s.watch.emitter) {
        json::OrderedJson payload;
        payload["projectId"] = s.watch.project_id;
        s.watch.emitter->emit(kNeedsPasswordEvent, payload);
      }
    }
    post(event);
  };
}

Result<std::string> storefront_password(std::string_view input) {
  std::string trimmed = text::trim(input);
  if (trimmed.empty() || trimmed.size() > kMaxStorefrontPasswordBytes || !text::is_valid_utf8(trimmed))
    return err(kStorefrontPasswordSentence);
  std::size_t i = 0;
  while (i < trimmed.size()) {
    std::int32_t c = text::next_char(trimmed, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return err(kStorefrontPasswordSentence);
  }
  return trimmed;
}

Status storefront_password_save(std::string_view project_id, std::string_view password, secrets::SecretStore& store) {
  auto checked = storefront_password(password);
  if (!checked) return err(checked.error());
  auto project = commands::find_project(project_id);
  if (!project) return err(project.error());
  if (!has_store(*project)) return err(kNoStoreConnected);
  auto saved = store.set(std::string(kStorefrontPasswordKey) + *project->store_domain, *checked);
  if (!saved) return err("secret store: " + saved.error().text());
  return {};
}

nlohmann::ordered_json event_json(const PtyEvent& event) {
  json::OrderedJson out;
  if (event.type == PtyEvent::Type::Data) {
    out["type"] = "data";
    out["data"] = event.data;
  } else {
    out["type"] = "exit";
    out["code"] = event.code ? json::OrderedJson(*event.code) : json::OrderedJson();
  }
  return out;
}

}  // namespace quillmark::pty
