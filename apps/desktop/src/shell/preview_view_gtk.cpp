/*
 * Implements the preview's web view over WebKitGTK. Every public method goes through on_main: on
 * the main thread it runs its lambda at once, and from any other thread it posts the lambda with
 * post_to_main and waits up to main_deadline_, returning the given fallback if no result comes.
 * All state lives in the shared Inner. WebKit signal handlers and async callbacks hold Tickets
 * with weak pointers, so they do nothing once that state is gone. Script and snapshot results are
 * parked in Inner::pending under an id and handed over when WebKit finishes. The decide-policy,
 * load-failed and load-changed handlers together keep the page's own documents to the navigation
 * rule.
 */
#include "shell/preview_view_gtk.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "preview/port.hpp"
#include "preview/preview.hpp"
#include "shell/shell.hpp"

namespace quillmark::shell {

// Main-thread state of the preview: its navigation rule, its page-load
// handler and the answers still awaited from WebKit. When the web view goes
// away the awaited answers are dropped, which their callers read as "The
// preview closed".
struct GtkPreviewView::Inner {
  // The shell's lifetime handle: its pointer reads null once the shell is gone, so every accessor
  // below loads it anew instead of keeping a Shell*.
  std::shared_ptr<std::atomic<Shell*>> shell;
  std::function<bool(const std::string&)> allow;
  std::function<void(const std::string&)> on_loaded;
  // Keyed by the ids await() hands out; an entry is erased when answered, so each answer is called
  // at most once, and erasing without calling is how answers are dropped.
  std::map<std::uint64_t, preview::Answer> pending;
  // Pre-incremented in await(), so ids start at 1 and 0 is left for the tickets of signal
  // handlers.
  std::uint64_t next_id = 0;
  bool refused = false;  // the page's load under way was refused by the rule
  // Set at each commit the rule allows; on_load_changed reloads it when a document outside the
  // rule commits.
  std::string store_page;  // the last document of the page's own that the rule let in

  Shell* get() const { return shell->load(); }
  // Null both when the shell is gone and when it has no preview view; the methods below answer
  // kGone on null.
  WebKitWebView* view() const {
    Shell* s = get();
    return s ? s->preview_view() : nullptr;
  }
  // The main window's integer scale factor as a double; 1.0 when there is no shell or window.
  double scale() const {
    Shell* s = get();
    GtkWindow* w = s ? s->main_window() : nullptr;
    return w ? static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))) : 1.0;
  }
  std::uint64_t await(preview::Answer answer) {
    std::uint64_t id = ++next_id;
    pending.emplace(id, std::move(answer));
    return id;
  }
  // The entry is moved out and erased before the answer runs, so the map is already consistent if
  // the answer reaches back into this state.
  void answer(std::uint64_t id, Result<std::string> result) {
    auto it = pending.find(id);
    if (it == pending.end()) return;  // the view went away meanwhile: dropped
    preview::Answer a = std::move(it->second);
    pending.erase(it);
    a(std::move(result));
  }
};

namespace {

constexpr const char* kGone = "the preview web view is gone";

using Inner = GtkPreviewView::Inner;

// What WebKit's callbacks and signals hold: the state, weakly.
struct Ticket {
  // Weak, so a signal or a WebKit completion that arrives after the state was released finds
  // nothing and does nothing.
  std::weak_ptr<Inner> inner;
  // The pending-answer id for an async call; 0 for the tickets that connect() gives to signal
  // handlers.
  std::uint64_t id = 0;
};

std::string take_error(GError*& error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return message;
}

// Rounds to nearest with halves away from zero, as std::lround does: 2.5 gives 3 and -2.5 gives
// -3.
int rounded(double v) { return static_cast<int>(std::lround(v)); }

// False when the state is gone, no rule has been set, or WebKit gave no URI.
bool allowed(const std::shared_ptr<Inner>& inner, const char* uri) {
  return inner && inner->allow && uri && inner->allow(uri);
}

// Case-insensitive prefix that must end the text or be followed by '?' or '#': "about:blank#x"
// matches "about:blank", "about:blankx" does not.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size() || g_ascii_strncasecmp(text.data(), word.data(), word.size()) != 0) return false;
  return text.size() == word.size() || text[word.size()] == '?' || text[word.size()] == '#';
}

