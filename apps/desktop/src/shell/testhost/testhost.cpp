#include "testhost/testhost.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>

#include "app/setup.hpp"
#include "client/events.hpp"
#include "commands/project/project_create.hpp"
#include "commands/project/thumbnails.hpp"
#include "context/assets.hpp"
#include "context/context.hpp"
#include "preview/port.hpp"
#include "preview/state.hpp"
#include "shopify/runtime_install.hpp"
#include "updater/settings.hpp"

namespace quillmark::testhost {

namespace {

// The script path that `with_marker` writes into every page; `on_http` answers it with
// `marker_script` before any asset lookup.
constexpr const char* kMarkerPath = "/__quillmark/shell.js";

// The page-side bridge, which runs only in the top frame. `post` gives each message the next id,
// connects lazily, and queues the text until the socket opens. Replies resolve the promise waiting
// on their id. Pushes go to every attached sink, or wait in `inbox` until the first `attach`. On
// close, every pending promise is rejected and the socket is dropped, so the next `post`
// reconnects. `%SOCKET%` is replaced by `marker_script`.
constexpr const char* kMarker = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const url = '%SOCKET%';
  const waiting = new Map();
  const queued = [];
  const sinks = [];
  const inbox = [];
  let socket = null;
  let nextId = 1;
  const deliver = (m) => {
    if (sinks.length === 0) inbox.push(m);
    else for (const s of sinks) s(m);
  };
  const connect = () => {
    socket = new WebSocket(url);
    socket.onopen = () => {
      for (const text of queued.splice(0)) socket.send(text);
    };
    socket.onmessage = (ev) => {
      let m;
      try {
        m = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (typeof m.reply === 'number') {
        const w = waiting.get(m.reply);
        if (w) {
          waiting.delete(m.reply);
          w.resolve(m.answer);
        }
      } else if (m.push) {
        deliver(m.push);
      }
    };
    socket.onclose = () => {
      for (const w of waiting.values()) w.reject(new Error('The connection to the shell closed.'));
      waiting.clear();
      socket = null;
    };
  };
  const shell = Object.freeze({
    transport: 'websocket',
    platform: 'linux',
    post: (message) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        waiting.set(id, { resolve, reject });
        const text = JSON.stringify(Object.assign({ id }, message));
        if (!socket) connect();
        if (socket.readyState === WebSocket.OPEN) socket.send(text);
        else queued.push(text);
      }),
    attach: (sink) => {
      sinks.push(sink);
      for (const m of inbox.splice(0)) sink(m);
    },
  });
  Object.defineProperty(window, '__QUILLMARK_SHELL__', { value: shell });
})();
)JS";

// Every answer gets no-store and nosniff; a Content-Security-Policy header is set only when one is
// given. The body is copied into the message (SOUP_MEMORY_COPY), so the local string may end with
// the call.
void respond(SoupServerMessage* msg, int status, const char* type, std::string body, const std::string& csp = {}) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  if (!csp.empty()) soup_message_headers_replace(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// The page with the marker placed before any of its own scripts.
std::string with_marker(std::string html) {
  std::string tag = fmt::format("<script src=\"{}\"></script>", kMarkerPath);
  auto head = html.find("<head>");
  // `head + 6` is just past the six characters of "<head>". Only that exact tag matches, so `<head
  // lang="en">` or `<HEAD>` puts the tag at the very start of the document instead.
  if (head != std::string::npos) html.insert(head + 6, tag);
  else html.insert(0, tag);
  return html;
}

}  // namespace

std::string marker_script(int port) {
  std::string s = kMarker;
  std::string url = fmt::format("ws://127.0.0.1:{}/ipc/main", port);
  s.replace(s.find("%SOCKET%"), 8, url);
  return s;
}

