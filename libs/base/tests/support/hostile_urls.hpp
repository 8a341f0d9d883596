#pragma once
// Crafted web addresses and how the URL reader reads them: the one table that
// the reader's own tests and every caller's tests go through, so a check that
// reads an address differently from the reader shows up as a failing row.
// Included from other test folders as
// "../../../libs/base/tests/support/hostile_urls.hpp".

namespace quillmark::fixtures {

struct HostileUrl {
  const char* text;
  const char* base;    // read relative to this address; nullptr: on its own
  const char* href;    // the canonical text; nullptr when the reader refuses it
  const char* origin;  // scheme://host[:port] of the result; nullptr when none
  const char* error;   // the reader's message when it refuses
};

inline constexpr HostileUrl kHostileUrls[] = {
    // A backslash is a slash for http and https: a path that starts "/\" is
    // an address on another host, and "\" ends the host before an "@".
    {"/\\evil", "http://127.0.0.1:9292/", "http://evil/", "http://evil", nullptr},
    {"/\\evil", nullptr, nullptr, nullptr, "relative URL without a base"},
    {"\\\\evil/x", "http://127.0.0.1:9292/", "http://evil/x", "http://evil", nullptr},
    {"//evil/x", "http://127.0.0.1:9292/a", "http://evil/x", "http://evil", nullptr},
    {"/\t/evil", "http://127.0.0.1:9292/", "http://evil/", "http://evil", nullptr},
    {"http://127.0.0.1:9292\\@evil", nullptr, "http://127.0.0.1:9292/@evil", "http://127.0.0.1:9292", nullptr},
    {"http://evil.example\\@127.0.0.1:9292/", nullptr, "http://evil.example/@127.0.0.1:9292/",
     "http://evil.example", nullptr},
    {"http:\\\\evil/", nullptr, "http://evil/", "http://evil", nullptr},
    {"http:///127.0.0.1:9292/x", nullptr, "http://127.0.0.1:9292/x", "http://127.0.0.1:9292", nullptr},
    {"https:admin.shopify.com/x", nullptr, "https://admin.shopify.com/x", "https://admin.shopify.com", nullptr},
    // User information: the host is what follows the last "@".
    {"http://127.0.0.1:9292@evil.example/", nullptr, "http://127.0.0.1:9292@evil.example/",
     "http://evil.example", nullptr},
    {"https://admin.shopify.com@evil.example/", nullptr, "https://admin.shopify.com@evil.example/",
     "https://evil.example", nullptr},
    {"https://user:pw@admin.shopify.com/", nullptr, "https://user:pw@admin.shopify.com/",
     "https://admin.shopify.com", nullptr},
    {"http://a@b@127.0.0.1/", nullptr, "http://a%40b@127.0.0.1/", "http://127.0.0.1", nullptr},
    {"http://user@/", nullptr, nullptr, nullptr, "missing host after the user information"},
    // Tabs and line breaks anywhere are dropped, controls and spaces around.
    {"h\tt\ntp://127.0.0.1:92\r\n92/a\tb", nullptr, "http://127.0.0.1:9292/ab", "http://127.0.0.1:9292", nullptr},
    {" \x01http://127.0.0.1:9292/ \x1f", nullptr, "http://127.0.0.1:9292/", "http://127.0.0.1:9292", nullptr},
    // Ports: the default one dropped, leading zeros read, others refused.
    {"http://127.0.0.1:80/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", nullptr},
    {"http://127.0.0.1:0080/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", nullptr},
    {"https://admin.shopify.com:443/x", nullptr, "https://admin.shopify.com/x", "https://admin.shopify.com",
     nullptr},
    {"https://admin.shopify.com:80/", nullptr, "https://admin.shopify.com:80/", "https://admin.shopify.com:80",
     nullptr},
    {"http://127.0.0.1:/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", nullptr},
    {"http://127.0.0.1:99999/", nullptr, nullptr, nullptr, "invalid port number"},
    {"http://127.0.0.1:92x/", nullptr, nullptr, nullptr, "invalid port number"},
    // IPv6 hosts.
    {"http://[::1]:9292/", nullptr, "http://[::1]:9292/", "http://[::1]:9292", nullptr},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/", "http://[::1]", nullptr},
    {"http://[::FFFF:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/", "http://[::ffff:7f00:1]", nullptr},
    {"http://[::1/", nullptr, nullptr, nullptr, "invalid IPv6 address"},
    {"http://[1::2::3]/", nullptr, nullptr, nullptr, "invalid IPv6 address"},
    {"http://[::1]x/", nullptr, nullptr, nullptr, "invalid IPv6 address"},
    // IPv4 in every form the browser accepts is the same address.
    {"http://0x7f.1:9292/", nullptr, "http://127.0.0.1:9292/", "http://127.0.0.1:9292", nullptr},
    {"http://2130706433/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", nullptr},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", nullptr},
    {"http://127.0.0.1.:9292/", nullptr, "http://127.0.0.1:9292/", "http://127.0.0.1:9292", nullptr},
    {"http://256.0.0.1/", nullptr, nullptr, nullptr, "invalid IPv4 address"},
    {"http://1.2.3.4.5/", nullptr, nullptr, nullptr, "invalid IPv4 address"},
    // Percent-encoded and international hosts are decoded, then checked.
    {"http://%31%32%37.0.0.1:9292/", nullptr, "http://127.0.0.1:9292/", "http://127.0.0.1:9292", nullptr},
    {"https://admin%2eshopify.com/", nullptr, "https://admin.shopify.com/", "https://admin.shopify.com", nullptr},
    {"http://127.0.0.1%2f.evil/", nullptr, nullptr, nullptr, "invalid domain character"},
    {"http://127.0.0.1%00/", nullptr, nullptr, nullptr, "invalid domain character"},
    {"http://exa mple.com/", nullptr, nullptr, nullptr, "invalid domain character"},
    {"http://\xEF\xBD\x85xample.COM/", nullptr, "http://example.com/", "http://example.com", nullptr},
    {"http://b\xC3\xBC" "cher.example/", nullptr, "http://xn--bcher-kva.example/", "http://xn--bcher-kva.example",
     nullptr},
    {"http://xn--a/", nullptr, nullptr, nullptr, "invalid international domain name"},
    {"http://", nullptr, nullptr, nullptr, "empty host"},
    {"http://\xFF/", nullptr, nullptr, nullptr, "URL is not valid UTF-8 text"},
    // Paths: dot segments (also encoded) applied, unsafe characters encoded.
    {"/products/../../x?q#f", "http://127.0.0.1:9292/a/b", "http://127.0.0.1:9292/x?q#f",
     "http://127.0.0.1:9292", nullptr},
    {"/%2e%2E/x", "http://127.0.0.1:9292/a/", "http://127.0.0.1:9292/x", "http://127.0.0.1:9292", nullptr},
    {"http://127.0.0.1:9292/a b\"<>`{}^\xE2\x80\xAE?a b'\"<>#a b`", nullptr,
     "http://127.0.0.1:9292/a%20b%22%3C%3E%60%7B%7D%5E%E2%80%AE?a%20b%27%22%3C%3E#a%20b%60",
     "http://127.0.0.1:9292", nullptr},
    // Other schemes: an opaque host kept as written, or an opaque path.
    {"QuillMark://AUTH/callback?code=x#y", nullptr, "quillmark://AUTH/callback?code=x#y", "quillmark://AUTH",
     nullptr},
    {"quillmark://au th/callback", nullptr, nullptr, nullptr, "invalid host character"},
    {"quillmark://auth\\@evil/", nullptr, "quillmark://auth%5C@evil/", "quillmark://evil", nullptr},
    {"app://localhost/index.html", nullptr, "app://localhost/index.html", "app://localhost", nullptr},
    {"javascript:alert(1)//127.0.0.1:9292", nullptr, "javascript:alert(1)//127.0.0.1:9292", nullptr, nullptr},
    {"web+x:/.//not-a-host/", nullptr, "web+x:/.//not-a-host/", nullptr, nullptr},
    {"1http://127.0.0.1:9292/", nullptr, nullptr, nullptr, "relative URL without a base"},
    {"", nullptr, nullptr, nullptr, "relative URL without a base"},
};

}  // namespace quillmark::fixtures
