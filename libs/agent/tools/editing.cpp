#include "agent/tools/editing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "agent/tools/reading.hpp"
#include "agent/tools/theme_path.hpp"
#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/edit_guard.hpp"
#include "theme/lenient_json.hpp"
#include "theme/value_check.hpp"

namespace quillmark::tools {

namespace {

namespace fs = std::filesystem;

// The path below the project as the guard and the checks see it: the resolved
// file relative to the canonical project folder.
std::string project_relative(const fs::path& project, const fs::path& resolved) {
  std::error_code ec;
  fs::path root = fs::canonical(project, ec);
  return relative_path(ec ? project : root, resolved);
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// The guard's view of what a file holds now.
guard::OldText old_text(const CurrentFile& file) {
  return file.unreadable ? guard::OldText::unreadable() : guard::OldText(file.text);
}

// Where `piece` is next found in `text` from `from` on, or npos. glibc's
// memmem takes time in step with the two sizes; std::string::find compares
// `piece` again at every place its first byte is found, which a text of one
// repeated letter makes the product of the sizes.
std::size_t find_from(std::string_view text, std::string_view piece, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, piece.data(), piece.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// The size of a text of `size` bytes once `count` pieces of `old_size` bytes
// are each replaced by `new_size` bytes, in 64 bits (saturated, never
// wrapped).
std::uint64_t replaced_size(std::uint64_t size, std::uint64_t count, std::uint64_t old_size, std::uint64_t new_size) {
  std::uint64_t added = 0, total = 0;
  if (__builtin_mul_overflow(count, new_size, &added) || __builtin_add_overflow(size - count * old_size, added, &total))
    return UINT64_MAX;
  return total;
}

}  // namespace

std::optional<std::string> too_large(std::size_t bytes) {
  if (bytes <= kMaxWriteBytes) return std::nullopt;
  return fmt::format("too large ({} bytes, max {})", bytes, kMaxWriteBytes);
}

CurrentFile current_file(const fs::path& resolved) {
  auto bytes = read_regular_file(resolved, UINT64_MAX);
  if (!bytes.ok()) {
    // A read that failed where lstat finds nothing (or a folder) is a new
    // file; the write says what is wrong with its path, if anything.
    struct stat st {};
    return CurrentFile{std::nullopt, ::lstat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)};
  }
  if (text::is_valid_utf8(bytes.value())) return CurrentFile{std::move(bytes).value(), false};
  return CurrentFile{text::sanitize_utf8(bytes.value()), false};
}

Status write_theme_text(const fs::path& resolved, std::string_view text) {
  quillmark::fs::WriteOptions options;
  options.create_folder = false;
  struct stat st {};
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode)) options.mode = st.st_mode & 07777;
  return quillmark::fs::write_atomic(resolved, text, options);
}

Result<ToolOutput> write_theme_file(const fs::path& project, std::string_view path, const fs::path& resolved,
                                    std::string_view content, std::string_view message, const json::Json* parsed) {
  if (auto refusal = too_large(content.size())) return err(std::move(*refusal));
  const std::string relative = project_relative(project, resolved);
  std::optional<json::Json> read_value;
  if (!parsed && relative.ends_with(".json") && (read_value = theme::parse_lenient(content))) parsed = &*read_value;
  const bool is_json = relative.ends_with(".json");
  const CurrentFile current = current_file(resolved);
  guard::KnownJson known;
  if (is_json) known.new_value = parsed;
  if (auto refusal = guard::check_edit(relative, old_text(current), content, known)) return err(std::move(*refusal));

  std::error_code ec;
  fs::create_directories(resolved.parent_path(), ec);
  if (ec) return err(ec.message());
  if (auto written = write_theme_text(resolved, content); !written.ok()) return err(written.error());

  std::vector<std::string> problems = validate::check_file(relative, content, parsed);
  if (parsed)
    for (auto& message_text : values::check_parsed_json_values(project, relative, *parsed))
      problems.push_back(message_text + std::string(kRejectedFileNote));
  if (problems.empty()) return ToolOutput{cut_output(std::string(message)), {}, true};
  std::string text = fmt::format("{}\nProblems to fix:", message);
  for (const auto& problem : problems) text += "\n- " + problem;
  return ToolOutput{std::move(text), {relative}, false};
}

