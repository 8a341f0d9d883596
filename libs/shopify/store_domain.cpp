/*
 * Reduces what a merchant types as a store address to a lower-case handle plus the platform
 * suffix, and rejects anything that is not a bare handle.
 */
#include "shopify/store_domain.hpp"

#include "base/text.hpp"

namespace quillmark::shopify {

namespace {
void strip_every(std::string& s, std::string_view prefix) {
  while (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
}
bool handle_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
}  // namespace

Result<std::string, SetupError> normalize_store_domain(std::string_view input) {
  std::string s = text::ascii_lower(text::trim(input));
  strip_every(s, "https://");
  strip_every(s, "http://");
  // Drops any path, so "aurora-coffee.myshopify.com/admin" keeps only the part before the '/'.
  if (auto slash = s.find('/'); slash != std::string::npos) s.resize(slash);
  // The suffix comes off only once, so "a.myshopify.com.myshopify.com" leaves a handle with dots
  // that the character test rejects.
  if (s.size() >= kStoreDomainSuffix.size() &&
      std::string_view(s).substr(s.size() - kStoreDomainSuffix.size()) == kStoreDomainSuffix)
    s.resize(s.size() - kStoreDomainSuffix.size());
  // Only ASCII is allowed, so bytes and characters count alike here.
  if (s.empty() || s.size() > kMaxStoreHandle || s.front() == '-')
    return Err<SetupError>{SetupError::invalid_store()};
  for (char c : s)
    if (!handle_char(c)) return Err<SetupError>{SetupError::invalid_store()};
  return s + std::string(kStoreDomainSuffix);
}

}  // namespace quillmark::shopify
