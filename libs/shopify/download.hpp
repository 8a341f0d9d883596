#pragma once
// The one download routine of the runtime install and the reference theme: a
// GET whose whole body is kept in memory (so it can be verified before
// anything is written), under one time limit and a size cap enforced while
// receiving: nothing is reserved up front from an announced length, and a
// larger announced length is refused before any byte arrives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/cancel.hpp"
#include "base/http.hpp"
#include "base/result.hpp"

namespace quillmark::shopify {

inline constexpr std::uint64_t kMaxDownload = 256ull * 1024 * 1024;

struct DownloadRequest {
  std::string url;
  std::optional<std::string> ca_file;                  // none: the system's store
  std::chrono::milliseconds limit{600'000};            // connection, headers and body
  std::uint64_t max_bytes = kMaxDownload;
  // A bad status reads "Couldn't download (404 Not Found)" with the reason
  // phrase, or "Couldn't download (404)" without it.
  bool reason_phrase = true;
  const CancelToken* cancel = nullptr;
};

// The body, or one of "Couldn't download: {}" (the request failed),
// "Couldn't download ({})" (a status outside 200 to 299) and "The download was
// interrupted: {}" (the body failed or was too large). `progress` sees the
// bytes so far and the announced size (0 when none) after every piece. The
// user agent is shopify::USER_AGENT, or "Quillmark" while it is unset.
Result<std::string> download(const DownloadRequest& request,
                             const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {});

using http::reason_phrase;

}  // namespace quillmark::shopify
