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
#include <type_traits>
#include <utility>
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

// One app block or app embed and what keeps it on the storefront besides
// itself.
struct AppBlock {
  json::Json value;               // the whole object
  bool listed = false;            // its id is in the "block_order" beside the "blocks" holding it
  bool section_disabled = false;  // the section it is in (or is) has "disabled" set
  bool section_ordered = false;   // that section's id is in the "order" beside its "sections"
  // Every block it is nested in is shown: in the "block_order" beside the
  // "blocks" holding it (or "static": true, rendered by the section's own
  // code and never listed) and not disabled.
  bool ancestors_shown = true;
};

// Location ("/sections/main/blocks/b1", "/list/0") → the app block or app
// embed found there.
using AppBlocks = std::map<std::string, AppBlock>;

// A theme path as the guard compares it: trimmed, backslashes turned into
// slashes, leading "./" removed, ASCII letters lower-cased, and then "." and
// empty parts dropped and ".." parts resolved, so that no spelling of a path
// names a protected file without matching it.
std::string normalize_path(std::string_view path);

// What a file held before a change: its text; none, for a new file; or
// OldText::unreadable(), for a file that exists but whose text cannot be
// read. Built from anything an optional text view is built from.
class OldText {
 public:
  template <class T>
    requires std::is_constructible_v<std::optional<std::string_view>, const T&>
  OldText(const T& text) : text_(text) {}  // NOLINT: every optional text converts
  static OldText unreadable() {
    OldText old(std::nullopt);
    old.unreadable_ = true;
    return old;
  }
  const std::optional<std::string_view>& text() const { return text_; }
  bool is_unreadable() const { return unreadable_; }

 private:
  std::optional<std::string_view> text_;
  bool unreadable_ = false;
};

// The refusal of a change of the file `path` from `old_text` to `new_text`
// (absent old text: a new file; absent new text: a deletion; both absent: the
// deletion of a file whose text cannot be read), or nothing when the change
// may be made. A change of a file whose text cannot be read, into anything,
// is always refused: nothing tells what it holds.
std::optional<std::string> check_edit(std::string_view path, OldText old_text,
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
std::optional<std::string> check_edit(std::string_view path, OldText old_text,
                                      std::optional<std::string_view> new_text, const KnownJson& known);

// The hosts off the allow-list that `text` would load from or send data to,
// lower case, in order of first appearance, each once.
std::vector<std::string> check_network_code(std::string_view text);

// Every app block and app embed of a JSON value, by location.
AppBlocks app_blocks(const json::Json& value);

}  // namespace quillmark::guard
