#pragma once
// Installing a verified update package: the package (a gzip-compressed tar
// archive of the program folder's contents) is unpacked beside the program's
// folder, checked, and swapped in for the folder in one step; the old folder
// is removed; the new program is started in place of this process.
//
// Only a folder marked as an installed Quillmark program folder (it holds the
// marker file kFolderMarker beside the program) is ever replaced, so a copy of
// the program that lives in a shared folder such as /usr/bin, or a development
// build, is never touched.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillmark::updater {

inline constexpr std::string_view kFolderMarker = ".quillmark-program";

struct ProgramLocation {
  std::filesystem::path folder;  // the program's folder, swapped as a whole
  std::string program;           // the program's file name inside it
  std::filesystem::path program_path() const { return folder / program; }
};

// The folder and file name of the running program (/proc/self/exe).
Result<ProgramLocation> running_program();

// Checks that `location` is an installed program folder this process may
// replace (the marker, the program, a writable parent folder).
Status check_replaceable(const ProgramLocation& location);

// The install's working folders are named kWorkFolderPrefix followed by six
// letters or digits.
inline constexpr std::string_view kWorkFolderPrefix = ".quillmark-update-";

// An install's working folder, held locked while the install runs so that
// no other install takes it for a leftover; removed (without following any
// link inside it) when it goes out of scope or by remove().
class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&& other) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// A new, private working folder beside the program's folder (same file
// system, so the swap is a rename): "<parent>/.quillmark-update-XXXXXX".
Result<WorkFolder> make_work_folder(const ProgramLocation& location);

// Removes the working folders that installs interrupted by a crash or a
// power cut left beside the program's folder: folders (never links) named as
// make_work_folder names them, owned by this user and not held by a running
// install. Their contents are removed without following links. Returns how
// many were removed; one that can't be removed is reported on stderr and left.
std::size_t remove_stale_work_folders(const ProgramLocation& location);

// Unpacks the package into `into` (created) with the system's tar, then
// checks that it holds the marker and an executable program named like the
// running one.
Status unpack(const std::filesystem::path& package, const std::filesystem::path& into, const ProgramLocation& location);

// Puts `replacement` in the place of `location.folder`. Afterwards the old
// folder's contents are at `replacement`. One atomic exchange where the file
// system offers it; otherwise two renames, the first undone if the second fails.
Status swap_in(const std::filesystem::path& replacement, const ProgramLocation& location);
// The two-rename form of swap_in, for file systems without the exchange.
Status swap_by_renames(const std::filesystem::path& replacement, const ProgramLocation& location);

// Replaces this process with `program`, given `argv` (argv[0] included), in
// the current environment. Returns only on failure.
Status exec_program(const std::filesystem::path& program, const std::vector<std::string>& argv);

// This process's own argument list (/proc/self/cmdline).
std::vector<std::string> own_argv();

}  // namespace quillmark::updater