namespace write_file {

Result<ToolOutput> run(const fs::path& project, const json::Json& args) {
  auto path = required_str(args, "path");
  if (!path.ok()) return err(std::move(path).error());
  auto content = required_str(args, "content");
  if (!content.ok()) return err(std::move(content).error());
  auto resolved = theme_path(project, path.value(), true);
  if (!resolved.ok()) return err(std::move(resolved).error());
  struct stat st {};
  const char* verb = ::lstat(resolved.value().c_str(), &st) == 0 ? "Replaced" : "Created";
  return write_theme_file(project, path.value(), resolved.value(), content.value(),
                          fmt::format("{} {}.", verb, path.value()));
}

}  // namespace write_file

namespace edit_file {

Result<ToolOutput> run(const fs::path& project, const json::Json& args) { return run(project, args, CancelToken()); }

Result<ToolOutput> run(const fs::path& project, const json::Json& args, const CancelToken& cancel) {
  auto path = required_str(args, "path");
  if (!path.ok()) return err(std::move(path).error());
  auto old_text = required_str(args, "old");
  if (!old_text.ok()) return err(std::move(old_text).error());
  auto new_text = required_str(args, "new");
  if (!new_text.ok()) return err(std::move(new_text).error());
  const std::string& p = path.value();
  const std::string& old_part = old_text.value();
  if (old_part.empty()) return err("“old” is empty; use write_file to create files");
  auto resolved = theme_path(project, p, true);
  if (!resolved.ok()) return err(std::move(resolved).error());

  struct stat st {};
  if (::stat(resolved.value().c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxWriteBytes)
    return err(p + " is too large to edit here (over 1 MB).");
  auto bytes = read_regular_file(resolved.value(), kMaxWriteBytes);
  if (!bytes.ok() || !text::is_valid_utf8(bytes.value())) return err(p + " doesn't exist or isn't text; read it first");
  if (bytes.value().size() > kMaxWriteBytes) return err(p + " is too large to edit here (over 1 MB).");
  const std::string& text = bytes.value();

  std::size_t count = 0;
  for (std::size_t at = find_from(text, old_part, 0); at != std::string::npos;
       at = find_from(text, old_part, at + old_part.size()))
    ++count;
  const bool replace_all = args.is_object() && args.contains("replace_all") && args["replace_all"] == true;
  if (count == 0) return err("The text to replace wasn't found in " + p + ". Read the file again and copy it exactly.");
  if (!replace_all && count > 1)
    return err(fmt::format("The text appears {} times in {}. Include more surrounding lines, or set replace_all.", count, p));
  // The result's size follows from the count: past the writers' cap the call
  // is refused before any of it is made.
  if (auto refusal = too_large(replaced_size(text.size(), count, old_part.size(), new_text.value().size())))
    return err(std::move(*refusal));

  std::string edited;
  edited.reserve(text.size() - count * old_part.size() + count * new_text.value().size());
  std::size_t from = 0;
  for (std::size_t at = find_from(text, old_part, 0); at != std::string::npos; at = find_from(text, old_part, from)) {
    edited.append(text, from, at - from);
    edited += new_text.value();
    from = at + old_part.size();
  }
  edited.append(text, from);
  if (cancel.cancelled()) return err(std::string(kStopped));
  return write_theme_file(project, p, resolved.value(), edited,
                          fmt::format("Edited {} ({} replacement{}).", p, count, plural(count)));
}

}  // namespace edit_file

namespace delete_file {

Result<ToolOutput> run(const fs::path& project, const json::Json& args) {
  auto path = required_str(args, "path");
  if (!path.ok()) return err(std::move(path).error());
  const std::string& p = path.value();
  auto resolved = theme_path(project, p, false);
  if (!resolved.ok()) return err(std::move(resolved).error());
  struct stat st {};
  if (::lstat(resolved.value().c_str(), &st) != 0) return err(p + " doesn't exist");
  // Only a regular file, never a folder (a whole theme folder would go) nor a
  // FIFO, socket or device.
  if (!S_ISREG(st.st_mode)) return err(p + " isn't a file; only files can be deleted.");
  const std::string relative = project_relative(project, resolved.value());
  if (auto refusal = guard::check_edit(relative, old_text(current_file(resolved.value())), std::nullopt))
    return err(std::move(*refusal));
  if (::unlink(resolved.value().c_str()) != 0) return err(std::generic_category().message(errno));
  return ToolOutput{cut_output("Deleted " + p + "."), {}, true};
}

}  // namespace delete_file

}  // namespace quillmark::tools
