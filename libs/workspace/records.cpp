#include "workspace/records.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

namespace quillmark::records {

Status write_replacing(const std::filesystem::path& path, std::string_view bytes, bool keep_old) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(ec.message());
  if (keep_old) {
    auto copy = fs::keep_aside(path);
    if (!copy) {
      std::fputs(fmt::format("[workspace] {} cannot be read and no copy of it could be kept: {}\n",
                             path.string(), copy.error())
                     .c_str(),
                 stderr);
      return err(fmt::format("couldn't keep a copy of the unreadable {}: {}",
                             path.filename().string(), copy.error()));
    }
    std::fputs(fmt::format("[workspace] {} could not be read; kept a copy as {}\n", path.string(),
                           copy->string())
                   .c_str(),
               stderr);
  }
  fs::WriteOptions options;
  options.create_folder = false;
  return fs::write_atomic(path, bytes, options);
}

}  // namespace quillmark::records