bool has_scheme(std::string_view uri, std::string_view scheme) {
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
         g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0;
}

// What a frame embedded in the page may load besides the store (a video, a
// map, an app's frame, an embed written into the page): a web address, or a
// document with no address of its own (about:blank, a srcdoc, blob: and
// data:). Never the program's own scheme, which serves the interface and the
// stores' pictures, and never a local file.
bool frame_may_load(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  if (has_scheme(u, "http") || has_scheme(u, "https") || has_scheme(u, "data")) return true;
  if (starts_with_word(u, "about:blank") || starts_with_word(u, "about:srcdoc")) return true;
  if (has_scheme(u, "blob")) {
    // A blob belongs to the origin that made it: a web page's, or an opaque one.
    std::string_view origin = u.substr(5);
    // An opaque origin is written "null", which gives blob URLs of the form "blob:null/…".
    return has_scheme(origin, "http") || has_scheme(origin, "https") || origin.starts_with("null/");
  }
  return false;
}

// The navigation rule holds for the page's own navigations and for new
// windows; frames embedded in the page load from wherever frame_may_load
// allows. WebKit's navigation decision does not say which frame navigates, so
// such an address is let through there and the page's own document is held
// to the rule when its response arrives and, for a document that has none
// (about:blank), when it commits; anything else (file:, the program's own
// scheme) is refused at once.
gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // The lock may fail; allowed() then says no, but frame_may_load addresses still pass, since that
  // test needs no state.
  auto inner = static_cast<Ticket*>(data)->inner.lock();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);  // no page opens windows
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (allowed(inner, uri) || frame_may_load(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Returning FALSE leaves the decision to WebKit's default; only the main frame's main
      // resource is held to the rule here.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      // Falls back to the request's URI when the response has none.
      if (!uri) uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (allowed(inner, uri)) return FALSE;  // shown as WebKit shows any response
      // Marks the load so the LOAD_FINISHED that follows does not call on_loaded.
      if (inner) inner->refused = true;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A page's own load that never got a response (another site that does not
// answer): no error page of that address either.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  auto inner = static_cast<Ticket*>(data)->inner.lock();
  if (!inner || allowed(inner, uri)) return FALSE;
  inner->refused = true;
  // TRUE marks the failure handled, which keeps WebKit from showing its error page for the refused
  // address.
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto inner = static_cast<Ticket*>(data)->inner.lock();
  if (!inner) return;
  // Cleared at every start, so a refusal of an earlier load cannot hide this one.
  if (event == WEBKIT_LOAD_STARTED) inner->refused = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A document of the page's own that no response was asked about (the
    // page sent itself to about:blank): the store's page it left comes back.
    const char* uri = webkit_web_view_get_uri(view);
    if (allowed(inner, uri)) {
      inner->store_page = uri;
    } else {
      inner->refused = true;
      // Without a store page to go back to, the load is only stopped.
      if (!inner->store_page.empty()) webkit_web_view_load_uri(view, inner->store_page.c_str());
      else webkit_web_view_stop_loading(view);
    }
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A load refused by the rule ends here too; the page it would have left is
  // still shown, and nothing loaded.
  if (std::exchange(inner->refused, false)) return;
  const char* uri = webkit_web_view_get_uri(view);
  // on_loaded hears only of documents the rule allows, with the view's final URI.
  if (inner->on_loaded && allowed(inner, uri)) inner->on_loaded(uri);
}

void on_destroy(GtkWidget*, gpointer data) {
  if (auto inner = static_cast<Ticket*>(data)->inner.lock()) {
    // The answers are destroyed uncalled when `dropped` goes out of scope; clear() follows because
    // a moved-from map is only valid but unspecified.
    auto dropped = std::move(inner->pending);
    inner->pending.clear();
  }
}

// Each connection owns its own Ticket, which the destroy-notify deletes when the handler is
// disconnected or the view finalized.
void connect(WebKitWebView* view, const std::shared_ptr<Inner>& inner, const char* signal, GCallback fn) {
  g_signal_connect_data(view, signal, fn, new Ticket{inner, 0},
                        +[](gpointer p, GClosure*) { delete static_cast<Ticket*>(p); }, GConnectFlags(0));
}

}  // namespace

