#pragma once
// The program's one reader of web addresses, by the URL standard's rules, so
// that every check (the origin of a page, the store address opened in the
// browser, deep links, the updater's addresses, the preview) reads a text the
// way the browser engine that later loads it does.
//
// The special schemes (http, https, ws, wss, ftp, file) have a host that is a
// domain (lower-cased, international names in their ASCII form), an IPv4
// address (every form the standard accepts, written dotted) or an IPv6
// address in brackets (written compressed); "\" is read as "/", the scheme's
// default port is dropped and "." and ".." segments are applied. Any other
// scheme (quillmark:, app:, mailto:) keeps an opaque host as written (only
// percent-encoding what must be) or an opaque path. Everywhere leading and
// trailing controls and spaces are dropped and tabs and line breaks inside are
// removed. File URLs are read without the drive-letter rules of other systems.
//
// `href()` writes the canonical form; reading it again gives the same URL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quillmark::url {

struct Url {
  std::string scheme;                // lower-case, without ":"
  std::string username;              // percent-encoded, empty when absent
  std::string password;              // percent-encoded, empty when absent
  std::optional<std::string> host;   // serialised: "example.com", "127.0.0.1", "[::1]"; none without authority
  std::optional<std::uint16_t> port; // none when absent or the scheme's default
  std::string path;                  // serialised: "/a/b", "" for none; the text itself when opaque
  bool opaque_path = false;          // "mailto:someone", "javascript:x"
  std::optional<std::string> query;     // without "?", percent-encoded
  std::optional<std::string> fragment;  // without "#", percent-encoded

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The canonical text of the URL.
  std::string href() const;
  // scheme "://" host [":" port] when the URL has a non-empty host, else "".
  std::string origin() const;
  // The path and, when there is one, "?" and the query; never the fragment.
  std::string path_and_query() const;

  bool operator==(const Url&) const = default;
};

// Reads `text` on its own, or as a reference relative to `base` when one is
// given ("/x", "../y", "?q", "//host/p"). The error is a short description of
// the fault, "relative URL without a base" for a text without a scheme.
Result<Url> parse(std::string_view text, const Url* base = nullptr);
inline Result<Url> parse(std::string_view text, const Url& base) { return parse(text, &base); }

// The default port of a special scheme (80 for http, 443 for https, ...).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// %XX escapes turned into their bytes; a malformed escape stays as written.
std::string percent_decode(std::string_view text);

// The name/value pairs of an application/x-www-form-urlencoded text, in order:
// "+" is a space, %XX a byte (a malformed escape stays as written).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace quillmark::url
