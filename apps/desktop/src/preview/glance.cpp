/*
 * Gives the agent two views of the preview page: a fingerprint of every section, computed by a
 * page script and parsed here, and a picture of one section or page offset. section_shot reads the
 * scroll position, runs the script from scroll_script, waits the scroll settle time, takes the
 * snapshot, then scrolls back to the saved position. Waits use the backend's own clock when
 * timing.clock is set, else the system clock. Every failure gives none.
 */
#include "preview/glance.hpp"

#include <cmath>

#include "base/clock.hpp"
#include "preview/preview.hpp"

namespace quillmark::glance {

// Only one 32-bit number per section comes back; `| 0` keeps each step a signed 32-bit integer.
// top is measured from the document start (box.top plus scrollY), so it does not depend on the
// current scroll. Example: a section 100 px below the view top with scrollY 400 gives top 500.
const char* const kFingerprintScript = R"JS((() => {
  const hash = (text) => {
    let h = 0;
    for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
    return h;
  };
  const classes = (el) => Array.from(el.classList || []);
  const sections = [];
  for (const el of document.querySelectorAll('.shopify-section')) {
    const first = el.firstElementChild || el;
    const look = getComputedStyle(first);
    const texts = [
      typeof el.innerText === 'string' ? el.innerText : el.textContent || '',
      Array.from(el.querySelectorAll('style'), (s) => s.textContent).join(''),
      Array.from(el.querySelectorAll('img'), (img) => img.getAttribute('src') || '').join('|'),
      [el, ...el.children].flatMap(classes).join(' '),
      [look.backgroundColor, look.color, look.paddingTop, look.paddingBottom].join(','),
    ];
    const box = el.getBoundingClientRect();
    sections.push({ id: el.id, hash: hash(texts.join('\0')), top: box.top + window.scrollY, height: box.height });
  }
  return JSON.stringify({
    path: location.pathname,
    scrollY: window.scrollY,
    viewHeight: window.innerHeight,
    sections,
  });
})())JS";

namespace {

// Falls back to the system clock when the backend's timing carries none.
const Clock& clock_of(const preview::Backend& backend) {
  return backend.timing.clock ? *backend.timing.clock : system_clock();
}

}  // namespace

// The open check comes first, so a closed preview returns at once without the settle wait.
// parse_strict only checks that the text is JSON; the shape is not tested.
std::optional<json::Json> fingerprint(const preview::Backend& backend, bool wait) {
  if (!preview::is_open(backend)) return std::nullopt;
  if (wait) clock_of(backend).sleep_for(backend.timing.fingerprint_settle);
  auto text = preview::eval(backend, kFingerprintScript);
  if (!text) return std::nullopt;
  auto parsed = json::parse_strict(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> scroll_script(const preview::ShotTarget& target) {
  if (const auto* id = std::get_if<std::string>(&target)) {
    // The id goes through escape_string, so a quotation mark in it cannot end the string literal.
    // The trailing '' makes the script's value an empty string.
    return "(document.getElementById(" + json::escape_string(*id) +
           ") || document.body).scrollIntoView({ block: 'start' }); ''";
  }
  // A NaN or infinite offset is refused here rather than turned into 0 by scroll_to_script, so a
  // bad offset gives no shot instead of a shot of the top.
  double offset = std::get<double>(target);
  if (!std::isfinite(offset)) return std::nullopt;
  return preview::scroll_to_script(offset);
}

std::optional<std::string> section_shot(const preview::Backend& backend, const preview::ShotTarget& target) {
  // The position is saved before scrolling so it can be restored. An answer that is not a number
  // is taken as 0.
  auto position = preview::eval(backend, "String(window.scrollY)");
  if (!position) return std::nullopt;
  double before = preview::number_of(*position).value_or(0);
  auto script = scroll_script(target);
  if (!script) return std::nullopt;
  if (!preview::eval(backend, *script)) return std::nullopt;
  clock_of(backend).sleep_for(backend.timing.scroll_settle);
  auto shot = preview::snapshot(backend, kShotWidth);
  (void)preview::eval(backend, preview::scroll_to_script(before));
  if (!shot) return std::nullopt;
  return std::move(*shot);
}

}  // namespace quillmark::glance
