/*
 * Carries out the preview's operations on its web view. The view's evaluate and snapshot answer
 * through a callback, and await_answer turns that callback into a blocking wait with a deadline.
 * The file also reads and applies the view's bounds and zoom, checks navigation targets against
 * the dev server's origin, and builds scroll scripts. Each view operation checks is_open first and
 * gives kNotOpen otherwise.
 */
#include "preview/preview.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <utility>

#include "preview/urls.hpp"

namespace quillmark::preview {

namespace {

// One answer slot per call: the completion handler takes the sender out (only
// its first call finds it); the waiting side keeps the receiver. When every
// copy of the handler is dropped unanswered, the sender goes with it and the
// receiver sees a broken promise.
struct Slot {
  std::mutex mutex;
  std::optional<std::promise<Result<std::string>>> sender;
};

// The result is hand_over's own error when it refuses, kNoAnswer when no answer arrives before the
// deadline, kClosed when the handler was dropped unanswered, or else the answer. The deadline is
// taken before hand_over, so time spent handing over counts.
Result<std::string> await_answer(const std::function<Status(Answer)>& hand_over, std::chrono::milliseconds deadline) {
  std::future<Result<std::string>> receiver;
  Answer answer;
  {
    // The block ends this function's hold on the slot. Only the handler's copies keep it, which is
    // what lets dropping them break the promise; otherwise the wait would only end at the
    // deadline.
    auto slot = std::make_shared<Slot>();
    slot->sender.emplace();
    receiver = slot->sender->get_future();
    answer = [slot](Result<std::string> result) {
      std::optional<std::promise<Result<std::string>>> sender;
      {
        std::lock_guard lock(slot->mutex);
        // The swap is done under the lock; set_value runs outside it.
        sender.swap(slot->sender);
      }
      if (sender) sender->set_value(std::move(result));  // else a late or second answer, dropped
    };
  }
  auto until = std::chrono::steady_clock::now() + deadline;
  if (auto status = hand_over(std::move(answer)); !status) return err(status.error());
  // An answer that arrives after the timeout still finds the sender and sets a value that nobody
  // reads.
  if (receiver.wait_until(until) != std::future_status::ready) return err(kNoAnswer);
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return err(kClosed);
  }
}

}  // namespace

const Backend& backend(const app::AppState& state) {
  static const Backend none;
  const Backend* b = state.try_get<Backend>();
  return b ? *b : none;
}

Bounds read_bounds(const json::Json& value) {
  Bounds b;
  b.rect = {value.at("x").get<double>(), value.at("y").get<double>(), value.at("width").get<double>(),
            value.at("height").get<double>()};
  auto it = value.find("desktopWidth");
  // desktopWidth is ignored unless it is a number.
  if (it != value.end() && it->is_number()) b.desktop_width = it->get<double>();
  return b;
}

double zoom_for(const Bounds& bounds) {
  double width = bounds.rect.width;
  // Example: width 600 with desktopWidth 1200 gives 0.5. A width of 1400, or a missing or
  // non-positive desktopWidth, gives 1.
  if (bounds.desktop_width && *bounds.desktop_width > 0 && width > 0 && width < *bounds.desktop_width) {
    return width / *bounds.desktop_width;
  }
  return 1.0;
}

bool is_open(const Backend& backend) { return backend.view && backend.view->exists(); }

std::optional<std::string> current_url(const Backend& backend) {
  if (!backend.view) return std::nullopt;
  auto uri = backend.view->uri();
  if (!uri) return std::nullopt;
  auto parsed = url::parse(*uri);
  if (!parsed) return std::nullopt;
  return page_path(*parsed);
}

Status navigate(const Backend& backend, PreviewServer& server, const std::string& path) {
  // A path starting with "//" would resolve to another host. same_origin checks again after
  // resolving.
  if (!is_store_path(path) || path.rfind("//", 0) == 0) return err(kEnterPath);
  auto base = server.url();
  if (!base) return err(kNotRunning);
  auto target = url::parse(path, *base);
  if (!target) return err(target.error());
  if (!same_origin(*target, *base)) return err(kOffStore);
  // The URL checks come first, so a bad path is reported even when the preview is closed.
  if (!is_open(backend)) return err(kNotOpen);
  return backend.view->load(target->href());
}

Status set_size(WebView& view, double width, double height) { return view.set_size(width, height); }

Status apply_bounds(WebView& view, const Bounds& bounds) {
  if (auto s = view.set_position(bounds.rect.x, bounds.rect.y); !s) return s;
  if (auto s = set_size(view, bounds.rect.width, bounds.rect.height); !s) return s;
  return view.set_zoom(zoom_for(bounds));
}

std::optional<double> number_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod must consume the whole text and give a finite value: "12px" and "inf" fail, while "1e3"
  // gives 1000.
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string scroll_to_script(double y) {
  char buf[64];
  // to_chars without a format writes the shortest form that reads back the same, so 1250.5 gives
  // "1250.5". An error or a non-finite value gives 0.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, y);
  std::string number = ec == std::errc() && std::isfinite(y) ? std::string(buf, end) : std::string("0");
  return "window.scrollTo(0, " + number + "); ''";
}

Result<std::string> eval(const Backend& backend, const std::string& script) {
  if (!is_open(backend)) return err(kNotOpen);
  WebView& view = *backend.view;
  return await_answer([&](Answer answer) { return view.evaluate(script, kScriptWorld, std::move(answer)); },
                      backend.timing.eval_deadline);
}

Result<std::string> snapshot(const Backend& backend, double width) {
  if (!is_open(backend)) return err(kNotOpen);
  WebView& view = *backend.view;
  double scale = 1.0;
  // A missing or NaN scale counts as 1, and a scale below 1 is raised to 1. Example: a width of
  // 800 at scale 2 asks the view for 400 points.
  if (auto s = view.scale(); s && !std::isnan(*s)) scale = std::max(*s, 1.0);
  double points = width / scale;
  return await_answer([&](Answer answer) { return view.snapshot(points, std::move(answer)); },
                      backend.timing.snapshot_deadline);
}

}  // namespace quillmark::preview
