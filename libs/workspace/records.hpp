#pragma once
// What the workspace's record files (projects.json, notes.json, chat files)
// share: a file that exists but cannot be read or parsed reads as empty yet is
// never silently overwritten, and every write is atomic.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/atomic_file.hpp"
#include "base/result.hpp"

namespace quillmark::records {

template <class T>
struct Loaded {
  T value{};
  bool unreadable = false;  // the file exists but could not be read or parsed
};

// Reads a whole record file and parses it with `parse` (text -> Result<T>).
// Missing: an empty value. Unreadable or invalid: an empty value, marked.
template <class T, class Parse>
Loaded<T> read_record(const std::filesystem::path& path, Parse&& parse) {
  Loaded<T> out;
  auto text = fs::read_file(path);
  if (!text) {
    out.unreadable = true;
    return out;
  }
  if (!*text) return out;
  auto parsed = parse(std::string_view(**text));
  if (!parsed) {
    out.unreadable = true;
    return out;
  }
  out.value = std::move(*parsed);
  return out;
}

// Creates the file's folder, keeps an unreadable old file aside first when
// `keep_old` is set (refusing to write when no copy can be made), then writes
// `bytes` atomically. The error is the system's message.
Status write_replacing(const std::filesystem::path& path, std::string_view bytes, bool keep_old);

}  // namespace quillmark::records
