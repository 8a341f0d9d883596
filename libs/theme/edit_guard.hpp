#pragma once
// The edit guard: the one place that decides which changes to a theme the
// agent must never make (the checkout layout, blocks and embeds of installed
// apps, the two Liquid objects through which Shopify injects its head and page
// content, tracking code), and which new code reaches hosts outside the
// allow-list so the change waits for the merchant's approval. Pure functions.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quillmark::guard {

// Tracking markers, in the order they are tested. A change that leaves fewer
// occurrences of one of them than before is refused.
inline constexpr std::array<std::string_view, 12> TRACKING_MARKERS = {
    "googletagmanager.com", "google-analytics.com", "gtag(",   "fbq(",
    "connect.facebook.net", "analytics.tiktok.com", "ttq.",    "klaviyo",
    "static.hotjar.com",    "clarity.ms",           "pintrk(", "snaptr(",
};

// Hosts new code may reach without approval: each domain and its subdomains.
inline constexpr std::array<std::string_view, 9> ALLOWED_DOMAINS = {
    "shopify.com",       "myshopify.com",    "shopifycdn.com",
    "shopifycdn.net",    "fonts.googleapis.com", "fonts.gstatic.com",
    "youtube.com",       "youtube-nocookie.com", "vimeo.com",
};

// Location ("/sections/main/blocks/b1", "/list/0") → the whole app block or
// app embed object found there.
using AppBlocks = std::map<std::string, json::Json>;

// A theme path as the guard compares it: trimmed, backslashes turned into
// slashes, leading "./" removed, ASCII letters lower-cased, and then "." and
// empty parts dropped and ".." parts resolved, so that no spelling of a path
// names a protected file without matching it.
std::string normalize_path(std::string_view path);

// The refusal of a change of the file `path` from `old_text` to `new_text`
// (absent old text: a new file; absent new text: a deletion), or nothing when
// the change may be made.
std::optional<std::string> check_edit(std::string_view path, std::optional<std::string_view> old_text,
                                      std::optional<std::string_view> new_text);

// What a caller that has already read the JSON of an edit knows, so the guard
// does not read the same text again.
struct KnownJson {
  // The app blocks of the old text; nullptr: read from the old text.
  const AppBlocks* old_app_blocks = nullptr;
  // The value of the new text (nullptr inside: it does not parse); none: read it.
  std::optional<const json::Json*> new_value;
};

// check_edit with what the caller already read.
std::optional<std::string> check_edit(std::string_view path, std::optional<std::string_view> old_text,
                                      std::optional<std::string_view> new_text, const KnownJson& known);

// The hosts off the allow-list that `text` would load from or send data to,
// lower case, in order of first appearance, each once.
std::vector<std::string> check_network_code(std::string_view text);

// Every app block and app embed of a JSON value, by location.
AppBlocks app_blocks(const json::Json& value);

}  // namespace quillmark::guard
