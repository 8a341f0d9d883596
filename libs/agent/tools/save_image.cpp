/*
 * Copies an image attachment into the theme's assets folder. run finds the attachment by name,
 * checks that the path has the shape assets/<name>.<ext> and that the extension matches the
 * image's type, and resolves the path with theme_path. It refuses any entry already there, then
 * writes the bytes through write_new. write_new creates the file exclusively, so an entry that
 * appears between the check and the write is still never overwritten. It reports that case through
 * `existed`, so run gives the same "already exists" text for both.
 */
#include "agent/tools/save_image.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "agent/tools/theme_path.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace quillmark::tools::save_image {

namespace {

// Turns an errno value into text through the generic category; every system failure that run
// reports uses it.
std::string system_error_text(int error) { return std::generic_category().message(error); }

// Writes `bytes` to a new file at `file`; an existing entry (a link
// included) is never opened. A failed write removes the file it made.
Status write_new(const std::filesystem::path& file, std::string_view bytes, bool& existed) {
  // Reset first, so the caller sees true only when the open failed with EEXIST, never after a
  // later write or close failure.
  existed = false;
  // O_CREAT with O_EXCL makes creation atomic: any existing entry, a dangling link included, fails
  // with EEXIST instead of being opened.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    existed = errno == EEXIST;
    return err(system_error_text(errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal before it wrote anything is retried.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would loop forever, so it is treated as an I/O error (EIO), and the
    // partial file is removed.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(file.c_str());
      return err(system_error_text(error));
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a deferred write error; the file is then removed, so no partial image is left
  // behind.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    return err(system_error_text(error));
  }
  return {};
}

}  // namespace

ToolOutput run(const std::filesystem::path& project, const json::Json& args,
               const std::vector<attachments::Attachment>& attachments) {
  auto image = required_str(args, "image");
  if (!image) return ToolOutput::failed(image.error());
  const auto attachment = std::find_if(attachments.begin(), attachments.end(), [&](const attachments::Attachment& a) {
    return a.kind == attachments::AttachmentKind::Image && a.name == *image;
  });
  if (attachment == attachments.end()) return ToolOutput::failed(fmt::format("No attached image is named “{}”.", *image));

  std::string path;
  if (args.is_object())
    if (auto it = args.find("path"); it != args.end() && it->is_string()) path = text::trim(it->get<std::string>());
  while (path.starts_with("./")) path.erase(0, 2);
  const auto dot = path.rfind('.');
  // The extension is whatever follows the last dot, lower-cased: "assets/Logo.PNG" gives "png". A
  // path with no dot gives an empty extension, which fails the list check.
  const std::string extension = dot == std::string::npos ? "" : text::ascii_lower(path.substr(dot + 1));
  static constexpr std::string_view kImageExtensions[] = {"png", "jpg", "jpeg", "gif", "webp"};
  // Exactly one slash, placed after "assets", keeps the file directly in the folder:
  // "assets/icons/a.png" has two slashes and is refused.
  if (!path.starts_with("assets/") || std::count(path.begin(), path.end(), '/') != 1 ||
      std::find(std::begin(kImageExtensions), std::end(kImageExtensions), extension) == std::end(kImageExtensions))
    return ToolOutput::failed("Save images as assets/<name>.png, .jpg, .gif or .webp.");

  // The attachment's own extension comes from extension_for when that knows the MIME type.
  // Otherwise it is the part after '/', so "image/webp" gives "webp". A type with no '/' is used
  // whole.
  const std::string own = std::string(attachments::extension_for(attachment->mime).value_or(
      attachment->mime.substr(attachment->mime.find('/') == std::string::npos ? 0 : attachment->mime.find('/') + 1)));
  // "jpeg" is accepted for an image whose own extension is "jpg", but not the other way round.
  if (extension != own && !(extension == "jpeg" && own == "jpg"))
    return ToolOutput::failed(fmt::format("This image is a .{} file; save it with that extension.", own));

  auto file = theme_path(project, path, false);
  if (!file) return ToolOutput::failed(file.error());
  std::error_code ec;
  const auto exists_text = fmt::format("{} already exists; choose a new name.", path);
  // symlink_status does not follow a link, so a link at the target counts as existing. On an error
  // the type is none, which is let through; write_new's exclusive open then decides.
  const auto type = std::filesystem::symlink_status(*file, ec).type();
  if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none)
    return ToolOutput::failed(exists_text);

  const std::string bytes = attachment->bytes();
  // An image whose data could not be decoded is not saved as an empty file.
  if (bytes.empty()) return ToolOutput::failed(fmt::format("The attached image “{}” couldn't be read.", *image));
  // Only the assets folder itself is created, one level deep, which is enough because the path has
  // a single slash. A folder that already exists is fine.
  if (::mkdir(file->parent_path().c_str(), 0777) != 0 && errno != EEXIST)
    return ToolOutput::failed(system_error_text(errno));
  bool existed = false;
  if (auto written = write_new(*file, bytes, existed); !written)
    return ToolOutput::failed(existed ? exists_text : written.error());
  // The size is shown in whole KB, rounded down. The asset_url hint uses the name without
  // "assets/". Doubled braces make fmt print a literal "{{" and "}}".
  return {cut_output(fmt::format("Saved {} ({} KB). Use it with {{{{ '{}' | asset_url }}}}.", path, bytes.size() / 1024,
                                 path.substr(std::string_view("assets/").size()))),
          {path},
          true};
}

}  // namespace quillmark::tools::save_image
