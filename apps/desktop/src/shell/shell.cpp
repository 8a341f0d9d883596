#include "shell/shell.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/start.hpp"
#include "base/text.hpp"
#include "commands/project/thumbnails.hpp"
#include "context/assets.hpp"
#include "context/context.hpp"
#include "preview/inspector.hpp"
#include "shell/rendering.hpp"

// The icons compiled into the program (icons_resource.c, made at build time).
extern "C" GResource* qm_icons_get_resource(void);

namespace quillmark::shell {

namespace {

void log_line(const std::string& line) { g_printerr("%s\n", line.c_str()); }

// Every window's icon, in each size drawn at build time.
void set_default_icons() {
  (void)qm_icons_get_resource();  // keeps the resource (and its registration) linked in
  GList* icons = nullptr;
  for (const char* name : kIconResources) {
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(name, &error);
    if (icon) icons = g_list_append(icons, icon);
    else log_line(fmt::format("[shell] no icon {}: {}", name, error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// The same marker shape is placed by the test host; see README-ipc.md.
constexpr const char* kMarkerTemplate = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.%HANDLER%;
  if (!handler || window.top !== window) return;
  const sinks = [];
  const inbox = [];
  const shell = Object.freeze({
    transport: 'webkit',
    platform: '%PLATFORM%',
    post: (message) => handler.postMessage(JSON.stringify(message)),
    attach: (sink) => {
      sinks.push(sink);
      for (const m of inbox.splice(0)) sink(m);
    },
  });
  const deliver = (m) => {
    if (sinks.length === 0) inbox.push(m);
    else for (const s of sinks) s(m);
  };
  Object.defineProperty(window, '__QUILLMARK_SHELL__', { value: shell });
  Object.defineProperty(window, '__QUILLMARK_DELIVER__', { value: deliver });
})();
)JS";

// Runs in the preview's isolated world only: the store page's scripts and its
// iframes never see this object or the handler it uses.
constexpr const char* kInspectorTemplate = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.%HANDLER%;
  if (!handler || window.top !== window) return;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const page = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const inspector = Object.freeze({
    invoke: (cmd, args) =>
      handler.postMessage(JSON.stringify({ page, cmd, args: args || {} })).then((raw) => {
        const reply = JSON.parse(raw);
        if (reply.ok) return reply.value;
        throw new Error(reply.error);
      }),
  });
  Object.defineProperty(window, '__quillmarkInspector', { value: inspector });
  Object.defineProperty(window, '__QUILLMARK_DELIVER__', { value: () => undefined });
})();
)JS";

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  text::replace_all(s, what, with);
  return s;
}

}  // namespace

std::string main_marker_script(std::string_view platform) {
  return replace_all(replace_all(kMarkerTemplate, "%HANDLER%", kMainHandler), "%PLATFORM%", platform);
}

std::string inspector_bridge_script() { return replace_all(kInspectorTemplate, "%HANDLER%", kInspectorHandler); }

// One web view with its endpoint: the view's label, its handler and the
// top-level URI that decides its origin.
struct View {
  std::string label;
  WebKitWebView* web_view = nullptr;
  std::shared_ptr<Endpoint> endpoint;
  const char* world = nullptr;  // the script world of its bridge (null: the page's own)
};

struct Shell::Impl {
  Shell* self = nullptr;
  std::shared_ptr<const context::Context> context;
  ShellHooks hooks;
  ShellOptions options;
  // Shared, so that a worker still emitting through the native side keeps the
  // router it is in alive while the shell goes away around it.
  std::shared_ptr<Router> router;
  const context::WindowConfig* window_config = nullptr;
  std::string app_id;

  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;
  View main;
  View preview;
  GdkRectangle preview_rect{0, 0, 1, 1};  // the preview's place in the window, logical pixels
  bool exited = false;
  bool ready_failed = false;
  bool activated = false;
  bool main_view_unplaced = false;  // the main view is held here, in no window yet
  std::vector<std::string> start_links;
  // The shell for those that may outlive it; null once it is gone.
  std::shared_ptr<std::atomic<Shell*>> handle = std::make_shared<std::atomic<Shell*>>(nullptr);
  std::vector<guint> signal_sources;

  Impl(std::shared_ptr<const context::Context> ctx, CommandGate gate, ShellHooks h, ShellOptions o)
      : context(std::move(ctx)),
        hooks(std::move(h)),
        options(std::move(o)),
        router(std::make_shared<Router>(std::move(gate))) {}

