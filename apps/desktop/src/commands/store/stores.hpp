#pragma once
// Store input of the interface: the Theme Access password of a store and the
// store platform's sign-in pages.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillmark::commands {

// Every password Shopify's Theme Access app issues begins with this.
inline constexpr std::string_view kThemeAccessPrefix = "shptka_";
inline constexpr std::size_t kMaxThemeAccessBytes = 200;
// Secret-store key of a store's password: this, then the store's domain.
inline constexpr std::string_view kThemeAccessKeyPrefix = "theme-access:";

// 7 to 200 bytes, the prefix first, ASCII letters, digits and "_" only.
bool is_theme_access_password(std::string_view password);
// "Paste the password from the Theme Access app (it starts with shptka_)."
std::string theme_access_sentence();

// Normalises the domain (its error first), trims and checks the password, and
// stores it in secrets.json under "theme-access:<domain>". Gives the domain.
Result<std::string> save_store_password(std::string_view domain, std::string_view password);

// The sign-in page to open, written anew from the parsed URL: https only, on
// the admin or the accounts host, no port of its own; else
// "That isn't a Shopify page.".
Result<std::string> shopify_login_url(std::string_view text);

}  // namespace quillmark::commands