Result<HostOptions> parse_options(const std::vector<std::string>& args) {
  HostOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument as the current option's value and advances `i` past it, so the
    // loop does not read it as an option. When the option is the last argument this gives "--x
    // needs a value".
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return err(fmt::format("{} needs a value", a));
      return args[++i];
    };
    if (a == "--port") {
      auto v = value();
      if (!v) return err(v.error());
      int port = -1;
      try {
        std::size_t used = 0;
        // `used` rejects trailing text: "80x" parses as 80 with used 2 of 3, so the port becomes
        // -1 and is refused. A non-number or an out-of-range value throws and leaves -1. Port 0
        // passes and means any free port.
        port = std::stoi(*v, &used);
        if (used != v->size()) port = -1;
      } catch (...) {
      }
      if (port < 0 || port > 65535) return err(fmt::format("--port: {} is not a port number", *v));
      o.port = port;
    } else if (a == "--platform-base-url" || a == "--ca-file" || a == "--data-dir" || a == "--updater-pubkey" ||
               a == "--runtime-download-url" || a == "--runtime-sha256" || a == "--dawn-download-url" ||
               a == "--dawn-sha256" || a == "--updater-program") {
      // These options are grouped so the value is checked once. The final else can only be
      // "--data-dir", the one name left in the list. A repeated option keeps its last value.
      auto v = value();
      if (!v) return err(v.error());
      if (a == "--platform-base-url") o.platform_base_url = *v;
      else if (a == "--ca-file") o.ca_file = *v;
      else if (a == "--updater-pubkey") o.updater_pubkey = *v;
      else if (a == "--runtime-download-url") o.runtime_download_url = *v;
      else if (a == "--runtime-sha256") o.runtime_sha256 = *v;
      else if (a == "--dawn-download-url") o.dawn_download_url = *v;
      else if (a == "--dawn-sha256") o.dawn_sha256 = *v;
      else if (a == "--updater-program") o.updater_program = *v;
      else o.data_dir = *v;
    } else {
      return err(fmt::format("unknown option {}", a));
    }
  }
  return o;
}

// `socket` holds its own reference, taken in `on_websocket` and released by the idle callback
// after close or by the destructor. `origin` is the normalized Origin header, empty when the
// client sent none.
struct Host::Connection {
  SoupWebsocketConnection* socket = nullptr;
  std::shared_ptr<shell::Endpoint> endpoint;
  std::string origin;
};

namespace {

// The host's native side: events reach the connected pages; nothing opens on
// this machine (a test must never start a browser), the requests are logged.
class HostSide final : public client::AccountShell {
 public:
  // The account shell's native side in the host. `open_url` and `reveal_file` only log and record
  // the request, then report success. `present_main_window` does nothing, since there is no
  // window.
  HostSide(shell::Router* router, std::shared_ptr<Host::Requests> requests)
      : router_(router), requests_(std::move(requests)) {}
  void emit(std::string_view event, const json::OrderedJson& payload) override {
    router_->emit(std::string(event), payload);
  }
  Status open_url(const std::string& url) override {
    g_printerr("[testhost] would open %s\n", context::origin_of(url).value_or("a link").c_str());
    std::lock_guard lock(requests_->mutex);
    requests_->opened.push_back(url);
    return {};
  }
  Status reveal_file(const std::filesystem::path& path) override {
    g_printerr("[testhost] would show %s\n", path.filename().c_str());
    std::lock_guard lock(requests_->mutex);
    requests_->shown.push_back(path.string());
    return {};
  }
  void present_main_window() override {}

 private:
  shell::Router* router_;
  std::shared_ptr<Host::Requests> requests_;
};

// `soup_message_body_flatten` returns a new GBytes, which is released after copying. A missing
// body gives an empty string, which the strict parse then rejects.
std::string request_body(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = body ? soup_message_body_flatten(body) : nullptr;
  std::string out;
  if (bytes) {
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    out.assign(p, n);
    g_bytes_unref(bytes);
  }
  return out;
}

// A text member of a JSON request body, or an error for the test to read.
Result<std::string> body_text(SoupServerMessage* msg, std::string_view member) {
  // An unparsable body gives the parse error, prefixed so a test can read it; otherwise the result
  // is whatever `get_string` finds for `member`.
  auto parsed = json::parse_strict(request_body(msg));
  if (!parsed) return err("the body is not JSON: " + parsed.error());
  return json::get_string(*parsed, member);
}

}  // namespace

// Uses `port_`, the port actually bound, so with `--port 0` the origin names the real port.
std::string Host::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

