// The start-up benchmark's reference: a bare WebKitGTK window of the program's
// size with one web view, loading a one-line page from a custom scheme, with
// the same first-frame probe as startup_child. It draws the way the program
// draws on the same machine (without a GPU: no GL in GTK, no DMA-BUF frames,
// no hardware acceleration) and keeps the program's page cache and cache
// model, so it is the best a bare window does there. Nothing else: no
// application object, no bridge beyond the probe's one message handler. It
// prints the same lines as startup_child and ends on SIGTERM with status 0.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "shell/rendering.hpp"
#include "startup_probe.hpp"

namespace {

constexpr const char kPage[] =
    "<!doctype html><html><body><div id=\"root\"><div class=\"app\" data-screen=\"bare\">Bare</div></div></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::fprintf(stderr, "[webview] %s\n", text ? text : "");
  g_free(text);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) quillmark::bench::mark("loaded");
}

}  // namespace

int main(int argc, char** argv) {
  namespace bench = quillmark::bench;
  bench::mark("main");
  bench::announce_pid();
  quillmark::shell::prepare_rendering_environment();
  gtk_init(&argc, &argv);

  WebKitWebContext* web_context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context, "bare", &serve, nullptr, nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(&on_message), nullptr);
  std::string probe = bench::paint_probe_script("(text) => window.webkit.messageHandlers.bench.postMessage(text)");
  WebKitUserScript* script = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (!quillmark::shell::has_gpu())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, +[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
