#pragma once
// The one normal form of a store's address: its handle followed by the
// platform's store domain suffix ("aurora-coffee.myshopify.com"). Every place
// where the merchant types a store address, or the application keeps one (the
// CLI's --store, the secret store's keys), goes through it.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shopify/setup_error.hpp"

namespace quillmark::shopify {

inline constexpr std::size_t kMaxStoreHandle = 60;

// Trims white space, lower-cases ASCII letters, removes every leading
// "https://" and then every leading "http://", keeps the text before the first
// "/", drops the suffix once; what remains must be 1 to 60 characters of
// "a"-"z", "0"-"9" and "-", not starting with "-". Anything else (a custom
// domain, a sub-domain, a port, an empty or too long handle) is
// SetupError::InvalidStore.
Result<std::string, SetupError> normalize_store_domain(std::string_view input);

}  // namespace quillmark::shopify
