/*
 * Implements the shared argument readers, the result cutter and the JSON file lister. The argument
 * readers return an error or an empty value instead of throwing when the JSON has the wrong shape.
 * cut_text trims long text without splitting a UTF-8 character. json_files gives every ".json"
 * path under a folder in sorted order.
 */
#include "agent/tools/output.hpp"

#include <algorithm>
#include <system_error>

#include "base/json.hpp"
#include "base/text.hpp"

namespace quillmark::tools {

std::string cut_text(std::string text, std::size_t limit, std::string_view note) {
  if (text.size() <= limit) return text;
  // `end` starts at byte `limit`, the first byte dropped, and steps back while that byte is a
  // continuation byte. With limit 24000 and a two-byte character at bytes 23999–24000, end becomes
  // 23999 and the whole character goes. The note is appended after the cut, so the result can run
  // past `limit` by its length.
  std::size_t end = limit;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += note;
  return text;
}

std::string cut_output(std::string text) { return cut_text(std::move(text), kOutputLimit, kOutputCutNote); }

Result<std::string> required_str(const json::Json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return err("missing “" + std::string(key) + "”");
}

std::string json_text_clipped(const json::Json& object, std::string_view key, std::size_t max_chars) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return text::take_chars(text::trim(it->get_ref<const std::string&>()), max_chars);
}

std::optional<std::string> json_id(const json::Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("id");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> json_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads and skip_permission_denied mean a missing folder gives an empty list
  // and an unreadable subfolder is passed over. A later failed increment ends the loop with what
  // was gathered; nothing throws.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // A failed type check reads as not a folder, so such an entry is still judged by its name.
    if (it->is_directory(type_ec)) continue;
    std::string path = it->path().string();
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillmark::tools
