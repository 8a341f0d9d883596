/*
 * Reads theme files as UTF-8 text or as leniently parsed JSON, and turns parsed JSON, folder
 * listings and file names into flat lists and counts. The two-argument readers go through
 * fs::Beneath, while the one-path readers check for a regular file first. Both kinds end in
 * utf8_text, so a read error, an absent file and invalid UTF-8 all give an empty optional. member
 * and string_member are the lookups the other functions build on.
 */
#include "theme/theme_files.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "base/files_beneath.hpp"
#include "base/text.hpp"
#include "theme/lenient_json.hpp"

namespace quillmark::theme {
namespace {

// Theme files are mostly ASCII: step over ASCII eight bytes at a time and leave
// only the rest to the full check.
bool valid_utf8(std::string_view s) {
  // i moves on only over whole 8-byte words with no byte at or above 0x80; the first word with a
  // high bit set stops the loop at that word's start.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  // The while loop skips single ASCII bytes, so only the tail from the first non-ASCII byte
  // reaches text::is_valid_utf8; an empty or all-ASCII string returns true without calling it.
  return i == s.size() || text::is_valid_utf8(s.substr(i));
}

}  // namespace

namespace {

std::optional<std::string> utf8_text(Result<std::optional<std::string>> r) {
  // A failed read, a file reported absent and text that is not UTF-8 all become nullopt; only good
  // text is moved out.
  if (!r.ok() || !r.value() || !valid_utf8(*r.value())) return std::nullopt;
  return std::move(*r.value());
}

}  // namespace

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  // An error from is_regular_file counts as not a regular file, so the read is never tried.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return utf8_text(fs::read_file(path));
}

std::optional<json::Json> read_lenient(const std::filesystem::path& path) {
  auto t = read_text(path);
  if (!t) return std::nullopt;
  return parse_lenient(*t);
}

std::optional<std::string> read_text(const std::filesystem::path& root, std::string_view relative) {
  return utf8_text(fs::read_file(fs::Beneath{root, std::string(relative)}));
}

std::optional<json::Json> read_lenient(const std::filesystem::path& root, std::string_view relative) {
  auto t = read_text(root, relative);
  if (!t) return std::nullopt;
  return parse_lenient(*t);
}

json::Json schema_translations(const std::filesystem::path& root) {
  return read_lenient(root, "locales/en.default.schema.json").value_or(json::Json());
}

// Example: {"a":{"b":"x","c":["y"]}} with an empty prefix appends only ("a.b","x"); numbers,
// booleans and nulls add nothing.
void flatten_strings(const json::Json& value, const std::string& prefix, std::vector<KeyText>& out) {
  if (value.is_string()) {
    out.emplace_back(prefix, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    for (const auto& [k, v] : value.items())
      flatten_strings(v, prefix.empty() ? k : prefix + "." + k, out);
  }
}

std::uint64_t count_files(const std::filesystem::path& folder) {
  std::uint64_t n = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // An error from the top-level iterator ends the walk with what was counted so far. The per-entry
  // kind error is ignored, so an entry whose kind cannot be read counts as one file.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) {
      std::error_code inner;
      std::filesystem::directory_iterator sub(it->path(), inner);
      for (; !inner && sub != end; sub.increment(inner)) ++n;
    } else {
      ++n;
    }
  }
  return n;
}

std::string entry_name(const std::filesystem::path& entry) {
  return text::sanitize_utf8(entry.filename().native());
}

std::vector<std::string> list_file_stems(const std::filesystem::path& root, std::string_view folder,
                                         std::string_view suffix) {
  std::vector<std::string> out;
  for (const fs::FolderEntry& entry : fs::list_folder(root, folder)) {
    std::string name = text::sanitize_utf8(entry.name);
    // The suffix test runs on the sanitized name, and a name equal to the suffix gives an empty
    // stem.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(name.substr(0, name.size() - suffix.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

void collect_block_types(const json::Json& blocks, BlockTypeCounts& counts) {
  if (!blocks.is_object()) return;
  for (const auto& [id, block] : blocks.items()) {
    if (!block.is_object()) continue;
    // A block without a string type is not counted, but its nested blocks are still walked.
    if (const std::string* type = string_member(block, "type")) ++counts[*type];
    if (const json::Json* nested = member(block, "blocks")) collect_block_types(*nested, counts);
  }
}

const json::Json* member(const json::Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const json::Json& v, std::string_view key) {
  const json::Json* m = member(v, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace quillmark::theme
