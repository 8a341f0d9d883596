/*
 * Builds the compiled-in Context and answers questions about it. generate_context fills in the
 * identity and the single main window, then the CSP directives and the updater key, which is
 * checked as a minisign Ed25519 public-key file. It then sets the application origins and one
 * allow and one deny permission per command name. The names come from the dispatch table plus
 * kUnhandled, sorted and with duplicates removed. The main capability is granted every own command
 * except the inspector ones, plus the shell commands. The preview capability gets only the
 * inspector commands, for the application origins and the development server. allowed
 * binary-searches acl_commands, so it relies on the sorted list that generate_context builds.
 */
#include "context/context.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "base/url.hpp"
#include "dispatch/table.hpp"

#ifndef QM_VERSION
#error "QM_VERSION must be defined by the build"
#endif
#ifndef QM_UPDATER_PUBKEY
#error "QM_UPDATER_PUBKEY must be defined by the build"
#endif

namespace quillmark::context {

namespace {

// Commands with a permission but no handler: a call passes the permission
// check and then ends as an unknown command.
constexpr std::string_view kUnhandled[] = {"preview_reveal", "section_template_add"};
// Commands only the preview page may call.
constexpr std::string_view kInspector[] = {"inspector_cancel", "inspector_select"};

bool is_inspector(std::string_view c) {
  return std::find(std::begin(kInspector), std::end(kInspector), c) != std::end(kInspector);
}

// "1.2.3-rc.1" passes, while "1.02.3", "1.2" and "1.2.3-" fail. Everything after the first '-' or
// '+' only has to use alphanumerics, '.', '-' and '+', so "1.2.3+a+b" passes.
bool is_semver(std::string_view v) {
  // MAJOR.MINOR.PATCH with optional -pre and +build parts; no leading zeros.
  std::size_t end = v.find_first_of("-+");
  std::string_view core = v.substr(0, end);
  int parts = 0;
  std::size_t start = 0;
  // The condition start <= core.size() lets a trailing dot produce one more, empty part, so "1.2."
  // fails.
  while (start <= core.size()) {
    std::size_t dot = core.find('.', start);
    std::string_view n = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (n.size() > 1 && n[0] == '0') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return false;
  if (end == std::string_view::npos) return true;
  std::string_view rest = v.substr(end + 1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
  });
}

// A minisign public-key file, base64-encoded: two lines, an untrusted comment
// and the key ("Ed", 8-byte key id, 32-byte Ed25519 key, base64).
Status check_pubkey(std::string_view b64) {
  if (b64.empty()) return err("release builds need the updater's public key in their configuration");
  // Decoded base64 is never longer than its text, so a buffer of b64.size() bytes is enough.
  std::string file(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return err("the updater's public key is not base64");
  }
  file.resize(len);
  std::size_t nl = file.find('\n');
  // The decoded text needs a newline and must begin with "untrusted comment:"; only the line after
  // the first newline is read as the key.
  if (nl == std::string::npos || file.rfind("untrusted comment:", 0) != 0) {
    return err("the updater's public key is not a minisign public-key file");
  }
  std::string key_line = file.substr(nl + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
  // There is room for 64 bytes, but exactly 42 must decode: "Ed", an 8-byte key id and a 32-byte
  // key. Only the length and the "Ed" tag are checked here.
  unsigned char raw[64];
  std::size_t raw_len = 0;
  if (sodium_base642bin(raw, sizeof raw, key_line.data(), key_line.size(), nullptr, &raw_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      raw_len != 42 || raw[0] != 'E' || raw[1] != 'd') {
    return err("the updater's public key is not a minisign Ed25519 key");
  }
  return {};
}

// Sorting lets allowed use binary_search. Removing duplicates keeps a name that is both handled
// and listed in kUnhandled from appearing twice.
std::vector<std::string> acl_command_names() {
  std::vector<std::string> names;
  for (const auto& c : dispatch::command_table()) names.emplace_back(c.name);
  for (auto c : kUnhandled) names.emplace_back(c);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

// Only underscores change; letter case stays as it is.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::optional<std::string> origin_of(std::string_view url) {
  auto parsed = url::parse(url);
  // Text with user information gives none, as does an empty origin from url::parse.
  if (!parsed || parsed->has_credentials()) return std::nullopt;
  std::string origin = parsed->origin();
  if (origin.empty()) return std::nullopt;
  return origin;
}

const WindowConfig* Context::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

namespace {
// Directives are joined in their stored order. Asset hashes go into script-src only for a
// non-empty page, global hashes before the page's own, so csp_string gets the plain policy.
std::string join_csp(const std::vector<CspDirective>& directives, std::string_view page) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
    if (d.name == "script-src" && !page.empty()) {
      for (auto h : assets::script_hashes()) out += " " + std::string(h);
      for (auto h : assets::hashes_for_page(page)) out += " " + std::string(h);
    }
  }
  return out;
}
}  // namespace

std::string Context::csp_string() const { return join_csp(csp, {}); }

std::string Context::csp_for_page(std::string_view page_path) const { return join_csp(csp, page_path); }

bool Context::allowed(std::string_view command, std::string_view view_label, std::string_view origin) const {
  auto page_origin = origin_of(origin);
  if (!page_origin) return false;
  std::string own_allow = "allow-" + kebab(command);
  bool own = std::binary_search(acl_commands.begin(), acl_commands.end(), std::string(command));
  for (const auto& cap : capabilities) {
    if (cap.view_label != view_label) continue;
    if (std::find(cap.origins.begin(), cap.origins.end(), *page_origin) == cap.origins.end()) continue;
    for (const auto& g : cap.grants) {
      bool own_grant = g.rfind("allow-", 0) == 0 || g.rfind("deny-", 0) == 0;
      if (own ? g == own_allow : (!own_grant && g == command)) return true;
    }
  }
  return false;
}

Result<Context> generate_context(const Options& options) {
  Context c;
  c.identity = {"Quillmark", QM_VERSION, "app.quillmark.desktop",
                "Quillmark: build Shopify themes with your own AI coding agent"};
  // A version that is not semantic stops generation.
  if (!is_semver(c.identity.version)) return err(fmt::format("version {} is not a semantic version", c.identity.version));

  WindowConfig main;
  main.label = "main";
  main.page = "/index.html";
  main.title = "Quillmark";
  c.windows.push_back(main);

  // The two IPC sources always come first; the extra sources from options follow them.
  std::vector<std::string> connect = {"ipc:", "http://ipc.localhost"};
  connect.insert(connect.end(), options.extra_connect_src.begin(), options.extra_connect_src.end());
  c.csp = {
      {"base-uri", {"'none'"}},
      {"connect-src", connect},
      {"default-src", {"'self'"}},
      {"font-src", {"'self'"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"img-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  c.deep_link_schemes = {"quillmark"};
  // A key from options replaces the compiled-in one, and either key goes through the same check.
  c.updater.pubkey = options.updater_pubkey.empty() ? std::string(QM_UPDATER_PUBKEY) : options.updater_pubkey;
  if (auto s = check_pubkey(c.updater.pubkey); !s) return err(s.error());

  c.app_origins = {std::string(kAppOrigin)};
  for (const auto& o : options.extra_app_origins) {
    auto norm = origin_of(o);
    if (!norm) return err(fmt::format("{} is not an origin", o));
    c.app_origins.push_back(*norm);
  }

  c.acl_commands = acl_command_names();
  for (const auto& name : c.acl_commands) {
    // For each command the allow permission comes directly before the deny permission.
    c.permissions.push_back({"allow-" + kebab(name), name, true});
    c.permissions.push_back({"deny-" + kebab(name), name, false});
  }

  Capability main_cap{"main", "main", c.app_origins, {}};
  for (const auto& name : c.acl_commands) {
    // The inspector commands are left out, so the main view cannot call them.
    if (!is_inspector(name)) main_cap.grants.push_back("allow-" + kebab(name));
  }
  for (auto s : kShellCommands) main_cap.grants.emplace_back(s);

  Capability preview_cap{"preview", "preview", c.app_origins, {}};
  auto dev = origin_of(kDevServerOrigin);
  // The development server origin is parsed at run time; if it does not parse, generation fails.
  if (!dev) return err(fmt::format("{} is not an origin", kDevServerOrigin));
  preview_cap.origins.push_back(*dev);
  // The preview view gets only the inspector allow grants and no shell commands.
  for (auto s : kInspector) preview_cap.grants.push_back("allow-" + kebab(s));

  c.capabilities = {std::move(main_cap), std::move(preview_cap)};
  return c;
}

}  // namespace quillmark::context