  std::string host() const {
    // "app://localhost" -> "localhost"
    std::string_view origin = context::kAppOrigin;
    auto pos = origin.find("://");
    return std::string(origin.substr(pos + 3));
  }

  std::string start_url() const {
    return fmt::format("{}{}", context::kAppOrigin, window_config ? window_config->page : "/index.html");
  }

  // --- assets ---------------------------------------------------------------

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->serve(request);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    std::string req_host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (path.empty() || path == "/") path = window_config ? window_config->page : "/index.html";

    std::optional<assets::Asset> asset;
    if (req_host == host()) {
      asset = assets::find(path);
      // The store list's pictures, read from the data folder on each request.
      if (!asset) asset = commands::thumbnail_for_request(path);
    }
    if (!asset) {
      log_line(fmt::format("[assets] no asset at {}", path));
      if (options.on_missing_asset) options.on_missing_asset(path);
      finish(request, 404, "Not Found", "text/plain", "not found", "");
      return;
    }
    finish(request, 200, "OK", asset->content_type, std::move(asset->bytes), context->csp_for_page(path));
  }

  static void finish(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& type,
                     std::string body, const std::string& csp) {
    auto* bytes = new std::string(std::move(body));
    GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
  }

  // --- web context ----------------------------------------------------------

  void create_web_context() {
    std::filesystem::path data = options.web_data_dir;
    std::string id = context->identity.identifier;
    if (data.empty()) data = std::filesystem::path(g_get_user_data_dir()) / id / "webview";
    std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / id / "webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // A web process can grow without bound over a long session; keep it capped.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 3072);
    web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(context::kAssetScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &Impl::serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // The page fetches its module script and style sheet in CORS mode.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web_context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
  }

  // WebKit saves nothing for any page. The preview shows a third party's page
  // and frames, where an answer to save would otherwise land in the
  // merchant's downloads without a word; the interface saves its files through
  // commands. A download is cancelled as it starts, before a file is chosen.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitWebView* from = webkit_download_get_web_view(download);
    webkit_download_cancel(download);
    const std::string& label = from && from == impl->preview.web_view ? impl->preview.label
                               : from && from == impl->main.web_view  ? impl->main.label
                                                                      : std::string("no");
    log_line(fmt::format("[webview] refused a download in the {} view: nothing is saved", label));
  }

  WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, window_config ? window_config->scripts_enabled : TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options.devtools);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The pages never navigate back: a page kept for going back is memory
    // that nothing uses.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (!has_gpu()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return settings;
  }

  // --- messages from pages --------------------------------------------------

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* view = static_cast<View*>(data);
    Shell::Impl* impl = static_cast<Shell::Impl*>(g_object_get_data(G_OBJECT(view->web_view), "qm-impl"));
    if (!impl) return FALSE;
    impl->handle_message(*view, value, reply);
    return TRUE;
  }

  void handle_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string raw;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      raw = s ? s : "";
      g_free(s);
    }
    // The origin is that of the view's current top-level document, exactly.
    const char* uri = webkit_web_view_get_uri(view.web_view);
    std::string origin = uri ? context::origin_of(uri).value_or("") : "";
    JSCContext* js = jsc_value_get_context(value);
    struct Holder {
      Holder(WebKitScriptMessageReply* r, JSCContext* c)
          : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
      ~Holder() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      }
      Holder(const Holder&) = delete;
      Holder& operator=(const Holder&) = delete;
      WebKitScriptMessageReply* reply;
      JSCContext* js;
    };
    auto holder = std::make_shared<Holder>(reply, js);
    router->handle(view.endpoint, origin, raw, [holder](const std::string& reply_json) {
      JSCValue* v = jsc_value_new_string(holder->js, reply_json.c_str());
      webkit_script_message_reply_return_value(holder->reply, v);
      g_object_unref(v);
    });
  }

  std::function<void(const std::string&)> pusher(View* view) {
    return [view](const std::string& push_json) {
      if (!view->web_view) return;
      std::string script = fmt::format("window.__QUILLMARK_DELIVER__ && window.__QUILLMARK_DELIVER__({});", push_json);
      webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()),
                                          view->world, nullptr, nullptr, nullptr, nullptr);
    };
  }

  // --- views ----------------------------------------------------------------

  WebKitWebView* make_view(View& view, const std::string& label, const char* world, const std::string& script,
                           const char* handler) {
    view.label = label;
    view.world = world;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* user_script =
        world ? webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
    if (!world && !options.extra_main_script.empty()) {
      WebKitUserScript* extra =
          webkit_user_script_new(options.extra_main_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, extra);
      webkit_user_script_unref(extra);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler, world);
    std::string signal = fmt::format("script-message-with-reply-received::{}", handler);
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(&Impl::on_message), &view);

    WebKitSettings* settings = make_settings();
    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", ucm, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    g_object_set_data(G_OBJECT(web_view), "qm-impl", this);
    view.web_view = web_view;
    view.endpoint = std::make_shared<Endpoint>(label, g_main_context_default(), pusher(&view));
    router->add(view.endpoint);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &view);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &view);
    g_signal_connect(web_view, "create", G_CALLBACK(&Impl::on_create), &view);
    return web_view;
  }

  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(web_view), "qm-impl"));
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new document: the old page's subscriptions and channels end here.
      view->endpoint->forget_pages();
    } else if (event == WEBKIT_LOAD_FINISHED && impl && view == &impl->main) {
      const char* uri = webkit_web_view_get_uri(web_view);
      log_line(fmt::format("[shell] main page loaded from {}",
                           uri ? context::origin_of(uri).value_or("(no origin)") : "(none)"));
      if (impl->options.on_main_loaded) impl->options.on_main_loaded();
    }
  }

  static void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* view = static_cast<View*>(data);
    log_line(fmt::format("[shell] the web process of view {} ended ({}); reloading", view->label,
                         reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash"));
    view->endpoint->forget_pages();
    webkit_web_view_reload(web_view);
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // no page opens windows
  }

  // "main" stays on the application's own origin: any other navigation or
  // new-window request is refused.
  static gboolean on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string origin = uri ? context::origin_of(uri).value_or("") : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origin == context::kAppOrigin) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    log_line(fmt::format("[shell] kept the main view from leaving for {}", origin.empty() ? "(no origin)" : origin));
    webkit_policy_decision_ignore(decision);
    if (impl->options.on_navigation_refused) impl->options.on_navigation_refused(origin);
    return TRUE;
  }

  // --- window ---------------------------------------------------------------

  Status window_op(const std::string& op) {
    if (!window) return err("the window is gone");
    if (op == "close") {
      gtk_window_close(window);
    } else if (op == "minimize") {
      gtk_window_iconify(window);
    } else if (op == "toggle_maximize") {
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
    } else if (op == "start_dragging") {
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!gdk_window || !pointer) return err("no pointer to drag the window with");
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gdk_window_begin_move_drag_for_device(gdk_window, pointer, 1, x, y, gtk_get_current_event_time());
    } else {
      return err(fmt::format("unknown window operation {}", op));
    }
    return {};
  }

  // The main view, its page already loading, held until a window takes it.
  // Made before the application registers, so that the web process starts
  // and loads the page while registration and the set-up hook run.
  void prepare_main_view() {
    if (!web_context) create_web_context();
    const auto* wc = window_config;
    WebKitWebView* web_view = make_view(main, wc ? wc->label : "main", nullptr, main_marker_script("linux"),
                                        kMainHandler);
    g_object_ref_sink(web_view);
    main_view_unplaced = true;
    auto bg = wc ? wc->background : context::Rgba{10, 10, 12, 255};
    GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
    webkit_web_view_set_background_color(web_view, &rgba);
    g_signal_connect(web_view, "decide-policy", G_CALLBACK(&Impl::on_main_policy), this);
    main.endpoint->set_window_ops([this](const std::string& op) { return window_op(op); });
    webkit_web_view_load_uri(web_view, start_url().c_str());
  }

  // The prepared view when no window took it (a later launch, which hands
  // its links over and ends): it goes, and its web process with it.
  void drop_unplaced_view() {
    if (!main_view_unplaced || !main.web_view) return;
    WebKitWebView* web_view = main.web_view;
    drop_view(main);
    main_view_unplaced = false;
    gtk_widget_destroy(GTK_WIDGET(web_view));
    g_object_unref(web_view);
  }

  void create_window() {
    window = GTK_WINDOW(gtk_application_window_new(app));
    const auto* wc = window_config;
    gtk_window_set_title(window, wc ? wc->title.c_str() : "Quillmark");
    gtk_window_set_default_size(window, wc ? wc->width : 1440, wc ? wc->height : 900);
    gtk_window_set_resizable(window, wc ? wc->resizable : TRUE);
    if (!wc || wc->centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (!wc || wc->overlay_title_bar) {
      // The page draws its own title bar, window buttons and drag region: an
      // empty title bar keeps GTK's own frame (shadow, resize edges) without
      // a header or title text.
      GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_widget_set_no_show_all(empty, TRUE);
      gtk_window_set_titlebar(window, empty);
    }
    auto bg = wc ? wc->background : context::Rgba{10, 10, 12, 255};
    std::string css = fmt::format("window, .background {{ background-color: rgba({},{},{},{:.3f}); }}", bg.r, bg.g,
                                  bg.b, bg.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    overlay = GTK_OVERLAY(gtk_overlay_new());
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(&Impl::place_preview), this);
    // The minimum is that of the content, whatever frame the window has.
    gtk_widget_set_size_request(GTK_WIDGET(overlay), wc ? wc->min_width : 1100, wc ? wc->min_height : 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));

    if (!main.web_view) prepare_main_view();
    WebKitWebView* web_view = main.web_view;
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view));
    // The overlay holds it now.
    g_object_unref(web_view);
    main_view_unplaced = false;

    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       impl->drop_view(impl->preview);
                       impl->drop_view(impl->main);
                       impl->window = nullptr;
                       impl->overlay = nullptr;
                     }),
                     this);
    gtk_widget_show_all(GTK_WIDGET(window));
    if (!wc || wc->focus) gtk_window_present(window);
  }

  static gboolean place_preview(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->preview.web_view || child != GTK_WIDGET(impl->preview.web_view)) return FALSE;
    *allocation = impl->preview_rect;
    return TRUE;
  }

  void drop_view(View& view) {
    if (view.endpoint) {
      view.endpoint->close();
      router->remove(view.endpoint);
      view.endpoint.reset();
    }
    view.web_view = nullptr;
  }

  // --- application ----------------------------------------------------------

  static void on_startup(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    set_default_icons();
    if (!impl->web_context) impl->create_web_context();
    for (int sig : {SIGTERM, SIGINT}) {
      impl->signal_sources.push_back(g_unix_signal_add(
          sig,
          +[](gpointer d) -> gboolean {
            auto* i = static_cast<Impl*>(d);
            log_line("[shell] quitting on a signal");
            g_application_quit(G_APPLICATION(i->app));
            return G_SOURCE_CONTINUE;
          },
          impl));
    }
    // The window first, taking the view whose page is already loading: the
    // web process goes on while the set-up hook runs. The page's first
    // command reaches the dispatcher only through the event loop, so after
    // the hook all the same.
    impl->create_window();
    if (impl->hooks.on_ready) {
      auto status = impl->hooks.on_ready();
      if (!status) {
        log_line(fmt::format("[shell] start-up failed: {}", status.error()));
        impl->ready_failed = true;
        // Gone before the event loop could ever draw it.
        if (impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
        g_application_quit(G_APPLICATION(impl->app));
      }
    }
  }

  static void on_activate(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->ready_failed) return;
    // The first activation finds the window that start-up made and shown.
    bool first = !impl->activated;
    impl->activated = true;
    if (!impl->window) impl->create_window();
    else if (!first) impl->self->present();
  }

  static void on_open(GApplication* app, GFile** files, gint n_files, const gchar*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    on_activate(app, data);
    std::vector<std::string> urls;
    for (gint i = 0; i < n_files; ++i) {
      // The link may carry a sign-in code: only its scheme is logged.
      if (auto uri = link_of(files[i])) urls.push_back(std::move(*uri));
      else log_line("[deep-link] ignored an argument that is not a link");
    }
    if (!urls.empty() && impl->hooks.on_open_urls) impl->hooks.on_open_urls(urls);
  }

  // The file's URI when it is a link (any scheme but a local file's): each
  // one goes to the deep-link handling, which logs it and judges it, so a
  // link of another scheme is answered as a wrong sign-in link rather than
  // dropped without a word.
  static std::optional<std::string> link_of(GFile* file) {
    if (g_file_has_uri_scheme(file, "file")) return std::nullopt;
    char* uri = g_file_get_uri(file);
    std::optional<std::string> link;
    if (uri) link = uri;
    g_free(uri);
    return link;
  }

  static void on_shutdown(GApplication*, gpointer data) { static_cast<Impl*>(data)->exit_event(); }

  void exit_event() {
    if (exited) return;
    exited = true;
    log_line("[shell] exiting");
    if (hooks.on_exit) hooks.on_exit();
  }
};