Result<std::string> encode_jpeg(cairo_surface_t* surface, int width) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || width <= 0) {
    return err(preview::kCantEncode);
  }
  // Every pixel the surface holds, whatever the display's scale.
  cairo_surface_set_device_scale(surface, 1, 1);
  int w = cairo_image_surface_get_width(surface);
  int h = cairo_image_surface_get_height(surface);
  if (w <= 0 || h <= 0) return err(preview::kCantEncode);
  GdkPixbuf* full = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
  if (!full) return err(preview::kCantEncode);
  // Keeps the aspect ratio: a 2560×1600 surface at width 1280 gives 1600×1280/2560 = 800; max(1)
  // keeps a very flat image at least one pixel high.
  int height = std::max(1, rounded(static_cast<double>(h) * width / w));
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, width, height, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  if (!scaled) return err(preview::kCantEncode);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  gboolean ok = gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "jpeg", &error, "quality", "70", nullptr);
  g_object_unref(scaled);
  // WebKit's error detail is discarded; every failure gives the one kCantEncode message.
  g_clear_error(&error);
  if (!ok || !buffer) return err(preview::kCantEncode);
  std::string jpeg(buffer, size);
  g_free(buffer);
  return jpeg;
}

GtkPreviewView::GtkPreviewView(Shell& shell, std::chrono::milliseconds main_deadline)
    : inner_(std::make_shared<Inner>()), main_deadline_(main_deadline), main_thread_(std::this_thread::get_id()) {
  inner_->shell = shell.lifetime();
}

GtkPreviewView::~GtkPreviewView() = default;

template <class R, class F>
R GtkPreviewView::on_main(F&& f, R fallback) {
  // Running directly on the main thread avoids waiting on a task that only this same thread could
  // run.
  if (std::this_thread::get_id() == main_thread_) return f(*inner_);
  struct Hand {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
  };
  // Shared with the posted task, so after a timeout the task still writes into live storage even
  // though no one waits any more.
  auto hand = std::make_shared<Hand>();
  // Capturing inner_ keeps the state alive until the task runs, even if this view is destroyed
  // first.
  post_to_main([hand, inner = inner_, f = std::forward<F>(f)]() mutable {
    R r = f(*inner);
    std::lock_guard lock(hand->m);
    hand->result.emplace(std::move(r));
    hand->cv.notify_all();
  });
  std::unique_lock lock(hand->m);
  // On timeout the fallback is returned; the task may still run later, and its result is thrown
  // away.
  if (!hand->cv.wait_for(lock, main_deadline_, [&] { return hand->result.has_value(); })) return fallback;
  return std::move(*hand->result);
}

namespace {
const char* kBusy = "the window didn't answer";
}

bool GtkPreviewView::has_main_window() {
  return on_main([](Inner& in) { return in.get() && in.get()->main_window(); }, false);
}

bool GtkPreviewView::exists() {
  return on_main([](Inner& in) { return in.view() != nullptr; }, false);
}

Status GtkPreviewView::create(Creation creation) {
  return on_main(
      [c = std::move(creation), self = inner_](Inner& in) mutable -> Status {
        Shell* s = in.get();
        if (!s || !s->main_window()) return err(preview::kNoMainWindow);
        // Only one preview view may exist at a time.
        if (s->preview_view()) return err("a web view labelled preview already exists");
        // The rule and load handler are stored before open_preview so the decisions on that first
        // load can see them; they stay set even if opening fails.
        in.allow = std::move(c.allow);
        in.on_loaded = std::move(c.on_loaded);
        WebKitWebView* view =
            s->open_preview(c.url, rounded(c.rect.x), rounded(c.rect.y), rounded(c.rect.width), rounded(c.rect.height));
        if (!view) return err(preview::kNoMainWindow);
        connect(view, self, "decide-policy", G_CALLBACK(on_policy));
        connect(view, self, "load-changed", G_CALLBACK(on_load_changed));
        connect(view, self, "load-failed", G_CALLBACK(on_load_failed));
        connect(view, self, "destroy", G_CALLBACK(on_destroy));
        return {};
      },
      Status(err(kBusy)));
}

