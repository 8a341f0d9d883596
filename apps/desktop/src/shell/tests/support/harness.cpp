/*
 * Drives the real shell inside the test process. A core prepared once per process feeds every
 * Harness, and each Harness starts a Shell and runs a test body from an idle callback once the
 * main page has loaded. Scripts in web views, commands through the dispatcher and frame waits all
 * block by turning the default main context, so WebKit, GDK and dispatcher callbacks run on the
 * calling thread meanwhile. The geometry helpers report places as "x,y wxh" strings so tests can
 * compare them as text.
 */
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/setup.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/rendering.hpp"
#include "shell/router.hpp"

namespace qmtest {

using namespace quillmark;

namespace {

// Every gtk test process gets XDG data and configuration folders of its own,
// before anything reads them: nothing a test does (a desktop entry, a default
// application, web view data) lands in the account it runs under.
struct OwnXdgFolders {
  // Stays empty when mkdtemp fails; the destructor then removes nothing and the variables keep
  // their inherited values.
  std::filesystem::path root;
  OwnXdgFolders() {
    auto base = std::filesystem::path(QM_TEST_BINARY_DIR) / "tmp";
    std::filesystem::create_directories(base);
    // mkdtemp rewrites the six X's in place, so it needs the writable buffer that tmpl.data()
    // gives.
    std::string tmpl = (base / "xdg-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    root = tmpl;
    for (const char* name : {"data", "config"}) std::filesystem::create_directories(root / name);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing while statics are destroyed at
  // exit.
  ~OwnXdgFolders() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};
// A namespace-scope object: its constructor runs during static initialisation, before main starts
// any test.
const OwnXdgFolders own_xdg_folders;

}  // namespace

app::Core& core() {
  // A function-local static, built on the first call only; every later call returns the same Core.
  static app::Core c = app::prepare();
  return c;
}

// done() is tested before the deadline, so a condition that already holds returns true even with a
// guard of 0. Returns false only when the deadline passes with done() still false.
bool spin_until(const std::function<bool()>& done, int guard_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guard_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A non-blocking iteration returns false when it dispatched nothing; the 500 µs sleep then
    // keeps the loop from spinning hot.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

void settle() {
  // The cap of 100 turns ends the loop even when a source keeps scheduling itself again.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

JsResult run_js(WebKitWebView* view, const std::string& body, const char* world) {
  // st lives on this frame, which stays in spin_until until the callback sets done.
  struct State {
    bool done = false;
    JsResult result;
  } st;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (v) {
          // Indent 0 gives compact JSON. A null return is recorded as the text null.
          char* j = jsc_value_to_json(v, 0);
          s->result.ok = true;
          s->result.json = j ? j : "null";
          g_free(j);
          g_object_unref(v);
        } else {
          s->result.error = error ? error->message : "no result";
          g_clear_error(&error);
        }
        s->done = true;
      },
      &st);
  // On time out ok stays false and this message replaces any error.
  if (!spin_until([&] { return st.done; })) st.result.error = "the script did not finish";
  return st.result;
}

std::string call(WebKitWebView* view, const std::string& cmd, const std::string& args_json) {
  // The command name is JSON-encoded, so it becomes a quoted JS string, while args_json goes in as
  // is and must be a JS expression. Doubled braces are fmt's escape for literal ones. The page
  // name is set once per page and reused.
  std::string body = fmt::format(
      "const shell = window.__QUILLMARK_SHELL__;"
      "if (!shell) return 'no shell marker';"
      "return await shell.post({{page: window.__qmTestPage || (window.__qmTestPage = 'test-page'), cmd: {}, args: {}}});",
      nlohmann::json(cmd).dump(), args_json);
  auto r = run_js(view, body);
  if (!r.ok) return "js error: " + r.error;
  // The reply is a JSON text inside a JSON string.
  auto outer = nlohmann::json::parse(r.json, nullptr, false);
  // post() resolves to a JSON string, so run_js returns it encoded again: "\"no shell marker\""
  // becomes no shell marker. Text that is not a JSON string parses to a discarded value and comes
  // back raw.
  return outer.is_string() ? outer.get<std::string>() : r.json;
}

void open_preview_page(quillmark::shell::Shell& s, const std::string& url, int x, int y, int width, int height) {
  auto r = command("preview_open", {{"url", url}, {"bounds", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}}});
  // ASSERT_TRUE leaves this function only. The caller must check HasFatalFailure to stop the test.
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(spin_until([&] {
    WebKitWebView* v = s.preview_view();
    // readyState is asked only once loading has stopped. It is compared with the JSON text
    // "\"complete\"", since run_js returns JSON.
    return v && !webkit_web_view_is_loading(v) && run_js(v, "return document.readyState;").json == "\"complete\"";
  }));
}

void wait_for_paint(WebKitWebView* view) {
  // Two nested animation frames: the promise resolves only after a whole frame with the current
  // state has been produced.
  run_js(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  // Then let the window show a few more frames, so what the page painted is
  // on screen too.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  // A widget that is not realized has no frame clock, so only the script wait above applies.
  if (!clock) return;
  gint64 start = gdk_frame_clock_get_frame_counter(clock);
  for (int i = 0; i < 3; ++i) gtk_widget_queue_draw(GTK_WIDGET(view));
  spin_until(
      [&] {
        gtk_widget_queue_draw(GTK_WIDGET(view));
        // A draw is queued on every turn so the clock keeps ticking. The wait ends three frames
        // after start or after 3 seconds, and its result is not checked.
        return gdk_frame_clock_get_frame_counter(clock) >= start + 3;
      },
      3000);
  settle();
}

bool save_window_png(GtkWindow* window, const std::filesystem::path& file) {
  // The window's pixels as the X server shows them.
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  if (!w) return false;
  // Reads the whole GdkWindow from its origin; an unrealized window gives no GdkWindow and false.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (!pixbuf) return false;
  gboolean ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

std::shared_ptr<Sent> send(const std::string& name, json::Json args, std::shared_ptr<dispatch::ChannelResolver> channels) {
  auto sent = std::make_shared<Sent>();
  dispatch::Call call;
  call.name = name;
  call.payload = std::move(args);
  call.view_label = "main";
  // The label and origin make the call look as if the main view's page sent it.
  call.origin = "app://localhost";
  call.responder = std::make_shared<dispatch::FunctionResponder>(
      [sent](const json::OrderedJson& v) {
        sent->reply.ok = true;
        sent->reply.value = v;
        sent->done = true;
      },
      [sent](std::string e) {
        sent->reply.error = std::move(e);
        sent->done = true;
      });
  call.channels = std::move(channels);
  // handle() may answer before it returns, in which case the returned Sent is already done.
  core().dispatcher->handle(std::move(call));
  return sent;
}

Reply command(const std::string& name, json::Json args, std::shared_ptr<dispatch::ChannelResolver> channels) {
  auto sent = send(name, std::move(args), std::move(channels));
  // EXPECT, not ASSERT: on time out a failure is recorded and the reply is returned as it stands,
  // with ok false.
  EXPECT_TRUE(spin_until([&] { return sent->done.load(); }, 60000)) << name;
  return sent->reply;
}

bool dev_port_free(int guard_ms) {
  auto taken = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(9292);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A successful connect means something listens on the port; a refused one counts as free.
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return answered;
  };
  return spin_until([&] { return !taken(); }, guard_ms);
}

std::string preview_slot(shell::Shell& s) {
  auto r = run_js(s.main_view(),
                  "const s = document.querySelector('[data-testid=preview-slot]');"
                  "if (!s) return 'none';"
                  "const b = s.getBoundingClientRect();"
                  "return `${Math.round(b.left)},${Math.round(b.top)} ${Math.round(b.width)}x${Math.round(b.height)}`;");
  auto v = nlohmann::json::parse(r.json, nullptr, false);
  // E.g. "\"10,40 300x200\"" becomes 10,40 300x200. A failed script leaves json empty, which does
  // not parse, giving "none".
  return v.is_string() ? v.get<std::string>() : "none";
}

std::string preview_place(shell::Shell& s) {
  GtkWidget* view = GTK_WIDGET(s.preview_view());
  if (!view) return "no view";
  int x = 0, y = 0;
  // Maps the preview's origin into main-view coordinates, in the same form as preview_slot.
  gtk_widget_translate_coordinates(view, GTK_WIDGET(s.main_view()), 0, 0, &x, &y);
  return fmt::format("{},{} {}x{}", x, y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
}

void resize_page(shell::Shell& s, int width, int height) {
  GtkWindow* window = s.main_window();
  GtkWidget* main = GTK_WIDGET(s.main_view());
  int ww = 0, wh = 0;
  gtk_window_get_size(window, &ww, &wh);
  int extra_w = ww - gtk_widget_get_allocated_width(main);
  int extra_h = wh - gtk_widget_get_allocated_height(main);
  // The margin is whatever the window has beside the main view. With a 1000x800 window around a
  // 1000x760 view, asking 800x600 resizes to 800x640.
  gtk_window_resize(window, width + extra_w, height + extra_h);
  auto size = [&] { return run_js(s.main_view(), "return `${innerWidth}x${innerHeight}`;").json; };
  const std::string wanted = fmt::format("\"{}x{}\"", width, height);
  // The wait ends when the page itself reports the wanted inner size, not when GTK has applied it.
  ASSERT_TRUE(spin_until([&] { return size() == wanted; })) << size();
}

std::filesystem::path temp_dir(const std::string& name) {
  // The pid keeps test processes apart. An older folder of the same name is wiped first, so a
  // second call with one name in one process empties the first.
  auto dir = std::filesystem::path(QM_TEST_BINARY_DIR) / "tmp" / fmt::format("{}-{}", name, getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened yields no characters, so the result is empty.
  ss << in.rdbuf();
  return ss.str();
}

std::string solid_jpeg(int width, int height, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The pixbuf has no alpha channel, so the low byte of rgba has no effect.
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string out;
  // On a failed save, out stays empty.
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr))
    out.assign(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

Harness::Harness() {
  auto& c = core();
  gate = shell::gate_for(c.context, c.dispatcher);
  // Captures the core's state handle by value, so the hook does not depend on this Harness.
  hooks.on_exit = [state = c.state] { app::on_exit(*state); };
  // The program's own set-up hook, over a data folder of the test's own (once
  // per process: the account it registers stays for the process).
  hooks.on_ready = [this]() -> Status {
    // One flag for every Harness of the process: later shells skip set-up and report success with
    // a default Status.
    static bool done = false;
    if (done) return {};
    done = true;
    app::SetupShell setup;
    // Reads this->shell, which run() creates before starting the shell.
    setup.shell = shell->native_side();
    auto data = temp_dir("data");
    setup.data_dir = [data] { return std::optional<std::filesystem::path>(data); };
    return app::setup(*core().state, *core().context, std::move(setup));
  };
  options.unique = false;
  // The pid in the id keeps parallel test processes from meeting as one application.
  options.app_id = fmt::format("app.quillmark.test{}", getpid());
  options.web_data_dir = temp_dir("webdata");
}

int Harness::run(const std::function<void(shell::Shell&)>& body) {
  bool started = false;
  auto user_loaded = options.on_main_loaded;
  options.on_main_loaded = [this, &started, &body, user_loaded] {
    if (user_loaded) user_loaded();
    // The user's hook runs on every main-page load, but the body starts only on the first.
    if (started) return;
    started = true;
    // Run the body from an idle callback, outside WebKit's signal emission.
    auto* fn = new std::function<void()>([this, &body] {
      // The interface has made its start-up calls: tests that call through
      // the shell marker themselves do not meet them halfway.
      spin_until([this] {
        // Waits for the title bar or the start-error element. Its result is ignored, so after the
        // guard the body runs anyway.
        return run_js(shell->main_view(),
                      "return !!document.querySelector('header.titlebar, [data-testid=start-error]');")
                   .json == "true";
      });
      body(*shell);
      if (auto_quit) {
        // Quits only while the main window still exists, since the body may have closed it.
        if (shell->main_window()) shell->quit();
        return;
      }
      // With auto_quit off, a one-shot timer records a failure and quits if the application is
      // still running 20 seconds later.
      g_timeout_add_seconds(
          20,
          +[](gpointer self) -> gboolean {
            ADD_FAILURE() << "the application did not end by itself";
            static_cast<Harness*>(self)->shell->quit();
            return G_SOURCE_REMOVE;
          },
          this);
    });
    // The function lives on the heap because it must outlive this signal handler. The destroy
    // notify deletes it once the one-shot source is removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        fn, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  };
  shell::prepare_rendering_environment();
  shell = std::make_unique<shell::Shell>(core().context, gate, hooks, options);
  // A fixed argv keeps the test runner's options away from the shell. arg0 is an array because
  // argv needs char*.
  char arg0[] = "shell-test";
  char* argv[] = {arg0, nullptr};
  int status = shell->run(1, argv);
  // on_main_loaded never fired, so the body never ran.
  if (!started) ADD_FAILURE_AT(__FILE__, __LINE__);
  return status;
}

}  // namespace qmtest