Shell::Shell(std::shared_ptr<const context::Context> context, CommandGate gate, ShellHooks hooks,
             ShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(context), std::move(gate), std::move(hooks), std::move(options))) {
  impl_->self = this;
  impl_->handle->store(this);
  impl_->window_config = impl_->context->window("main");
  impl_->app_id = impl_->options.app_id.empty() ? impl_->context->identity.identifier : impl_->options.app_id;
  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  if (!impl_->options.unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl_->app = gtk_application_new(impl_->app_id.c_str(), flags);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(&Impl::on_startup), impl_.get());
  g_signal_connect(impl_->app, "activate", G_CALLBACK(&Impl::on_activate), impl_.get());
  g_signal_connect(impl_->app, "open", G_CALLBACK(&Impl::on_open), impl_.get());
  g_signal_connect(impl_->app, "shutdown", G_CALLBACK(&Impl::on_shutdown), impl_.get());
}

Shell::~Shell() {
  impl_->handle->store(nullptr);
  for (guint id : impl_->signal_sources) g_source_remove(id);
  impl_->drop_unplaced_view();
  if (impl_->window) gtk_widget_destroy(GTK_WIDGET(impl_->window));
  if (impl_->app) g_object_unref(impl_->app);
  if (impl_->web_context) g_object_unref(impl_->web_context);
}