void GtkPreviewView::set_rule(std::function<bool(const std::string& url)> allow) {
  (void)on_main(
      [allow = std::move(allow)](Inner& in) mutable {
        in.allow = std::move(allow);
        return true;
      },
      false);
}

Status GtkPreviewView::set_position(double x, double y) {
  return on_main(
      [x, y](Inner& in) -> Status {
        if (!in.view()) return err(kGone);
        // Only the position changes; the current width and height are kept (set_size does the
        // reverse).
        auto place = in.get()->preview_bounds();
        in.get()->set_preview_bounds(rounded(x), rounded(y), place.width, place.height);
        return {};
      },
      Status(err(kBusy)));
}

Status GtkPreviewView::set_size(double width, double height) {
  return on_main(
      [width, height](Inner& in) -> Status {
        if (!in.view()) return err(kGone);
        auto place = in.get()->preview_bounds();
        in.get()->set_preview_bounds(place.x, place.y, rounded(width), rounded(height));
        return {};
      },
      Status(err(kBusy)));
}

Status GtkPreviewView::set_zoom(double zoom) {
  return on_main(
      [zoom](Inner& in) -> Status {
        WebKitWebView* v = in.view();
        if (!v) return err(kGone);
        // !(zoom > 0) also rejects NaN; infinity is rejected separately.
        if (!(zoom > 0) || !std::isfinite(zoom)) return err(fmt::format("invalid zoom {}", zoom));
        webkit_web_view_set_zoom_level(v, zoom);
        return {};
      },
      Status(err(kBusy)));
}

Result<double> GtkPreviewView::zoom() {
  return on_main(
      [](Inner& in) -> Result<double> {
        WebKitWebView* v = in.view();
        if (!v) return err(kGone);
        return webkit_web_view_get_zoom_level(v);
      },
      Result<double>(err(kBusy)));
}

Status GtkPreviewView::load(const std::string& url) {
  return on_main(
      [url](Inner& in) -> Status {
        WebKitWebView* v = in.view();
        if (!v) return err(kGone);
        webkit_web_view_load_uri(v, url.c_str());
        return {};
      },
      Status(err(kBusy)));
}

std::optional<std::string> GtkPreviewView::uri() {
  return on_main(
      [](Inner& in) -> std::optional<std::string> {
        WebKitWebView* v = in.view();
        const char* u = v ? webkit_web_view_get_uri(v) : nullptr;
        if (!u) return std::nullopt;
        return std::string(u);
      },
      std::optional<std::string>());
}

Status GtkPreviewView::close() {
  return on_main(
      [](Inner& in) -> Status {
        Shell* s = in.get();
        if (s) s->close_preview();
        // Pending answers are dropped even when the shell is already gone.
        auto dropped = std::move(in.pending);
        in.pending.clear();
        return {};
      },
      Status(err(kBusy)));
}

Status GtkPreviewView::evaluate(const std::string& script, std::string_view world, preview::Answer answer) {
  return on_main(
      [script, world = std::string(world), answer = std::move(answer), self = inner_](Inner& in) mutable -> Status {
        WebKitWebView* v = in.view();
        if (!v) return err(kGone);
        // An empty world name means the page's default script world.
        const char* w = world.empty() ? nullptr : world.c_str();
        // With no answer to give, the script runs without a callback and nothing is parked in
        // pending.
        if (!answer) {
          webkit_web_view_evaluate_javascript(v, script.c_str(), static_cast<gssize>(script.size()), w, nullptr,
                                              nullptr, nullptr, nullptr);
          return {};
        }
        // The ticket is released by the completion callback's unique_ptr, whether the state still
        // exists or not.
        auto* ticket = new Ticket{self, in.await(std::move(answer))};
        webkit_web_view_evaluate_javascript(
            v, script.c_str(), static_cast<gssize>(script.size()), w, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
              std::unique_ptr<Ticket> t(static_cast<Ticket*>(data));
              GError* error = nullptr;
              JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
              // A result that is not a JavaScript string answers as an empty string, not as an
              // error.
              Result<std::string> result = std::string();
              if (!value) {
                result = err(take_error(error, "the script failed"));
              } else {
                if (jsc_value_is_string(value)) {
                  char* text = jsc_value_to_string(value);
                  result = std::string(text ? text : "");
                  g_free(text);
                }
                g_object_unref(value);
              }
              if (auto inner = t->inner.lock()) inner->answer(t->id, std::move(result));
            },
            ticket);
        return {};
      },
      Status(err(kBusy)));
}

