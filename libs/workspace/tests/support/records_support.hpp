/*
 * TempFolder makes a folder under the system temp directory, named from the process id and the
 * first ten characters of a random id, and removes it with everything in it when it goes out of
 * scope. slurp and spit read and write a whole file as raw bytes, and names_starting lists a
 * folder's file names that start with a prefix, sorted.
 */
#pragma once
// Helpers for the record tests: a fresh folder per test, whole-file reads and writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "base/ids.hpp"

namespace quillmark::rectest {

class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("qm-records-" + std::to_string(::getpid()) + "-" + ids::random_id().substr(0, 10));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is not allowed, since two owners would each remove the same folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  // Missing parent folders are made first, and an existing file is truncated.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Names in a folder that start with `prefix`.
inline std::vector<std::string> names_starting(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error_code, a missing folder gives an empty list instead of throwing; rfind at
  // position 0 tests whether the name starts with the prefix.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillmark::rectest