int Shell::run(int argc, char** argv) {
  // The program's name first, as the application would set it: the display's
  // window class is taken from it when the display opens.
  if (!g_get_prgname() && argc > 0 && argv[0]) {
    char* name = g_path_get_basename(argv[0]);
    g_set_prgname(name);
    g_free(name);
  }
  // Without a display GTK would end the process itself, in its own words, as
  // soon as the application starts; building the application has failed, so
  // say so and end here.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    std::string cause = (x11 && *x11) || (wayland && *wayland)
                            ? fmt::format("cannot open the display {}", x11 && *x11 ? x11 : wayland)
                            : std::string("no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)");
    app::fail_start(fmt::format("error while building Quillmark: {}", cause), 101);
  }
  // The links on the command line, read as the application's "open" would
  // read them. Registering decides whether this process is the first
  // instance; for the first, registering also runs the set-up hook, which
  // takes these links as its start links, so they are taken off the command
  // line. A later launch keeps them and hands them to the first instance.
  std::vector<int> link_args;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || argv[i][0] == '-') continue;
    GFile* file = g_file_new_for_commandline_arg(argv[i]);
    if (auto link = Impl::link_of(file)) {
      impl_->start_links.push_back(std::move(*link));
      link_args.push_back(i);
    }
    g_object_unref(file);
  }
  // The main view and its page before registering: the web process starts
  // while the application registers on the session bus and runs its set-up.
  // Messages of the page are handled only by the event loop, after both.
  impl_->prepare_main_view();
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->app), nullptr, &error)) {
    std::string cause = error ? error->message : "the application could not be registered";
    g_clear_error(&error);
    app::fail_start(fmt::format("error while building Quillmark: {}", cause), 101);
  }
  std::vector<char*> args(argv, argv + argc);
  if (g_application_get_is_remote(G_APPLICATION(impl_->app))) {
    impl_->start_links.clear();
    impl_->drop_unplaced_view();
  } else {
    for (auto it = link_args.rbegin(); it != link_args.rend(); ++it) args.erase(args.begin() + *it);
  }
  args.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(impl_->app), static_cast<int>(args.size()) - 1, args.data());
  // A quit that bypassed shutdown (it always runs, but be sure): exit event once.
  if (g_application_get_is_registered(G_APPLICATION(impl_->app)) &&
      !g_application_get_is_remote(G_APPLICATION(impl_->app))) {
    impl_->exit_event();
  }
  return impl_->ready_failed ? 1 : status;
}

