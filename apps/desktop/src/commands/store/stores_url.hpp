#pragma once
// Reading a web address the interface hands to the opener: an absolute https
// address as url::parse reads it. The opener is then given the address
// written anew from its parts (`href()`), never the text as it came, so what
// is opened is exactly what was checked.
#include <optional>
#include <string_view>

#include "base/url.hpp"

namespace quillmark::commands {

inline constexpr const char* kNotShopifyPage = "That isn't a Shopify page.";
inline constexpr const char* kNotOnStore = "That link isn't on this project's store.";
// The hosts whose pages open_shopify_login opens.
inline constexpr std::string_view kShopifyAdminHost = "admin.shopify.com";
inline constexpr std::string_view kShopifyAccountsHost = "accounts.shopify.com";

// None for text that is no absolute https URL, and for one that carries a user
// name or password before the host.
std::optional<url::Url> parse_https_url(std::string_view text);

}  // namespace quillmark::commands