Status GtkPreviewView::snapshot(double points, preview::Answer answer) {
  return on_main(
      [points, answer = std::move(answer), self = inner_](Inner& in) mutable -> Status {
        WebKitWebView* v = in.view();
        if (!v) return err(kGone);
        // Points become device pixels: 400 points at scale 2 gives a JPEG 800 pixels wide.
        int width = rounded(points * in.scale());
        struct Job {
          Ticket ticket;
          int width;
        };
        auto* job = new Job{Ticket{self, in.await(std::move(answer))}, width};
        webkit_web_view_get_snapshot(
            v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
              std::unique_ptr<Job> j(static_cast<Job*>(data));
              GError* error = nullptr;
              cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
              // Stays kNoImage when WebKit gives neither a surface nor an error.
              Result<std::string> result = err(preview::kNoImage);
              if (surface) {
                result = encode_jpeg(surface, j->width);
                cairo_surface_destroy(surface);
                g_clear_error(&error);
              } else if (error) {
                result = err(take_error(error, preview::kNoImage));
              }
              if (auto inner = j->ticket.inner.lock()) inner->answer(j->ticket.id, std::move(result));
            },
            job);
        return {};
      },
      Status(err(kBusy)));
}

std::optional<double> GtkPreviewView::scale() {
  return on_main(
      [](Inner& in) -> std::optional<double> {
        Shell* s = in.get();
        if (!s || !s->main_window()) return std::nullopt;
        return in.scale();
      },
      std::optional<double>());
}

Result<preview::PixelPoint> GtkPreviewView::physical_position() {
  return on_main(
      [](Inner& in) -> Result<preview::PixelPoint> {
        if (!in.view()) return err(kGone);
        auto place = in.get()->preview_bounds();
        double s = in.scale();
        return preview::PixelPoint{rounded(place.x * s), rounded(place.y * s)};
      },
      Result<preview::PixelPoint>(err(kBusy)));
}

Result<preview::PixelSize> GtkPreviewView::physical_size() {
  return on_main(
      [](Inner& in) -> Result<preview::PixelSize> {
        if (!in.view()) return err(kGone);
        auto place = in.get()->preview_bounds();
        double s = in.scale();
        return preview::PixelSize{rounded(place.width * s), rounded(place.height * s)};
      },
      Result<preview::PixelSize>(err(kBusy)));
}

Status GtkPreviewView::set_physical_position(preview::PixelPoint p) {
  // Device pixels become points: 801 px at scale 2 gives 400.5, which set_position rounds to 401;
  // with no window the scale is taken as 1.
  double s = scale().value_or(1.0);
  return set_position(p.x / s, p.y / s);
}

Status GtkPreviewView::set_physical_size(preview::PixelSize size) {
  double s = scale().value_or(1.0);
  return set_size(size.width / s, size.height / s);
}

void register_preview(app::AppState& state, Shell& shell, preview::Timing timing, preview::Emit emit) {
  preview::Backend backend;
  backend.view = std::make_shared<GtkPreviewView>(shell);
  backend.timing = timing;
  backend.emit = std::move(emit);
  if (!backend.emit) {
    // Without an emit of its own, events go to the shell's native side, which set_window… no:
    // which the header describes as reaching every page.
    backend.emit = [side = shell.native_side()](std::string_view event, const json::OrderedJson& payload) {
      side->emit(event, payload);
    };
  }
  // The backend and the agent's preview port are both kept alive by the application state; the
  // port is stored under its PreviewPort base type.
  state.manage(std::make_shared<preview::Backend>(std::move(backend)));
  state.manage(std::shared_ptr<preview::PreviewPort>(std::make_shared<preview::DesktopPreviewPort>(state)));
}

}  // namespace quillmark::shell
