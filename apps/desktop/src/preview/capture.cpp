// The page capture: the probe, then up to four snapshots from the top down,
// one viewport apart, at the preview's own size or narrowed to a phone.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/clock.hpp"
#include "preview/preview.hpp"

namespace quillmark::preview {

const char* const kProbeScript = R"JS((() => {
  const width = window.innerWidth;
  const sectionOf = (el) => {
    const section = el.closest('.shopify-section');
    return section && section.id ? section.id : '';
  };
  const distinct = (elements) => {
    const ids = [];
    for (const el of elements) {
      const id = sectionOf(el);
      if (id && !ids.includes(id)) ids.push(id);
    }
    return ids;
  };
  const overflow = new Set();
  if (document.documentElement.scrollWidth > width + 1) {
    for (const el of document.querySelectorAll('body *')) {
      const box = el.getBoundingClientRect();
      if (box.width > 0 && box.right > width + 1 && getComputedStyle(el).position !== 'fixed') {
        const id = sectionOf(el);
        if (id) overflow.add(id);
        if (overflow.size >= 6) break;
      }
    }
  }
  const broken = distinct(Array.from(document.images).filter(
      (img) => img.complete && img.naturalWidth === 0 && img.currentSrc !== ''));
  const placeholders = distinct(document.querySelectorAll('.placeholder-svg, svg.placeholder, .placeholder'));
  const text = document.body ? document.body.innerText : '';
  const liquid = (text.match(/Liquid (?:syntax )?error[^\n]{0,160}/g) || []).slice(0, 5);
  return JSON.stringify({
    width,
    height: document.documentElement.scrollHeight,
    overflow: Array.from(overflow),
    broken,
    placeholders,
    liquid,
  });
})())JS";

namespace {

constexpr double kPhoneWidth = 390;
constexpr double kDesktopShotWidth = 1024;
constexpr int kMaxShots = 4;

}  // namespace

Result<PageCapture> capture(const Backend& backend, bool phone) {
  if (!is_open(backend)) return err(kNotOpen);
  WebView& view = *backend.view;
  const Clock& clock = backend.timing.clock ? *backend.timing.clock : system_clock();

  double scale = 1.0;
  if (auto s = view.scale(); s && !std::isnan(*s)) scale = std::max(*s, 1.0);
  auto position = view.physical_position();
  if (!position) return err(position.error());
  auto size = view.physical_size();
  if (!size) return err(size.error());

  // A phone capture lays the page out 390 CSS pixels wide: narrowed, and at
  // zoom 1 (a zoomed-out preview would lay it out wider). Everything it
  // changes is put back afterwards, whatever happened.
  std::optional<double> zoom_before;
  auto restore = [&] {
    if (!phone) return;
    (void)view.set_physical_position(*position);
    (void)view.set_physical_size(*size);
    if (zoom_before) (void)view.set_zoom(*zoom_before);
  };
  if (phone) {
    if (auto z = view.zoom()) zoom_before = *z;
    auto narrowed = set_size(view, kPhoneWidth, size->height / scale);
    if (narrowed && zoom_before && *zoom_before != 1.0) narrowed = view.set_zoom(1.0);
    if (!narrowed) {
      restore();
      return err(narrowed.error());
    }
    clock.sleep_for(backend.timing.phone_layout);
  }

  auto probe = eval(backend, kProbeScript);
  if (!probe) {
    restore();
    return err(probe.error());
  }
  auto scrolled = eval(backend, "String(window.scrollY)");
  std::string scroll_before = scrolled ? *scrolled : std::string();

  // The viewport in CSS pixels, as the page sees it: below zoom 1 the
  // physical height holds more CSS pixels than it has logical ones.
  double viewport = size->height / scale;
  if (auto inner = eval(backend, "String(window.innerHeight)")) {
    if (auto h = number_of(*inner); h && *h > 0) viewport = *h;
  }
  double page_height = viewport;
  if (auto parsed = json::parse_strict(*probe);
      parsed && parsed->is_object() && parsed->contains("height") && (*parsed)["height"].is_number()) {
    page_height = (*parsed)["height"].get<double>();
  }
  double quotient = viewport > 0 ? std::ceil(page_height / viewport) : 1;
  int shots = std::isnan(quotient) || quotient < 1 ? 1 : static_cast<int>(std::min<double>(quotient, kMaxShots));

  PageCapture result;
  result.probe = std::move(*probe);
  double shot_width = phone ? kPhoneWidth : kDesktopShotWidth;
  for (int i = 0; i < shots; ++i) {
    if (auto s = eval(backend, scroll_to_script(i * viewport)); !s) {
      restore();
      return err(s.error());
    }
    clock.sleep_for(backend.timing.scroll_settle);
    auto shot = snapshot(backend, shot_width);
    if (!shot) {
      restore();
      return err(shot.error());
    }
    result.shots.push_back(std::move(*shot));
  }
  (void)eval(backend, scroll_to_script(number_of(scroll_before).value_or(0)));
  restore();
  return result;
}

}  // namespace quillmark::preview
