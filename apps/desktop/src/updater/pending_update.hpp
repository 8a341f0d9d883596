#pragma once
// The update found by the last completed update check, none at start.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/guarded.hpp"

namespace quillmark::updater {

// The updater's descriptor of an available build.
struct Update {
  std::string version;          // of the update
  std::string current_version;  // of the running application
  std::optional<std::string> notes;
  std::optional<std::string> date;  // publication date as the service gave it
  std::string download_url;
  std::string signature;  // minisign signature text
  // The request settings the update was found with, reused for the download.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{30'000};
};

struct PendingUpdate {
  static constexpr const char* kStateName = "updater::PendingUpdate";
  Guarded<std::optional<Update>> update;
};

}  // namespace quillmark::updater
