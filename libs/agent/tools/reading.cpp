/*
 * Implements the read-only tools over the theme folders. list_files and search both go through
 * walk_theme_files, which lists each folder with POSIX directory calls and lstat so links are
 * never followed. read_file and search take bytes through read_regular_file, which refuses a link
 * or anything that is not a regular file. read_file shows numbered lines in windows and adds an
 * outline of a long file's Liquid parts. search lowers its query once, scans each file with
 * matching_lines and stops the walk once it knows there are more matches than it shows.
 */
#include "agent/tools/reading.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "agent/tools/agents_md.hpp"
#include "agent/tools/theme_path.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/lookups.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::tools {

namespace {

namespace fs = std::filesystem;

// Turns an errno value into the system's message text, which goes into the result the model reads.
std::string system_error_text(int error) { return std::generic_category().message(error); }

// The non-negative integer at `key`, or none: text, fractions and negative
// numbers count as absent.
std::optional<std::uint64_t> whole_number(const json::Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  // Both integer kinds are checked because non-negative numbers are usually held as unsigned. A
  // float such as 3.0 is neither kind and so counts as absent.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// A "folder" that is not a string gives none, so theme_folders then covers every folder instead of
// refusing.
std::optional<std::string_view> folder_argument(const json::Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("folder");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::uint64_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // A last line without a line feed still counts. "a\nb" has one feed and two lines, and "a\nb\n"
  // has two feeds and two lines.
  return text.back() == '\n' ? feeds : feeds + 1;
}

// These are the tags whose start lines outline lists, followed by the caps on its two lists.
constexpr std::array<std::string_view, 6> kOutlineTags = {"schema", "stylesheet", "style", "javascript", "doc", "comment"};
constexpr std::size_t kOutlineTagEntries = 8;
constexpr std::size_t kOutlineBlockEntries = 24;

constexpr std::string_view kMoreMatches =
    "… (more matches: narrow the search with a longer phrase or a folder, or use find_setting for settings)\n";

// `c` lowered when it is an ASCII capital letter.
inline char ascii_lower_byte(char c) {
  // c - 'A' as an unsigned char is below 26 only for 'A' through 'Z'. Every other byte wraps to a
  // larger value and is left alone, so bytes of UTF-8 sequences are never changed.
  return static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) ? 32 : 0));
}

}  // namespace

Result<std::vector<std::string_view>> theme_folders(const std::optional<std::string_view>& folder) {
  std::vector<std::string_view> all(theme::THEME_FOLDERS.begin(), theme::THEME_FOLDERS.end());
  if (!folder) return all;
  std::string trimmed = text::trim(*folder);
  // Slashes are stripped from both ends after trimming, so " /sections/ " becomes "sections". A
  // value made only of slashes falls back to all folders.
  std::size_t start = trimmed.find_first_not_of('/');
  if (start == std::string::npos) return all;
  trimmed = trimmed.substr(start, trimmed.find_last_not_of('/') - start + 1);
  // Only the first component is compared with the folder names. The refusal quotes the trimmed,
  // slash-stripped text.
  std::string_view first = std::string_view(trimmed).substr(0, trimmed.find('/'));
  for (auto name : theme::THEME_FOLDERS)
    if (name == first) return std::vector<std::string_view>{name};
  return err("“" + trimmed + "” isn't a theme folder");
}

