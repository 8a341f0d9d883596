#pragma once
// The agent's glance at the sections of the page in the preview: their
// fingerprints (to tell which changed) and the picture of one section or page
// offset. Every failure gives none, without a word: the caller goes on
// without the fingerprint or the picture. Called from tasks of the
// asynchronous runtime, never on the main thread.
#include <optional>
#include <string>

#include "base/json.hpp"
#include "preview/view.hpp"
#include "protocol/preview_port.hpp"

namespace quillmark::glance {

// A self-invoking function giving the page's section fingerprint as JSON text:
// {path, scrollY, viewHeight, sections: [{id, hash, top, height}]}, one entry
// per element of the class "shopify-section" in document order. The hash runs
// h * 31 + c (wrapped to a signed 32-bit integer) over the UTF-16 code units
// of five texts joined by NUL: the rendered text, the text of its style
// elements, its image sources joined by "|", the class names of the section
// and of its direct children, and four computed values of its first child
// element (background colour, colour, top and bottom padding).
extern const char* const kFingerprintScript;

// Width in pixels of a section shot.
inline constexpr double kShotWidth = 800;

// The parsed fingerprint (its shape untested); none when the preview is not
// open (at once, without waiting), or the script or its text failed. With
// `wait` the page is first given timing.fingerprint_settle.
std::optional<json::Json> fingerprint(const preview::Backend& backend, bool wait);

// The script that scrolls `target` to the top of the view: a section by its
// element id (the body when the page has none), or a page offset; none for an
// offset that is not a finite number.
std::optional<std::string> scroll_script(const preview::ShotTarget& target);

// Scrolls to `target`, waits timing.scroll_settle, takes a JPEG 800 pixels
// wide and scrolls back to where the page was. None on any failure; a failed
// scroll is not scrolled back.
std::optional<std::string> section_shot(const preview::Backend& backend, const preview::ShotTarget& target);

}  // namespace quillmark::glance
