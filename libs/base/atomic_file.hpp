#pragma once
// Files the program owns: written atomically, one lock per file.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct stat;

namespace quillmark::fs {

struct WriteOptions {
  unsigned mode = 0644;       // set on the descriptor, whatever the umask
  bool fsync_folder = true;   // fsync the folder after the rename
  bool create_folder = true;  // create missing parent folders first
};

// Writes `bytes` to `path` so that a reader sees the old file or the new one,
// never a torn one, even if the process dies at any moment: a uniquely named
// temporary file in the same folder (opened O_NOFOLLOW|O_EXCL), mode set on the
// descriptor, written, fsync'ed, renamed over the target, then the folder fsync'ed.
// The temporary name fits the file system's name limit for any target name.
// A failed write removes its temporary file. The error is the system's message.
// A writer killed mid-way leaves its temporary file behind; a successful write
// removes those of the same target older than kStaleTempAge.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    const WriteOptions& options = {});

// Temporary files of a writer that died are this old before a later write of
// the same target removes them (a live writer's file is always younger).
inline constexpr std::chrono::seconds kStaleTempAge{60};

// Removes the temporary files write_atomic left beside `path` (regular files
// named as its temporary files are, never links) last modified at least
// `older_than` ago. Returns how many were removed; failures are skipped.
std::size_t remove_stale_temps(const std::filesystem::path& path,
                               std::chrono::seconds older_than = kStaleTempAge);

// True for a name write_atomic gives its temporary files, whatever the
// target: ".quillmark~<target name>.<12 base64url characters>.tmp", the target's
// name cut short when the whole would pass the file system's name limit. Names
// of another shape (a merchant's ".header.before-sale1.tmp", or what writers
// before this naming left) are never such names.
bool is_temp_file_name(std::string_view name);

// The same names as a glob pattern (the syntax of git's ignore files).
std::string temp_name_pattern();

// Removes the temporary files write_atomic left anywhere under `root` (regular
// files with such names, last modified before `before`), skipping folders named
// ".git" and never following links. Returns how many were removed; failures
// are skipped.
std::size_t remove_temps_under(const std::filesystem::path& root, std::chrono::system_clock::time_point before);

// A file's last modification (from its lstat/stat) as a wall-clock moment.
std::chrono::system_clock::time_point modified_at(const struct ::stat& st);

// Writes all of `bytes` to the descriptor `fd`, retrying interrupted writes;
// the error is the system's message.
Status write_all(int fd, std::string_view bytes);
// Appends `bytes` to the file at `path` (created with mode 0666 less the umask
// when missing) in one write of an O_APPEND descriptor, so that lines appended
// by several writers never interleave. The error is the system's message.
Status append_once(const std::filesystem::path& path, std::string_view bytes);
// fsync(2) of `fd`, retried when interrupted; the error is the system's message.
Status fsync_retry(int fd);

// Whole-file read; none when the file does not exist; the error is the system's message.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

// The process-wide lock of one file path (the same path always gives the same mutex).
std::mutex& lock_for(const std::filesystem::path& path);

// Keeps an unreadable file aside before a fresh one replaces it: copies it to
// "<name>.unreadable-<unix seconds>" beside it. Returns the copy's path.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path);

}  // namespace quillmark::fs