void post_to_main(std::function<void()> fn) { post_to(g_main_context_default(), std::move(fn)); }

void Shell::quit() { g_application_quit(G_APPLICATION(impl_->app)); }

const std::vector<std::string>& Shell::start_links() const { return impl_->start_links; }

Router& Shell::router() { return *impl_->router; }

void Shell::emit(const std::string& event, const json::OrderedJson& payload, const std::string& target) {
  impl_->router->emit(event, payload, target);
}

Status Shell::open_url(std::string_view url) {
  std::string u(url);
  char* scheme = g_uri_parse_scheme(u.c_str());
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  if (s != "http" && s != "https" && s != "file") return err("Only web addresses and files can be opened.");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "no application to open it";
    g_clear_error(&error);
    return err(fmt::format("Couldn't open it: {}", message));
  }
  return {};
}

void Shell::notify(const std::string& title, const std::string& body) {
  GNotification* n = g_notification_new(title.c_str());
  if (!body.empty()) g_notification_set_body(n, body.c_str());
  // Delivery goes over the session bus; if no notification service answers,
  // GIO drops it without a word, which is what we want.
  g_application_send_notification(G_APPLICATION(impl_->app), nullptr, n);
  g_object_unref(n);
}

Status Shell::reveal_file(const std::filesystem::path& path) {
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  Status status = open_url(uri ? uri : "");
  g_free(uri);
  return status;
}

