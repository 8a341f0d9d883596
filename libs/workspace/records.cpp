/*
 * Writes record files, first moving an unreadable old file aside when the caller asks. Both
 * write_replacing overloads go through keep_and_write. The plain-path overload makes the missing
 * folders itself. The fs::Beneath overload leaves folder creation to the write.
 */
#include "workspace/records.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

namespace quillmark::records {

namespace {

// Turns either kind of location into a path, used only to name the file in messages.
std::filesystem::path shown(const std::filesystem::path& path) { return path; }
std::filesystem::path shown(const fs::Beneath& file) { return file.full(); }

// Keeps an unreadable old file aside (when asked), then writes.
template <class Where>
Status keep_and_write(const Where& path, std::string_view bytes, bool keep_old, bool create_folder) {
  if (keep_old) {
    auto copy = fs::keep_aside(path);
    // When no copy can be made the function returns before writing, so the unreadable file
    // survives. The log line names the full path; the returned error names only the file.
    if (!copy) {
      std::fputs(fmt::format("[workspace] {} cannot be read and no copy of it could be kept: {}\n",
                             shown(path).string(), copy.error())
                     .c_str(),
                 stderr);
      return err(fmt::format("couldn't keep a copy of the unreadable {}: {}",
                             shown(path).filename().string(), copy.error()));
    }
    std::fputs(fmt::format("[workspace] {} could not be read; kept a copy as {}\n", shown(path).string(),
                           copy->string())
                   .c_str(),
               stderr);
  }
  fs::WriteOptions options;
  options.create_folder = create_folder;
  return fs::write_atomic(path, bytes, options);
}

}  // namespace

Status write_replacing(const std::filesystem::path& path, std::string_view bytes, bool keep_old) {
  std::error_code ec;
  // The parent folders are made beforehand here, because this overload asks the write not to
  // create them.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(ec.message());
  return keep_and_write(path, bytes, keep_old, false);
}

Status write_replacing(const fs::Beneath& file, std::string_view bytes, bool keep_old) {
  // The folders on the way are made by the write, without following a link.
  return keep_and_write(file, bytes, keep_old, true);
}

}  // namespace quillmark::records