std::string relative_path(const fs::path& project, const fs::path& file) {
  // lexically_relative works on the text alone without touching the disk. It is empty when no
  // relative path exists, and then the whole path is shown.
  fs::path rel = file.lexically_relative(project);
  std::string out = text::sanitize_utf8((rel.empty() ? file : rel).native());
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Result<std::string> read_regular_file(const fs::path& path, std::uint64_t limit) {
  // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK stops a FIFO from blocking the
  // open. The fstat runs on the open descriptor, so the type checked is that of the file actually
  // opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return err(system_error_text(errno));
  struct stat st {};
  // Anything that is not a regular file gets EINVAL's text.
  int error = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (error != 0) {
    ::close(fd);
    return err(system_error_text(error));
  }
  std::string out;
  // One byte past the limit is room to see a file over it. UINT64_MAX is kept as it is so the +1
  // cannot wrap to 0.
  const std::uint64_t room = limit == UINT64_MAX ? limit : limit + 1;
  // At most the smaller of fstat's size and `room` is read. If the file ends sooner, the read
  // returns 0 and the string is trimmed to the bytes actually got.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), room)));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    // An interrupted read is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return err(system_error_text(error));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

void walk_theme_files(const fs::path& project, const std::vector<std::string_view>& folders,
                      const std::function<bool(const WalkedFile&)>& visit) {
  for (auto folder : folders) {
    fs::path top = project / folder;
    struct stat st {};
    // lstat is used rather than stat, so a theme folder that is missing or is a link is skipped.
    if (::lstat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // An explicit stack replaces recursion. The last subfolder pushed is opened next, which is why
    // sibling subfolders come out in reverse name order.
    std::vector<fs::path> stack{top};
    while (!stack.empty()) {
      fs::path dir = std::move(stack.back());
      stack.pop_back();
      DIR* handle = ::opendir(dir.c_str());
      if (!handle) continue;
      std::vector<std::string> names;
      while (dirent* entry = ::readdir(handle)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      ::closedir(handle);
      // Names are gathered and sorted before any is visited, so files come in byte order rather
      // than in readdir's order.
      std::sort(names.begin(), names.end());
      for (const auto& name : names) {
        fs::path path = dir / name;
        // An entry that vanished or cannot be stat'ed is passed over.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          stack.push_back(std::move(path));
          continue;
        }
        // Links are skipped. FIFOs, sockets and devices are still visited, marked not regular, so
        // each visitor decides what to do with them.
        if (S_ISLNK(st.st_mode)) continue;
        WalkedFile file{path, relative_path(project, path), static_cast<std::uint64_t>(st.st_size),
                        S_ISREG(st.st_mode)};
        // Returning here ends the whole walk, not just the current folder.
        if (!visit(file)) return;
      }
    }
  }
}

std::string outline(std::string_view text) {
  std::vector<std::string> tags, blocks;
  for (const auto& line : theme::numbered_lines(text, 1, SIZE_MAX)) {
    std::string rest = text::trim_start(line.text);
    // Only lines whose first non-blank text is "{%" can give an entry.
    if (!rest.starts_with("{%")) continue;
    std::size_t at = 2;
    while (at < rest.size() && rest[at] == '-') ++at;
    rest = text::trim_start(std::string_view(rest).substr(at));
    bool tagged = false;
    for (auto tag : kOutlineTags) {
      // A tag name must be followed by a space, "-" or "%". "schema %}" matches but "schemas" does
      // not, and a line ending right after the name is skipped.
      if (!rest.starts_with(tag) || rest.size() == tag.size()) continue;
      char next = rest[tag.size()];
      if (next != ' ' && next != '-' && next != '%') continue;
      // Past the cap a tag line is still marked tagged, so it is never also read as a `when`.
      if (tags.size() < kOutlineTagEntries) tags.push_back(fmt::format("{{% {} %}} at line {}", tag, line.number));
      tagged = true;
      break;
    }
    // Block entries come only from lines starting "when ". The first quote of either kind opens
    // the value and the next quote of either kind closes it, so "when 'image'" gives "block
    // image". An unclosed quote takes the rest of the line.
    if (tagged || !rest.starts_with("when ")) continue;
    std::string after = text::trim(std::string_view(rest).substr(5));
    std::size_t open = after.find_first_of("'\"");
    if (open == std::string::npos) continue;
    std::size_t close = after.find_first_of("'\"", open + 1);
    std::string value = after.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    if (!value.empty() && blocks.size() < kOutlineBlockEntries)
      blocks.push_back(fmt::format("block {} at line {}", value, line.number));
  }
  std::string out;
  // All tag entries come before all block entries, whatever lines they are on.
  for (const auto* list : {&tags, &blocks})
    for (const auto& entry : *list) {
      if (!out.empty()) out += ", ";
      out += entry;
    }
  return out;
}

std::vector<FoundLine> matching_lines(std::string_view text, std::string_view query, std::size_t max) {
  std::vector<FoundLine> found;
  // A line never holds a line feed, so such a query matches nothing.
  if (query.empty() || max == 0 || query.find('\n') != std::string_view::npos) return found;

  // The text with its ASCII capitals lowered; other bytes as they are.
  std::string low(text.size(), '\0');
  std::transform(text.begin(), text.end(), low.begin(), ascii_lower_byte);
  const char* base = low.data();
  const std::size_t size = low.size();

  std::size_t pos = 0;           // start of the first line not yet decided
  std::uint64_t number = 1;      // the number of the line starting at `pos`
  std::size_t hit = 0, wide = 0;  // next query hit and next non-ASCII byte at or after `pos`
  // `hit` and `wide` are searched again only once `pos` has moved past them, so a far-off hit is
  // not looked for anew on every line.
  bool hit_known = false, wide_known = false;
  std::string lowered;

  // Gives the end of the line holding `at`: the position of its line feed, or the end of the text.
  auto line_end = [&](std::size_t at) {
    const void* lf = std::memchr(base + at, '\n', size - at);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : size;
  };
  // Steps back no further than `pos`, which always starts a line, so lines already decided are
  // never scanned again.
  auto line_start = [&](std::size_t at) {
    while (at > pos && base[at - 1] != '\n') --at;
    return at;
  };
  // Moves `pos` to `start`, counting the lines passed.
  auto advance_to = [&](std::size_t start) {
    number += static_cast<std::uint64_t>(std::count(base + pos, base + start, '\n'));
    pos = start;
  };

  // Each pass jumps straight to the next line holding an ASCII hit in the lowered bytes or a
  // non-ASCII byte. Lines with neither cannot match and are skipped unread. A line with a
  // non-ASCII byte has to be checked even without a hit, because its full lowering can differ from
  // the byte-wise copy.
  while (pos < size && found.size() < max) {
    if (!hit_known || hit < pos) {
      const void* h = ::memmem(base + pos, size - pos, query.data(), query.size());
      hit = h ? static_cast<std::size_t>(static_cast<const char*>(h) - base) : size;
      hit_known = true;
    }
    if (!wide_known || wide < pos) {
      wide = std::find_if(base + pos, base + size, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) - base;
      wide_known = true;
    }
    std::size_t next = std::min(hit, wide);
    // With no hit and no non-ASCII byte left, no further line can match.
    if (next >= size) break;
    std::size_t start = line_start(next);
    std::size_t end = line_end(next);
    advance_to(start);
    // The line is cut from the caller's `text`, not from `low`, so every FoundLine views the
    // caller's buffer and must not outlive it.
    std::string_view line = text.substr(start, end - start);
    // A carriage return is dropped only before a line feed. On a last line with no feed after it,
    // the carriage return stays.
    if (end < size && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool match;
    // `wide` lies at or after `start` here, so `wide < end` means this very line holds a non-ASCII
    // byte.
    if (wide < end) {
      // A line with other characters is lowered whole, as the query was: a
      // final sigma, for one, depends on the letters around it.
      lowered = text::to_lower(line);
      match = lowered.find(query) != std::string::npos;
    } else {
      // Any later hit in a pure-ASCII line ends past it too when this one does.
      match = hit + query.size() <= start + line.size();
    }
    // `number` was already brought up to this line by advance_to(start).
    if (match) found.push_back({number, line});
    if (end >= size) break;
    // Moving past the line feed reports each line once, however many hits it holds.
    advance_to(end + 1);
  }
  return found;
}

namespace list_files {

Result<ToolOutput> run(const fs::path& project, const json::Json& args) {
  auto folders = theme_folders(folder_argument(args));
  if (!folders.ok()) return err(std::move(folders).error());
  std::string out;
  std::size_t lines = 0;
  walk_theme_files(project, folders.value(), [&](const WalkedFile& file) {
    out += fmt::format("{} ({} B)\n", file.display, file.size);
    // The visitor stops the walk once kMaxListedFiles entries are listed. Non-regular entries are
    // listed too, with the size their metadata gives.
    return ++lines < kMaxListedFiles;
  });
  // "No files." also covers theme folders that do not exist.
  if (lines == 0) return ToolOutput{"No files.", {}, true};
  return ToolOutput{cut_output(std::move(out)), {}, true};
}

}  // namespace list_files

namespace read_file {

Result<ToolOutput> run(const fs::path& project, const json::Json& args) {
  auto path_arg = required_str(args, "path");
  if (!path_arg.ok()) return err(std::move(path_arg).error());
  const std::string& path = path_arg.value();

  // After trimming and dropping leading "./", the name AGENTS.md is looked up through
  // read_agents_md first. Only when that gives no path is it resolved as a theme path.
  std::string plain = text::trim(path);
  while (plain.starts_with("./")) plain.erase(0, 2);
  std::optional<fs::path> file;
  if (plain == "AGENTS.md") file = read_agents_md(project);
  if (!file) {
    auto resolved = theme_path(project, path, false);
    if (!resolved.ok()) return err(std::move(resolved).error());
    file = std::move(resolved).value();
  }

  struct stat st {};
  // stat follows links, but read_regular_file then refuses a link as the last component with the
  // system's text.
  if (::stat(file->c_str(), &st) != 0) return err(path + " doesn't exist");
  if (!S_ISREG(st.st_mode)) return err(path + " is a folder; use list_files");
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxReadBytes) return err(fmt::format("{} is too large to read ({} bytes)", path, size));
  auto bytes = read_regular_file(*file, kMaxReadBytes);
  if (!bytes.ok()) return err(std::move(bytes).error());
  std::string_view text = bytes.value();
  // The size is checked again on the bytes actually read, which can be one over the limit.
  if (text.size() > kMaxReadBytes) return err(fmt::format("{} is too large to read ({} bytes)", path, text.size()));
  // Invalid UTF-8 is reported as binary with ok left true, since the file was read without
  // failure.
  if (!text::is_valid_utf8(text)) return ToolOutput{fmt::format("{} is a binary file ({} bytes)", path, text.size()), {}, true};

  const std::uint64_t total = line_count(text);
  const std::uint64_t from = std::max<std::uint64_t>(whole_number(args, "from").value_or(1), 1);
  std::uint64_t last;
  bool bounded;
  // An explicit "to" always bounds the window, even when it is smaller than "from".
  if (auto to = whole_number(args, "to")) {
    last = *to;
    bounded = true;
  } else {
    // Saturating: a huge "from" never wraps into a small window.
    last = from > UINT64_MAX - (kReadWindow - 1) ? UINT64_MAX : from + (kReadWindow - 1);
    bounded = total > kReadWindow;
  }

  std::string body;
  // A "from" past the end, or a "to" before "from", gives an empty body, but the header with the
  // line count still comes back.
  if (from <= total) {
    std::uint64_t stop = bounded ? std::min(last, total) : total;
    if (stop >= from)
      for (const auto& line : theme::numbered_lines(text, from, stop))
        fmt::format_to(std::back_inserter(body), "{:>5}\t{}\n", line.number, line.text);
  }

  std::string trailer;
  std::uint64_t shown_end = bounded && total >= last ? last : total;
  if (shown_end < total) {
    std::string parts = outline(text);
    trailer = fmt::format("\n… lines {}–{} not shown; use from/to or search.{}", shown_end + 1, total,
                          parts.empty() ? std::string() : " Parts: " + parts);
  }
  return ToolOutput{cut_output(fmt::format("{} ({} lines)\n{}{}", path, total, body, trailer)), {}, true};
}

}  // namespace read_file

namespace search {

Result<ToolOutput> run(const fs::path& project, const json::Json& args) {
  auto query_arg = required_str(args, "query");
  if (!query_arg.ok()) return err(std::move(query_arg).error());
  // The query is lowered once through the same to_lower that matching_lines uses on non-ASCII
  // lines, so both sides are lowered alike. It is not trimmed.
  const std::string query = text::to_lower(query_arg.value());
  if (text::is_blank(query)) return err("empty query");
  auto folders = theme_folders(folder_argument(args));
  if (!folders.ok()) return err(std::move(folders).error());

  std::string out;
  std::size_t lines = 0;
  bool more = false;
  walk_theme_files(project, folders.value(), [&](const WalkedFile& file) {
    // Only regular files: a FIFO would block the turn for ever.
    if (!file.regular || file.size > kMaxReadBytes) return true;
    auto bytes = read_regular_file(file.path, kMaxReadBytes);
    // A file that fails to read, grew past the limit or is not valid UTF-8 is skipped silently and
    // the walk goes on.
    if (!bytes.ok() || bytes.value().size() > kMaxReadBytes || !text::is_valid_utf8(bytes.value())) return true;
    std::string_view text = bytes.value();
    // One line more than the room left is asked for, to learn whether there are more. With 58
    // lines found it asks for 3 and shows 2, and the third sets `more` and stops the walk.
    for (const auto& line : matching_lines(text, query, kMaxSearchLines + 1 - lines)) {
      if (lines == kMaxSearchLines) {
        more = true;
        return false;
      }
      out += fmt::format("{}:{}: {}\n", file.display, line.number, text::take_chars(text::trim(line.text), kSearchLineChars));
      ++lines;
    }
    return true;
  });
  // Finding nothing is still an ok result.
  if (lines == 0) return ToolOutput{"No matches.", {}, true};
  if (more) out += kMoreMatches;
  return ToolOutput{cut_output(std::move(out)), {}, true};
}

}  // namespace search

}  // namespace quillmark::tools