Result<std::unique_ptr<Host>> Host::start(const HostOptions& options) {
  std::unique_ptr<Host> host(new Host());
  host->options_ = options;
  host->server_ = soup_server_new("server-header", "quillmark-testhost", nullptr);
  GError* error = nullptr;
  // Loopback only, never another address.
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // `parse_options` limits the port to 0–65535, so the cast to guint16 keeps its value.
  GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(options.port));
  g_object_unref(loopback);
  gboolean ok = soup_server_listen(host->server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!ok) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return err(fmt::format("could not listen on 127.0.0.1:{}: {}", options.port, message));
  }
  GSList* uris = soup_server_get_uris(host->server_);
  // The bound port comes from the server's URIs, which is what makes port 0 usable; `options.port`
  // is only the fallback when no URI is listed.
  host->port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : options.port;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  app::PrepareOptions prepare;
  // Pages must be allowed to connect to the host's WebSocket, and the host's HTTP origin must
  // count as one of the application's own for the permission check. This is why listening comes
  // first.
  prepare.context.extra_connect_src.push_back(fmt::format("ws://127.0.0.1:{}", host->port_));
  prepare.context.extra_app_origins.push_back(host->origin());
  prepare.context.updater_pubkey = options.updater_pubkey;
  host->core_ = app::prepare(prepare);
  host->router_ = std::make_unique<shell::Router>(shell::gate_for(host->core_.context, host->core_.dispatcher));

  // The set-up hook, with the platform, its CA file and the data folder the
  // tests chose.
  app::SetupShell setup;
  // The data folder is made absolute once, so a later change of working directory does not move
  // it.
  setup.shell = std::make_shared<HostSide>(host->router_.get(), host->requests_);
  if (!options.data_dir.empty()) {
    std::filesystem::path dir = std::filesystem::absolute(options.data_dir);
    setup.data_dir = [dir]() -> std::optional<std::filesystem::path> { return dir; };
  }
  if (!options.platform_base_url.empty()) setup.account.api.base_url = options.platform_base_url;
  if (!options.ca_file.empty()) setup.account.api.ca_file = options.ca_file.string();
  // A failed set-up ends start-up; the partly built Host is destroyed on return, which shuts the
  // preview and disconnects the server.
  if (auto status = app::setup(*host->core_.state, *host->core_.context, std::move(setup)); !status) {
    return err(fmt::format("start-up failed: {}", status.error()));
  }
  if (!options.updater_program.empty()) {
    auto updater = std::make_shared<updater::UpdaterSettings>();
    updater->program = updater::ProgramLocation{std::filesystem::absolute(options.updater_program), "quillmark"};
    // The restart after an install always succeeds without starting anything.
    updater->restart = [](const std::filesystem::path&, const std::vector<std::string>&) -> Status { return {}; };
    host->core_.state->manage(std::move(updater));
  }
  // Either option alone installs runtime settings. A missing URL leaves `node_origin` empty, and a
  // missing hash keeps the default `node_sha256`.
  if (!options.runtime_download_url.empty() || !options.runtime_sha256.empty()) {
    auto runtime = std::make_shared<runtime::RuntimeSettings>();
    runtime->node_origin = options.runtime_download_url;
    if (!options.runtime_sha256.empty()) runtime->node_sha256 = options.runtime_sha256;
    if (!options.ca_file.empty()) runtime->ca_file = options.ca_file.string();
    host->core_.state->manage(std::move(runtime));
  }
  if (!options.dawn_download_url.empty() || !options.dawn_sha256.empty()) {
    auto projects = std::make_shared<commands::ProjectSettings>();
    projects->dawn.origin = options.dawn_download_url;
    if (!options.dawn_sha256.empty()) projects->dawn.sha256 = options.dawn_sha256;
    if (!options.ca_file.empty()) projects->dawn.ca_file = options.ca_file.string();
    host->core_.state->manage(std::move(projects));
  }

  // The store preview: the stand-in in place of the shell's web view, its
  // events through the router as the shell's go through its native side.
  preview::Backend backend;
  backend.view = host->preview_;
  backend.emit = [router = host->router_.get()](std::string_view event, const json::OrderedJson& payload) {
    router->emit(std::string(event), payload);
  };
  host->core_.state->manage(std::make_shared<preview::Backend>(std::move(backend)));
  host->core_.state->manage(
      std::shared_ptr<preview::PreviewPort>(std::make_shared<preview::DesktopPreviewPort>(*host->core_.state)));

  // Both paths share one handler; the view label is the last path segment, "main" or "preview".
  for (const char* path : {"/ipc/main", "/ipc/preview"}) {
    soup_server_add_websocket_handler(host->server_, path, nullptr, nullptr,
                                      reinterpret_cast<SoupServerWebsocketCallback>(&Host::on_websocket),
                                      host.get(), nullptr);
  }
  // A null path makes `on_http` receive every HTTP request. Both handlers get the raw Host
  // pointer, so the Host must outlive the server's callbacks; the destructor disconnects the
  // server.
  soup_server_add_handler(host->server_, nullptr, reinterpret_cast<SoupServerCallback>(&Host::on_http), host.get(),
                          nullptr);
  return host;
}

