// Files of the working folder the program cannot read. libgit2's walks of the
// working folder (the status list, the index's add-all and update-all) open
// every tracked file whose stat data changed, whatever their pathspec, and
// stop at the first one they cannot open; a tracked file in a folder they may
// not search, or one replaced by a pipe, reads to them as deleted. Such files
// are found by opening them, kept out of the walks and named.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <system_error>

#include "workspace/git_internal.hpp"

namespace quillmark::git {

namespace {

// The system's words for an error, as the middle of a sentence:
// "permission denied".
std::string reason(int error) {
  std::string text = std::generic_category().message(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// True when the file's stat data is what the index entry recorded and the
// entry was recorded in an earlier second than the index was written: libgit2
// then takes the file for unchanged without opening it (it opens a file whose
// stat data differs in any of these, or that may have changed within the
// second the index was written; the device it does not compare, and records
// as 0).
bool unchanged_since_indexed(const git_index_entry& entry, const struct stat& st, std::int64_t index_written) {
  const std::uint32_t mode = (st.st_mode & S_IXUSR) != 0 ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  return (entry.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) == 0 && entry.mode == mode &&
         entry.file_size == static_cast<std::uint32_t>(st.st_size) &&
         entry.mtime.seconds == static_cast<std::int32_t>(st.st_mtim.tv_sec) &&
         entry.mtime.nanoseconds == static_cast<std::uint32_t>(st.st_mtim.tv_nsec) &&
         entry.ctime.seconds == static_cast<std::int32_t>(st.st_ctim.tv_sec) &&
         entry.ctime.nanoseconds == static_cast<std::uint32_t>(st.st_ctim.tv_nsec) &&
         entry.ino == static_cast<std::uint32_t>(st.st_ino) && entry.uid == st.st_uid && entry.gid == st.st_gid && entry.mtime.seconds < index_written;
}

// Why a folder on the way to `path` cannot be listed, which the walks of the
// working folder need: one that may be searched but not read hides nothing
// from an open, yet to them every file in it reads as deleted. Folders looked
// at are kept in `seen` (an error, or 0 for one that can be listed).
std::optional<std::string> unlistable_folder(const std::string& workdir, const std::string& path,
                                             std::map<std::string, int>& seen) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    auto [at, added] = seen.try_emplace(folder, 0);
    if (added) {
      const int fd = ::open((workdir + folder).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0)
        ::close(fd);
      else if (errno == EACCES || errno == EPERM)
        at->second = errno;
    }
    if (at->second != 0) return reason(at->second);
  }
  return std::nullopt;
}

}  // namespace

std::optional<UnsavedFile> unreadable_file(const char* workdir, const std::string& path,
                                           const git_index_entry* indexed, std::int64_t index_written) {
  const std::string full = std::string(workdir) + path;
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) {
    // A folder on the way that may not be searched hides a file that is
    // there; anything else (gone, a file where a folder was) libgit2 reads as
    // the deletion it is.
    if (errno == EACCES) return UnsavedFile{path, UnsavedFile::Why::Unreadable, reason(errno)};
    return std::nullopt;
  }
  using Why = UnsavedFile::Why;
  if (S_ISFIFO(st.st_mode)) return UnsavedFile{path, Why::NotAFile, "a named pipe"};
  if (S_ISSOCK(st.st_mode)) return UnsavedFile{path, Why::NotAFile, "a socket"};
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return UnsavedFile{path, Why::NotAFile, "a device"};
  // A link or a folder: libgit2 reads them its own way.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (indexed != nullptr && unchanged_since_indexed(*indexed, st, index_written)) return std::nullopt;
  // Opened, never read; neither a link nor a pipe that took the file's place
  // meanwhile is followed or waited on.
  const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // gone, or a link now, since the look above
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:  // nothing to do with the file: libgit2 meets it too and says so
      return std::nullopt;
    default:
      return UnsavedFile{path, Why::Unreadable, reason(errno)};
  }
}

Status UnreadableEntries::take_out(git_index* index, const char* workdir) {
  kept_.clear();
  files_.clear();
  // When the index file was written, to the second (none: every file is opened).
  std::int64_t written = 0;
  const char* index_path = api().git_index_path(index);
  if (struct stat st {}; index_path != nullptr && ::stat(index_path, &st) == 0) written = st.st_mtim.tv_sec;
  const std::size_t count = api().git_index_entrycount(index);
  std::map<std::string, int> folders;
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = api().git_index_get_byindex(index, i);
    // Conflict stages are left as git left them; a submodule is no file.
    if (entry == nullptr || GIT_INDEX_ENTRY_STAGE(entry) != 0 || entry->mode == GIT_FILEMODE_COMMIT) continue;
    auto file = unreadable_file(workdir, entry->path, entry, written);
    if (!file) {
      if (auto why = unlistable_folder(workdir, entry->path, folders))
        file = UnsavedFile{entry->path, UnsavedFile::Why::Unreadable, std::move(*why)};
      else
        continue;
    }
    kept_.push_back({*entry, entry->path});
    files_.push_back(std::move(*file));
  }
  for (const Kept& kept : kept_) {
    if (api().git_index_remove(index, kept.path.c_str(), 0) < 0) return git_err();
  }
  return {};
}

Status UnreadableEntries::put_back(git_index* index) const {
  for (const Kept& kept : kept_) {
    git_index_entry entry = kept.entry;
    entry.path = kept.path.c_str();
    if (api().git_index_add(index, &entry) < 0) return git_err();
  }
  return {};
}

bool UnreadableEntries::holds(std::string_view path) const {
  return std::any_of(files_.begin(), files_.end(), [&](const UnsavedFile& file) { return file.path == path; });
}

}  // namespace quillmark::git
