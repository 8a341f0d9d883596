#pragma once
// What the update commands may be given instead of their defaults: the
// program folder to replace, how to restart, and the limits of the download.
// Nothing registers it in the shipped program; tests (and a shell that knows
// better) register one as shared state before the first command.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "updater/install.hpp"

namespace quillmark::updater {

struct UpdaterSettings {
  static constexpr const char* kStateName = "updater::UpdaterSettings";

  // None: the running program (/proc/self/exe).
  std::optional<ProgramLocation> program;
  // Starts the installed program with this process's arguments (argv[0] is
  // the new program's path). Empty: replace this process (execve). It returns
  // only on failure; an injected one that returns success ends the command
  // with a null answer.
  std::function<Status(const std::filesystem::path& program, const std::vector<std::string>& argv)> restart;
  // The time limit of the check, and of the download from its request to its last byte.
  std::chrono::milliseconds timeout{30'000};
  // The download is written, hashed and reported in parts of this many bytes.
  std::size_t part_size = 64 * 1024;
  // A larger package is refused.
  std::uint64_t max_package = 512ull * 1024 * 1024;
};

}  // namespace quillmark::updater
