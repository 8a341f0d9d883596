#pragma once
// Shared state of the store preview.
#include <atomic>
#include <optional>
#include <string>

#include "protocol/guarded.hpp"

namespace quillmark::preview {

// What is known of the running preview.
struct PreviewState {
  std::string url;  // the local theme development server, e.g. "http://127.0.0.1:9292"
};

// None while no preview runs.
struct PreviewServer {
  static constexpr const char* kStateName = "preview::PreviewServer";
  Guarded<std::optional<PreviewState>> state;
};

// Whether the inspector is picking an element; false at start.
struct PickArmed {
  static constexpr const char* kStateName = "preview::PickArmed";
  std::atomic<bool> armed{false};
};

}  // namespace quillmark::preview
