// store_normalize, store_save_password, open_shopify_login.
#include <fmt/format.h>

#include "base/text.hpp"
#include "commands/store/stores.hpp"
#include "commands/store/stores_url.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/shell_port.hpp"
#include "projects/lookup.hpp"
#include "secrets/file_secrets.hpp"
#include "shopify/store_domain.hpp"

namespace quillmark::commands {

// Length is checked first, then the prefix, then every byte, prefix included. The 7-byte floor
// equals the prefix's length, so the bare prefix passes. Any byte outside ASCII letters, digits
// and "_" fails, which rejects spaces, dashes and all non-ASCII text.
bool is_theme_access_password(std::string_view password) {
  if (password.size() < 7 || password.size() > kMaxThemeAccessBytes) return false;
  if (password.substr(0, kThemeAccessPrefix.size()) != kThemeAccessPrefix) return false;
  for (char c : password) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string theme_access_sentence() {
  return fmt::format("Paste the password from the Theme Access app (it starts with {}).", kThemeAccessPrefix);
}

// A bad domain is reported before the password is looked at. The trimmed password, not the text as
// typed, is both checked and stored, under the key prefix followed by the normalised domain.
Result<std::string> save_store_password(std::string_view domain, std::string_view password) {
  auto store = shopify::normalize_store_domain(domain);
  if (!store) return err(store.error().text());
  std::string trimmed = text::trim(password);
  if (!is_theme_access_password(trimmed)) return err(theme_access_sentence());
  // Straight into secrets.json, also while the account runs over memory.
  auto saved = secrets::set_secret(std::string(kThemeAccessKeyPrefix) + *store, trimmed);
  if (!saved) return err("secret store: " + saved.error().text());
  // The caller gets the normalised domain, which is the form the secret's key was built from.
  return *store;
}

Result<std::string> shopify_login_url(std::string_view text) {
  // Hosts must match exactly, so a subdomain or a different host is refused, and any explicit port
  // fails even if it is 443.
  auto url = parse_https_url(text);
  if (!url || url->port || (url->host != kShopifyAdminHost && url->host != kShopifyAccountsHost))
    return err(kNotShopifyPage);
  return url->href();
}

}  // namespace quillmark::commands

QM_COMMAND_MODULE(stores) {
  using namespace quillmark;
  using namespace quillmark::commands;
  using dispatch::Invocation;
  using dispatch::Reply;

  // Replies with the normalised domain as a JSON string, or the normaliser's error text.
  registry.add("store_normalize", [](Invocation& inv) -> Reply {
    auto store = shopify::normalize_store_domain(inv.args.text("input"));
    if (!store) return err(store.error().text());
    return json::OrderedJson(*store);
  });

  registry.add("store_save_password", [](Invocation& inv) -> Reply {
    const std::string& domain = inv.args.text("domain");
    const std::string& password = inv.args.text("password");
    // Success gives a null reply; the domain returned by save_store_password is dropped here.
    auto saved = save_store_password(domain, password);
    if (!saved) return err(saved.error());
    return json::OrderedJson();
  });

  registry.add("open_shopify_login", [](Invocation& inv) -> Reply {
    auto url = shopify_login_url(inv.args.text("url"));
    if (!url) return err(url.error());
    // Only the address rebuilt by shopify_login_url is handed to the shell opener; its failure is
    // passed on as the reply's error.
    if (auto opened = app::shell_port(inv.state)->open_url(*url); !opened) return err(opened.error());
    return json::OrderedJson();
  });
}
