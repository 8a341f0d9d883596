#pragma once
// Installs the application's own Node.js and store CLI into the runtime
// folder: downloads the pinned Node.js archive for this processor, checks its
// SHA-256, unpacks it, installs the pinned CLI with that Node's npm from the
// compiled-in lock, and marks the runtime ready. Progress goes out as
// InstallEvent messages.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "shopify/download.hpp"

namespace quillmark::runtime {

// package.json of the CLI folder (227 bytes with CLI_VERSION 4.8.2).
extern const std::string_view PACKAGE_JSON;
// The npm lock of that one dependency (libs/shopify/cli-lock/package-lock.json).
extern const std::string_view PACKAGE_LOCK;

// What the install (and the runtime status and tool check) may be given
// instead of their defaults. Nothing registers it in the shipped program;
// tests register one as shared state before the first command.
struct RuntimeSettings {
  static constexpr const char* kStateName = "runtime::RuntimeSettings";

  std::optional<std::filesystem::path> root;   // none: runtime::ROOT
  std::optional<std::string> machine;          // none: this computer's processor (uname)
  std::string node_origin;                     // https origin of the Node.js site; empty: the build's
  std::optional<std::string> node_sha256;      // none: the build's digest for the platform
  std::optional<std::string> ca_file;          // none: the system's store
  std::string package_json{PACKAGE_JSON};
  std::string package_lock{PACKAGE_LOCK};
  std::chrono::milliseconds download_limit{600'000};
  std::uint64_t max_download = shopify::kMaxDownload;
  std::chrono::milliseconds npm_limit{600'000};
  std::chrono::milliseconds tool_check_limit{20'000};  // env_check's version runs
};

// "linux-x64" or "linux-arm64" for a processor name as uname gives it; none
// for any other: this build has no verified download for it.
std::optional<std::string> node_platform(std::string_view machine);
// This computer's processor name (uname -m).
std::string this_machine();
// Whether this build can install the runtime on the processor of `settings`.
bool supported(const RuntimeSettings& settings);

// /dist/v22.23.3/node-v22.23.3-<platform>.tar.gz on the origin.
std::string node_archive_url(std::string_view origin, std::string_view platform);
// The build's SHA-256 of the platform's archive (empty for an unknown one).
std::string node_archive_sha256(std::string_view platform);

inline constexpr std::string_view kUnsupported =
    "this build of Quillmark has no verified download of the Shopify tools for this computer";

// Runs the install. `post` delivers one InstallEvent ({"step":"download",
// "done","total"}, {"step":"install"}, {"step":"done"}) and returns false when
// it could not (the message is dropped; the install goes on). One install runs
// at a time in the process: a second waits for the first, then finds its work
// done. Blocks the calling worker.
Status install(const RuntimeSettings& settings, const std::function<bool(const nlohmann::ordered_json&)>& post);

// Unpacks a gzip-compressed tar archive into `folder` (created with its
// parents), dropping each entry's first path component. Only folders and
// regular files are made (mode & 0755); links and other kinds are skipped; a
// "..", "." or root component fails with "unsafe path in archive: {}".
Status unpack_tar_gz(std::string_view bytes, const std::filesystem::path& folder);
// Replaces bin/npm and bin/npx in a Node folder by links to npm's own scripts.
Status relink_npm(const std::filesystem::path& folder);

std::string to_hex(std::string_view bytes);
// to_hex of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace quillmark::runtime
