/*
 * Adapts the desktop preview to the agent's PreviewPort. Each method forwards to a preview:: or
 * glance:: function, using the backend and server taken from the app state at construction. A
 * missing backend is replaced by an empty one, so the calls report that the preview is not open.
 */
#include "preview/port.hpp"

#include "preview/glance.hpp"
#include "preview/preview.hpp"

namespace quillmark::preview {

namespace {
const Backend& or_none(const std::shared_ptr<Backend>& b) {
  // The function-local static lives for the whole program, so the returned reference stays valid
  // after the call.
  static const Backend none;
  return b ? *b : none;
}
}  // namespace

DesktopPreviewPort::DesktopPreviewPort(const app::AppState& state)
    : backend_(state.shared<Backend>()), server_(state.shared<PreviewServer>()) {}

bool DesktopPreviewPort::is_open() { return preview::is_open(or_none(backend_)); }

std::optional<std::string> DesktopPreviewPort::current_url() { return preview::current_url(or_none(backend_)); }

Status DesktopPreviewPort::navigate(const std::string& path) {
  // Without a registered server, kNotRunning is returned before the backend is looked at.
  if (!server_) return err(kNotRunning);
  return preview::navigate(or_none(backend_), *server_, path);
}

Result<PageCapture> DesktopPreviewPort::capture(bool phone) { return preview::capture(or_none(backend_), phone); }

Result<std::string> DesktopPreviewPort::snapshot(double width) { return preview::snapshot(or_none(backend_), width); }

std::optional<json::Json> DesktopPreviewPort::fingerprint(bool wait) {
  return glance::fingerprint(or_none(backend_), wait);
}

std::optional<std::string> DesktopPreviewPort::section_shot(const ShotTarget& target) {
  return glance::section_shot(or_none(backend_), target);
}

}  // namespace quillmark::preview
