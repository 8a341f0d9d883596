#pragma once
// The program's own files inside a project, reached without following a link.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/result.hpp"

namespace quillmark::fs {

// The program's own files inside a project (.quillmark/..., AGENTS.md) sit in
// a folder whose content came from elsewhere (a clone, an archive, a
// teammate's commit), so any entry on their way may be a symbolic link. These
// operations walk from `root` (the project folder, itself opened as given) one
// name at a time and never follow a link below it: a link anywhere on the way
// reads as a missing file and is never written, appended or removed through.
// `relative` is split at "/"; an empty, "." or ".." part is refused.
struct Beneath {
  std::filesystem::path root;
  std::string relative;
  std::filesystem::path full() const { return root / relative; }
};

// The refusal of a write that would go through a link: "<relative> was not
// saved: <the link's part> is a link, and the program never writes through a link."
inline constexpr std::string_view kLinkRefusal = ", and the program never writes through a link.";

// Whole-file read; none when the file is missing or a link stands on its way
// (the file itself included). A folder, device or pipe is an error ("not a
// regular file"), so that no reader waits on it.
Result<std::optional<std::string>> read_file(const Beneath& file);
// write_atomic below the root: missing folders on the way made when
// `options.create_folder` (the root itself never), the temporary file made and
// renamed inside the folder reached, so nothing lands through a link. A link on
// the way or in the file's place is refused (kLinkRefusal) and left as it is.
Status write_atomic(const Beneath& file, std::string_view bytes, const WriteOptions& options = {});
// append_once below the root, its folders made when missing; a link on the way
// or in the file's place (or anything but a regular file) is refused and
// nothing is written.
Status append_once(const Beneath& file, std::string_view bytes);
// Removes the file; nothing to do when it is missing. A link on the way or in
// its place is refused and left as it is.
Status remove_file(const Beneath& file);
// keep_aside below the root: the copy written beside the file as write_atomic
// writes. Fails when the file cannot be read.
Result<std::filesystem::path> keep_aside(const Beneath& file);
// The lock of the file's path.
std::mutex& lock_for(const Beneath& file);

// One entry of a folder listed with list_folder.
struct FolderEntry {
  std::string name;
  bool folder = false;   // a real folder (never a link to one)
  bool regular = false;  // a regular file
};
// The entries of root/relative ("" for the root itself) that are no links, in
// the order the system gives them; empty when the folder is missing, cannot be
// read or a link stands on its way.
std::vector<FolderEntry> list_folder(const std::filesystem::path& root, std::string_view relative);

}  // namespace quillmark::fs
