#pragma once
// The preview's inspector, application half: what the interface asks of the
// page script (pick mode with the section names, the outline of the section
// being talked about) and the checks of what the page reports back. The page
// is untrusted: every value it sends is checked again here before it goes on.
//
// The page half, kInspectorScript (inspector.js, compiled in), runs in the
// preview's top frame, in our isolated script world, after the shell's bridge;
// it calls inspector_select and inspector_cancel through that bridge. Its API
// there is window.__quillmark {inspect(on, names), mark(id)}.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "preview/state.hpp"

namespace quillmark::inspector {

// The page script, NUL-terminated, and its length in bytes.
extern const char kInspectorScript[];
extern const std::size_t kInspectorScriptSize;

inline constexpr const char* kSelectEvent = "inspector:select";
inline constexpr const char* kCancelEvent = "inspector:cancel";
inline constexpr const char* kForbidden = "forbidden";
inline constexpr const char* kNotPicking = "not picking";
inline constexpr const char* kInvalidSelection = "invalid selection";
inline constexpr const char* kInvalidSection = "invalid section";

// Most labels sent to the page, and the longest value in bytes.
inline constexpr std::size_t kMaxLabels = 500;
inline constexpr std::size_t kMaxLabelBytes = 100;

// The element the page picked inside a section.
struct PickedElement {
  std::string kind;      // "Heading", "Button", ...
  std::string tag;       // "h2"
  std::string selector;  // "div.banner > h2.title"
  std::string text;      // cleaned
};

// The payload of inspector:select.
struct PickSelection {
  std::string section_id;
  std::string path;  // the store path the pick was made on, without query
  std::optional<PickedElement> element;  // none: the whole section
};

// The element argument as the page sent it, checked: kind 1 to 30 bytes and
// tag 1 to 20 of ASCII letters, digits and spaces; selector 1 to 300 of ASCII
// letters, digits and " #()-.:>_"; text any text, cleaned. Any key missing or
// not a text, or outside its rule: "invalid selection".
Result<PickedElement> read_element(const json::Json& element);

// Drops control characters (below U+0020, U+007F to U+009F) without leaving a
// space, turns '"' into "'", keeps the first 160 characters left, then joins
// the pieces between white space with single spaces.
std::string clean_text(std::string_view text);

// The labels for the page: the entries of `labels` (an object; anything else
// gives none) whose key is a section id and whose value is a text of at most
// 100 bytes, the first 500 of them, as a JSON object text ("{}" for none).
std::string labels_object(const json::Json* labels);

// The scripts of preview_inspect and preview_mark. `section_id` must be a
// section id (checked by the caller); none clears the outline.
std::string inspect_script(bool on, const std::string& labels_object);
std::string mark_script(const std::optional<std::string>& section_id);
// The inspect script that gives a freshly loaded page the last request kept
// in `pick`; none when that is a fresh page's own state (off, no names).
std::optional<std::string> reapply_script(preview::PickArmed& pick);

// The store path of the page at `url` without query or fragment, "/" when it
// is none or cannot be read.
std::string pick_path(const std::optional<std::string>& url);

// The standard-output line of an accepted pick (without its line feed):
//   [inspector] selected section=<id> path=<path> element=Some("<selector>")
// with quotation marks and backslashes escaped, or element=None.
std::string selection_line(const PickSelection& pick);

// The event payload: {sectionId, path, element: {kind, tag, selector, text} or null}.
json::OrderedJson to_json(const PickSelection& pick);

}  // namespace quillmark::inspector
