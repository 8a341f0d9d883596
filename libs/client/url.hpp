#pragma once
// A small parser of absolute URLs, enough to read deep links: scheme (lower-
// cased), host and path (percent-encoded as the URL standard writes them),
// query and fragment, and form decoding of a query. Text that is no absolute
// URL gives none.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark::client {

struct Url {
  std::string scheme;                 // lower-cased
  std::optional<std::string> host;    // present when the URL has an authority
  std::string path;                   // percent-encoded as the URL standard writes it, "." and ".." resolved
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;
};

std::optional<Url> parse_url(std::string_view text);

// The name/value pairs of an application/x-www-form-urlencoded text, in order:
// "+" is a space, %XX a byte (a malformed escape stays as written).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace quillmark::client
