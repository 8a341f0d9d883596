#pragma once
// What the workspace's record files (projects.json, notes.json, chat files)
// share: a file that exists but cannot be read or parsed reads as empty yet is
// never silently overwritten, and every write is atomic.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/files_beneath.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/result.hpp"

namespace quillmark::records {

template <class T>
struct Loaded {
  T value{};
  bool unreadable = false;  // the file exists but could not be read or parsed
};

// Reads a whole record file and parses it with `parse` (text -> Result<T>).
// Missing: an empty value. Unreadable or invalid: an empty value, marked.
// `Where` is a path, or an fs::Beneath for a file inside a project (a link on
// its way reads as missing).
template <class T, class Where, class Parse>
Loaded<T> read_record(const Where& path, Parse&& parse) {
  Loaded<T> out;
  auto text = fs::read_file(path);
  if (!text) {
    out.unreadable = true;
    return out;
  }
  if (!*text) return out;
  auto parsed = parse(std::string_view(**text));
  if (!parsed) {
    out.unreadable = true;
    return out;
  }
  out.value = std::move(*parsed);
  return out;
}

// Parses the text of a file holding one JSON array of records, each read by
// `item` (json -> Result<T>): UTF-8, strict JSON, every element valid.
template <class T, class Item>
Result<std::vector<T>> parse_list(std::string_view text, Item&& item) {
  if (!text::is_valid_utf8(text)) return err("not UTF-8 text");
  auto parsed = json::parse_strict(text);
  if (!parsed) return err(parsed.error());
  if (!parsed->is_array()) return err("not a JSON array");
  std::vector<T> out;
  out.reserve(parsed->size());
  for (const auto& v : *parsed) {
    auto one = item(v);
    if (!one) return err(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// Creates the file's folder, keeps an unreadable old file aside first when
// `keep_old` is set (refusing to write when no copy can be made), then writes
// `bytes` atomically. The error is the system's message.
Status write_replacing(const std::filesystem::path& path, std::string_view bytes, bool keep_old);
// The same below a project folder: no link followed, none written through.
Status write_replacing(const fs::Beneath& file, std::string_view bytes, bool keep_old);

// Read-modify-write of one record file under its lock: reads it as read_record
// does, lets `change` (T& -> bool) alter the value, and writes `print(value)`
// with write_replacing when `change` returns true or the file was unreadable.
template <class T, class Where, class Parse, class Print, class Change>
Status update_record(const Where& path, Parse&& parse, Print&& print, Change&& change) {
  std::lock_guard<std::mutex> guard(fs::lock_for(path));
  auto current = read_record<T>(path, parse);
  bool changed = change(current.value);
  if (!changed && !current.unreadable) return {};
  return write_replacing(path, print(current.value), current.unreadable);
}

}  // namespace quillmark::records