// The preview is shut first so it reports nothing while the connections go. Each endpoint is
// closed and its socket reference dropped before the server is disconnected and released.
Host::~Host() {
  preview_->shut();
  for (auto& c : connections_) {
    c->endpoint->close();
    if (c->socket) g_object_unref(c->socket);
  }
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

void Host::on_http(SoupServer*, void* m, const char* path_c, void*, void* self) {
  auto* host = static_cast<Host*>(self);
  auto* msg = static_cast<SoupServerMessage*>(m);
  std::string method = soup_server_message_get_method(msg);
  std::string path = path_c ? path_c : "/";
  // Test routes are matched before the method check, so they may be POSTs.
  if (path.rfind("/__test/", 0) == 0) {
    host->on_test(msg, method, path);
    return;
  }
  if (method != "GET" && method != "HEAD") {
    respond(msg, 405, "text/plain", "method not allowed");
    return;
  }
  if (path == kMarkerPath) {
    respond(msg, 200, "text/javascript", marker_script(host->port_));
    return;
  }
  const auto* window = host->core_.context->window("main");
  // "/" serves the main window's page as the context describes it, or "/index.html" if there is no
  // such window.
  if (path == "/") path = window ? window->page : "/index.html";
  auto asset = assets::find(path);
  // The store list's pictures, as the shell serves them.
  if (!asset) asset = commands::thumbnail_for_request(path);
  if (!asset) {
    g_printerr("[assets] no asset at %s\n", path.c_str());
    respond(msg, 404, "text/plain", "not found");
    return;
  }
  std::string body = std::move(asset->bytes);
  // `rfind(..., 0)` is a prefix test, so "text/html; charset=utf-8" also gets the marker; no other
  // content type does.
  if (asset->content_type.rfind("text/html", 0) == 0) body = with_marker(std::move(body));
  // The policy is chosen for the path after "/" has been mapped to the page.
  respond(msg, 200, asset->content_type.c_str(), std::move(body), host->core_.context->csp_for_page(path));
}

// `requests_` is shared with both shell ports, so it is read under its mutex.
json::OrderedJson Host::test_state() {
  json::OrderedJson s;
  s["window"] = window_ops_;
  s["preview"] = preview_->state();
  std::lock_guard lock(requests_->mutex);
  s["opened"] = requests_->opened;
  s["shown"] = requests_->shown;
  return s;
}

// The tests' own requests: what the host recorded, and what a merchant does
// in the store preview.
void Host::on_test(void* m, const std::string& method, const std::string& path) {
  auto* msg = static_cast<SoupServerMessage*>(m);
  // Success answers 200 with "{}"; failure answers 409 with `{"error": text}`.
  auto answer = [msg](const Status& status) {
    if (status) respond(msg, 200, "application/json", "{}");
    else respond(msg, 409, "application/json", json::compact(json::OrderedJson{{"error", status.error()}}));
  };
  if (method == "GET" && path == "/__test/state") {
    respond(msg, 200, "application/json", json::compact(test_state()));
  } else if (method == "POST" && path == "/__test/preview/load") {
    auto target = body_text(msg, "path");
    // A bad body becomes the error status; otherwise `follow` decides, and it refuses what the
    // navigation rule would refuse.
    answer(target ? preview_->follow(*target) : Status(err(target.error())));
  } else if (method == "POST" && path == "/__test/preview/answer") {
    auto text = body_text(msg, "text");
    if (text) preview_->queue_answer(*text);
    answer(text ? Status() : Status(err(text.error())));
  } else {
    respond(msg, 404, "text/plain", "not found");
  }
}

void Host::on_websocket(SoupServer*, void* m, const char* path_c, void* conn_v, void* self) {
  auto* host = static_cast<Host*>(self);
  auto* msg = static_cast<SoupServerMessage*>(m);
  auto* socket = static_cast<SoupWebsocketConnection*>(conn_v);
  std::string path = path_c ? path_c : "";
  // If there is no slash, `rfind` gives npos, and npos + 1 wraps to 0, so the whole path becomes
  // the label.
  std::string label = path.substr(path.rfind('/') + 1);
  const char* origin_header = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");

  auto c = std::make_shared<Connection>();
  // The host takes its own reference so the socket stays valid until the idle release after
  // "closed".
  c->socket = SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket));
  // Raised from the library's default to the limit worked out in the header.
  soup_websocket_connection_set_max_incoming_payload_size(c->socket, kMaxMessageBytes);
  // The Origin header as the page sent it; the permission check compares it
  // exactly. No header (a client that is no page) gives no origin at all.
  c->origin = origin_header ? context::origin_of(origin_header).value_or("") : "";
  // Only weak pointers reach the callbacks. The endpoint's push callback would otherwise hold the
  // Connection that owns the endpoint, and neither would ever be freed.
  std::weak_ptr<Connection> weak = c;
  c->endpoint = std::make_shared<shell::Endpoint>(label, g_main_context_default(), [weak](const std::string& push) {
    auto conn = weak.lock();
    if (!conn || soup_websocket_connection_get_state(conn->socket) != SOUP_WEBSOCKET_STATE_OPEN) return;
    // `push` is already JSON text and goes into the frame unquoted.
    std::string frame = fmt::format(R"({{"push":{}}})", push);
    soup_websocket_connection_send_text(conn->socket, frame.c_str());
  });
  if (label == "main") {
    // Only the main view records window operations; the host has no window to apply them to.
    c->endpoint->set_window_ops([host](const std::string& op) -> Status {
      host->window_ops_.push_back(op);
      g_printerr("[testhost] window %s\n", op.c_str());
      return {};
    });
  }
  host->router_->add(c->endpoint);
  host->connections_.push_back(c);

  struct Ctx {
    Host* host;
    std::weak_ptr<Connection> conn;
  };
  // The context is freed by the destroy notify when the signal handler goes away with the socket.
  auto* ctx = new Ctx{host, weak};
  g_signal_connect_data(
      socket, "message",
      G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        auto* x = static_cast<Ctx*>(data);
        auto conn = x->conn.lock();
        // Binary frames, and frames after the connection has gone, are ignored.
        if (!conn || type != SOUP_WEBSOCKET_DATA_TEXT) return;
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        std::string text(bytes, size);
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        std::uint64_t id = 0;
        // The id is read only when it is an unsigned number; otherwise the reply carries 0, which
        // matches no waiting promise because the page numbers from 1.
        if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_number_unsigned()) {
          id = parsed["id"].get<std::uint64_t>();
        }
        std::weak_ptr<Connection> weak_conn = conn;
        x->host->router_->handle(conn->endpoint, conn->origin, text, [weak_conn, id](const std::string& reply) {
          auto c2 = weak_conn.lock();
          if (!c2 || soup_websocket_connection_get_state(c2->socket) != SOUP_WEBSOCKET_STATE_OPEN) return;
          // `reply` is JSON text and is placed into the frame as is.
          std::string frame = fmt::format(R"({{"reply":{},"answer":{}}})", id, reply);
          soup_websocket_connection_send_text(c2->socket, frame.c_str());
        });
      }),
      ctx, +[](gpointer data, GClosure*) { delete static_cast<Ctx*>(data); }, static_cast<GConnectFlags>(0));
  g_signal_connect_data(
      socket, "closed",
      G_CALLBACK(+[](SoupWebsocketConnection* s, gpointer data) {
        // Looks the connection up by its socket. None is found once the destructor or an earlier
        // close has removed it, and then nothing is done.
        auto* host = static_cast<Host*>(data);
        auto it = std::find_if(host->connections_.begin(), host->connections_.end(),
                               [s](const std::shared_ptr<Connection>& c) { return c->socket == s; });
        if (it == host->connections_.end()) return;
        auto conn = *it;
        host->connections_.erase(it);
        // The endpoint is closed and taken out of the router before the Connection can be freed,
        // so no push or reply routes to it.
        conn->endpoint->close();
        host->router_->remove(conn->endpoint);
        // The connection object goes once this handler has returned.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer p) -> gboolean {
              // The heap shared_ptr kept the Connection alive until now; the socket reference is
              // released and cleared before the holder is deleted.
              auto* keep = static_cast<std::shared_ptr<Connection>*>(p);
              g_object_unref((*keep)->socket);
              (*keep)->socket = nullptr;
              delete keep;
              return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Connection>(conn), nullptr);
      }),
      host, nullptr, static_cast<GConnectFlags>(0));
}

}  // namespace quillmark::testhost