namespace {

// Background tasks may outlive the shell: once it is gone, events go nowhere
// and the opener fails.
class NativeSide final : public client::AccountShell {
 public:
  NativeSide(std::shared_ptr<std::atomic<Shell*>> shell, std::weak_ptr<Router> router)
      : shell_(std::move(shell)), router_(std::move(router)) {}
  // Workers emit here. The shell may be destroyed on the main thread at any
  // moment, so the emit never goes through the Shell object: it holds the
  // router itself for the call (its endpoints, once closed, drop the event).
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    if (!shell_->load()) return;
    if (auto router = router_.lock()) router->emit(std::string(event), payload);
  }
  Status open_url(const std::string& url) override {
    Shell* s = shell_->load();
    return s ? Shell::open_url(url) : err("Quillmark is closing.");
  }
  Status reveal_file(const std::filesystem::path& path) override {
    Shell* s = shell_->load();
    return s ? Shell::reveal_file(path) : err("Quillmark is closing.");
  }
  void present_main_window() override {
    post_to_main([shell = shell_] {
      if (Shell* s = shell->load()) s->present();
    });
  }

 private:
  std::shared_ptr<std::atomic<Shell*>> shell_;
  std::weak_ptr<Router> router_;  // weak: the router's gate may reach what holds this side
};

}  // namespace

std::shared_ptr<client::AccountShell> Shell::native_side() {
  return std::make_shared<NativeSide>(impl_->handle, impl_->router);
}

std::shared_ptr<std::atomic<Shell*>> Shell::lifetime() const { return impl_->handle; }

GtkApplication* Shell::application() const { return impl_->app; }
GtkWindow* Shell::main_window() const { return impl_->window; }
WebKitWebView* Shell::main_view() const { return impl_->main.web_view; }

void Shell::present() {
  if (!impl_->window) return;
  gtk_window_deiconify(impl_->window);
  gtk_window_present(impl_->window);
}

WebKitWebView* Shell::open_preview(const std::string& url, int x, int y, int width, int height) {
  if (!impl_->overlay) return nullptr;
  if (!impl_->preview.web_view) {
    WebKitWebView* view = impl_->make_view(impl_->preview, "preview", kInspectorWorld, inspector_bridge_script(),
                                           kInspectorHandler);
    // The inspector runs after the bridge, in the same world of the top frame.
    WebKitUserScript* inspector = webkit_user_script_new_for_world(
        inspector::kInspectorScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kInspectorWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), inspector);
    webkit_user_script_unref(inspector);
    gtk_widget_set_halign(GTK_WIDGET(view), GTK_ALIGN_START);
    gtk_widget_set_valign(GTK_WIDGET(view), GTK_ALIGN_START);
    gtk_overlay_add_overlay(impl_->overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
  }
  set_preview_bounds(x, y, width, height);
  webkit_web_view_load_uri(impl_->preview.web_view, url.c_str());
  return impl_->preview.web_view;
}

void Shell::set_preview_bounds(int x, int y, int width, int height) {
  GtkWidget* w = GTK_WIDGET(impl_->preview.web_view);
  if (!w) return;
  // Placed exactly, off the window too: the interface hides the preview by
  // moving it far to the left, and none of it may show then.
  impl_->preview_rect = {x, y, std::max(1, width), std::max(1, height)};
  gtk_widget_set_size_request(w, impl_->preview_rect.width, impl_->preview_rect.height);
  gtk_widget_queue_resize(w);
}

Shell::Place Shell::preview_bounds() const {
  const GdkRectangle& r = impl_->preview_rect;
  return {r.x, r.y, r.width, r.height};
}

void Shell::close_preview() {
  if (!impl_->preview.web_view) return;
  GtkWidget* w = GTK_WIDGET(impl_->preview.web_view);
  impl_->drop_view(impl_->preview);
  gtk_widget_destroy(w);
}

WebKitWebView* Shell::preview_view() const { return impl_->preview.web_view; }

std::string Shell::app_origin() const { return std::string(context::kAppOrigin); }

}  // namespace quillmark::shell
