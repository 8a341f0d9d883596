// The inspector's scripts and the checks of what the page reports; the
// commands that use them are commands/preview/inspector.cpp.
#include "preview/inspector.hpp"

#include "base/text.hpp"
#include "base/url.hpp"
#include "preview/preview.hpp"
#include "preview/urls.hpp"

namespace quillmark::inspector {

namespace {

// Counts characters as read by text::next_char, before white space is collapsed.
constexpr std::size_t kMaxTextChars = 160;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True only for a non-empty text of at most `most` bytes made of ASCII letters, digits, spaces and
// the bytes in `extra`; any non-ASCII byte fails. Example: fits("h2", 20, "") is true, fits("h2",
// 1, "") is false.
bool fits(std::string_view text, std::size_t most, std::string_view extra) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != ' ' && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Null when the key is missing or not a string, so callers treat both cases alike. The pointer
// points into `object`.
const std::string* text_member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A text between quotation marks, its quotation marks and backslashes escaped.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The kind, tag and selector are refused when they break their rule, but the text is only cleaned,
// never refused.
Result<PickedElement> read_element(const json::Json& element) {
  if (!element.is_object()) return err(kInvalidSelection);
  const std::string* kind = text_member(element, "kind");
  const std::string* tag = text_member(element, "tag");
  const std::string* selector = text_member(element, "selector");
  const std::string* text = text_member(element, "text");
  if (!kind || !tag || !selector || !text) return err(kInvalidSelection);
  if (!fits(*selector, 300, "#()-.:>_") || !fits(*kind, 30, "") || !fits(*tag, 20, "")) {
    return err(kInvalidSelection);
  }
  return PickedElement{*kind, *tag, *selector, clean_text(*text)};
}

std::string clean_text(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  // A skipped control character does not increase count, so dropped characters do not use up the
  // 160.
  for (std::size_t i = 0; i < text.size() && count < kMaxTextChars;) {
    std::size_t start = i;
    std::int32_t c = text::next_char(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;  // invalid bytes too
    if (c == '"') kept += '\'';
    else kept.append(text.substr(start, i - start));
    ++count;
  }
  return text::collapse_white_space(kept);
}

std::string labels_object(const json::Json* labels) {
  json::OrderedJson out = json::OrderedJson::object();
  if (labels && labels->is_object()) {
    for (const auto& [key, value] : labels->items()) {
      // The size is checked before each entry, so the first 500 accepted entries in iteration
      // order win. An over-long value is skipped, not shortened.
      if (out.size() >= kMaxLabels) break;
      if (!preview::is_section_id(key) || !value.is_string()) continue;
      const auto& name = value.get_ref<const std::string&>();
      if (name.size() <= kMaxLabelBytes) out[key] = name;
    }
  }
  return json::compact(out);
}

std::string inspect_script(bool on, const std::string& labels) {
  // labels is inserted as it stands, so it must be a JSON object text such as labels_object gives.
  // The `window.__quillmark &&` guard leaves the script without effect on a page where the API is
  // missing.
  return "window.__quillmark && window.__quillmark.inspect(" + std::string(on ? "true" : "false") + ", " + labels +
         ")";
}

std::optional<std::string> reapply_script(preview::PickArmed& pick) {
  bool on = pick.armed.load();
  // Copies the labels under their lock, so the lock is not held while the script is built.
  std::string labels = pick.labels.with([](const std::string& kept) { return kept; });
  if (!on && labels == "{}") return std::nullopt;  // what a fresh page has
  return inspect_script(on, labels);
}

std::string mark_script(const std::optional<std::string>& section_id) {
  // No escaping is done here; the caller's section-id check keeps quotation marks and backslashes
  // out.
  std::string argument = section_id ? "\"" + *section_id + "\"" : "null";
  return "window.__quillmark && window.__quillmark.mark(" + argument + ")";
}

// Only the parsed path is kept; the query and fragment are dropped. Any unreadable or non-store
// URL gives "/".
std::string pick_path(const std::optional<std::string>& url) {
  if (!url) return "/";
  auto parsed = url::parse(*url);
  if (!parsed || !preview::is_store_path(parsed->path)) return "/";
  return parsed->path;
}

std::string selection_line(const PickSelection& pick) {
  // Example: the selector a"b gives element=Some("a\"b").
  std::string element = pick.element ? "Some(" + in_quotes(pick.element->selector) + ")" : "None";
  return "[inspector] selected section=" + pick.section_id + " path=" + pick.path + " element=" + element;
}

// OrderedJson keeps insertion order: sectionId, path, element. The element key is always present
// and is null for a whole section.
json::OrderedJson to_json(const PickSelection& pick) {
  json::OrderedJson out;
  out["sectionId"] = pick.section_id;
  out["path"] = pick.path;
  if (pick.element) {
    json::OrderedJson e;
    e["kind"] = pick.element->kind;
    e["tag"] = pick.element->tag;
    e["selector"] = pick.element->selector;
    e["text"] = pick.element->text;
    out["element"] = std::move(e);
  } else {
    out["element"] = nullptr;
  }
  return out;
}

}  // namespace quillmark::inspector
