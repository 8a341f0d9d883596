#pragma once
// Downloading an update package into a file, with progress reports.
//
// The package is written to disk in parts as it arrives and hashed on the way
// (BLAKE2b-512, what its minisign signature covers); nothing is reserved from
// the server's declared length, and a package larger than the cap is refused
// (a declared length above it before any byte arrives).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "updater/minisign.hpp"
#include "updater/pending_update.hpp"

namespace quillmark::updater {

// Turns the parts of a download into the progress messages of an install:
//   {"type":"started","total":N|null}                  at the first part
//   {"type":"progress","downloaded":D,"total":N|null}  when at least kProgressStep
//       bytes arrived since the last one, and when D reaches a known total
//   {"type":"installing"}                              once the package is complete
class ProgressReporter {
 public:
  static constexpr std::uint64_t kProgressStep = 262'144;
  using Post = std::function<void(const json::OrderedJson&)>;

  explicit ProgressReporter(Post post) : post_(std::move(post)) {}
  // One part of `length` bytes arrived; `total` is the package size when known.
  void part(std::size_t length, std::optional<std::uint64_t> total);
  // The whole package arrived.
  void complete();

 private:
  Post post_;
  bool started_ = false;
  std::uint64_t downloaded_ = 0;
  std::uint64_t reported_ = 0;
};

struct DownloadSettings {
  std::chrono::milliseconds timeout{30'000};  // from the request's start to the last byte
  std::size_t part_size = 64 * 1024;          // bytes per part written and reported
  std::uint64_t max_size = 512ull * 1024 * 1024;
};

struct Downloaded {
  std::uint64_t size = 0;
  minisign::Hash hash{};  // BLAKE2b-512 of the package
};

// Downloads `update`'s package into `file` (created; must not exist), calling
// `on_part(length, total)` for each part. A reply outside 200..299 fails with
// "Download request failed with status: {status}".
Result<Downloaded> download(const http::Client& client, const Update& update, const std::filesystem::path& file,
                            const DownloadSettings& settings,
                            const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_part);

}  // namespace quillmark::updater
