#pragma once
// Shared state of the store preview.
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "base/url.hpp"
#include "protocol/guarded.hpp"

namespace quillmark::preview {

// The address of the theme development server last accepted by preview_open
// ("http://127.0.0.1:9292/"), as read. None until the first; never emptied
// again, so closing the preview keeps it. The lock is held only to copy or
// replace it.
struct PreviewServer {
  static constexpr const char* kStateName = "preview::PreviewServer";

  std::optional<url::Url> url() {
    return address.with([](const std::optional<url::Url>& a) { return a; });
  }
  void set(url::Url accepted) {
    address.with([&](std::optional<url::Url>& a) { a = std::move(accepted); });
  }

  Guarded<std::optional<url::Url>> address;
};

// Whether the inspector is picking an element (false at start), and the
// section names it was last given, as the JSON object text sent to the page.
// A page forgets both when it loads, and the interface may ask before the
// view exists: every finished load gets them again.
struct PickArmed {
  static constexpr const char* kStateName = "preview::PickArmed";
  std::atomic<bool> armed{false};
  Guarded<std::string> labels{std::string("{}")};
};

}  // namespace quillmark::preview
