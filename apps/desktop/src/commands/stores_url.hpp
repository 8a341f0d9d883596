#pragma once
// Reading a web address the interface hands to the opener. Only absolute https
// addresses are read, the way a browser reads them (scheme and host name
// lower-cased, "\" as "/", tabs and line breaks dropped, the default port 443
// dropped); the opener is then given the address written anew from its parts,
// never the text as it came, so what is opened is exactly what was checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::commands {

struct WebUrl {
  std::string host;                // lower-case ASCII name
  std::optional<std::uint16_t> port;  // none when absent or 443
  std::string path;                // "/" at least, percent-encoded where needed
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // "https://" host [":" port] path ["?" query] ["#" fragment]
  std::string href() const;
};

// None for text that is no absolute https URL, and for forms this reader
// refuses rather than guess at: user names or passwords before the host, IP
// literals in brackets, percent-escapes or non-ASCII characters in the host.
std::optional<WebUrl> parse_https_url(std::string_view text);

}  // namespace quillmark::commands
