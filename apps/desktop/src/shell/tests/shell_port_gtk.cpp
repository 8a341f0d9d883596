// The shell as the command bodies reach it: the window's focus asked from
// worker threads, theme files shown and never run, notifications from worker
// threads, the web-page opener.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "ports/event_sink.hpp"
#include "shell/shell_port_gtk.hpp"
#include "support/harness.hpp"
#include "support/notification_service.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace quillmark;
using app::WindowFocus;
namespace fs = std::filesystem;

// Runs `fn` on a worker thread while the main loop keeps turning.
template <class F>
auto on_worker(F fn) {
  // Value-initialised, so a worker that never finishes still leaves a defined value to return. Its
  // type is fn's return type, so fn must return something default-constructible; the notification
  // tests return 0 for that reason.
  decltype(fn()) result{};
  std::atomic<bool> done{false};
  // Captures result and done by reference. The join below keeps both alive until the worker has
  // stopped writing them.
  std::thread worker([&] {
    result = fn();
    done = true;
  });
  // Spinning rather than joining keeps the main loop turning while the worker waits. A plain join
  // here would freeze the loop, as the impatient case below does on purpose.
  bool finished = qmtest::spin_until([&] { return done.load(); });
  // Runs whether or not the spin finished, so a worker still waiting for its answer blocks here.
  worker.join();
  EXPECT_TRUE(finished) << "the worker got no answer";
  return result;
}

using qmtest::read_text;

// Writes the text byte for byte. The temporary stream is flushed and closed at the end of the
// statement, before the permissions change. With executable set, the permissions become exactly
// owner read, write and execute, with group and other bits cleared.
void write_file(const fs::path& file, const std::string& text, bool executable = false) {
  std::ofstream(file, std::ios::binary) << text;
  if (executable) fs::permissions(file, fs::perms::owner_all);
}

// Opens and presents a second 200×100 top-level window so that the main window loses the focus.
// The caller owns it and destroys it with gtk_widget_destroy.
GtkWindow* focus_thief() {
  GtkWindow* other = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(other, 200, 100);
  gtk_widget_show_all(GTK_WIDGET(other));
  gtk_window_present(other);
  return other;
}

TEST(ShellPortGtk, TheWindowsFocusIsAnsweredForWorkersAndIsNoWindowOnceClosed) {
  qmtest::Harness h;
  // A question that is never carried would outlast the harness's guard.
  std::unique_ptr<shell::GtkShellPort> port;
  h.run([&](shell::Shell& s) {
    // Five minutes, so questions answered in the usual way never reach the deadline.
    port = std::make_unique<shell::GtkShellPort>(s, std::chrono::minutes(5));
    auto ask = [&] { return port->main_window_focus(); };

    s.present();
    // Polled from the main thread with the larger limit of 10000 before the same question is asked
    // from a worker.
    ASSERT_TRUE(qmtest::spin_until([&] { return port->main_window_focus() == WindowFocus::Focused; }, 10000));
    EXPECT_EQ(on_worker(ask), WindowFocus::Focused);

    GtkWindow* other = focus_thief();
    ASSERT_TRUE(qmtest::spin_until([&] { return port->main_window_focus() == WindowFocus::NotFocused; }, 10000));
    EXPECT_EQ(on_worker(ask), WindowFocus::NotFocused);
    gtk_widget_destroy(GTK_WIDGET(other));

    // A main loop that does not answer in time: "not focused" after the deadline.
    shell::GtkShellPort impatient(s, std::chrono::milliseconds(20));
    // Starts as Focused, so the expected NotFocused can only come from the port.
    WindowFocus late = WindowFocus::Focused;
    std::thread blocked([&] { late = impatient.main_window_focus(); });
    blocked.join();  // the main loop stands still meanwhile
    // The 20 ms deadline ran out while join held the main thread, so the port fell back to
    // NotFocused.
    EXPECT_EQ(late, WindowFocus::NotFocused);
    qmtest::settle();  // the question that came too late is answered to no one

    gtk_window_close(s.main_window());
    // The shell drops its window pointer only once the close has gone through the loop; then both
    // the main thread and a worker get NoWindow.
    ASSERT_TRUE(qmtest::spin_until([&] { return s.main_window() == nullptr; }));
    EXPECT_EQ(port->main_window_focus(), WindowFocus::NoWindow);
    EXPECT_EQ(on_worker(ask), WindowFocus::NoWindow);
  });
  // The port outlives the shell.
  h.shell.reset();
  // Starts as Focused so that NoWindow must come from the port, asked from a bare thread after the
  // shell is gone.
  WindowFocus after = WindowFocus::Focused;
  std::thread([&] { after = port->main_window_focus(); }).join();
  EXPECT_EQ(after, WindowFocus::NoWindow);
}

// Default applications of this test's own, found by GIO in its data folders:
// a text viewer, an image viewer, a browser, and a "runner" that is the
// default for scripts, desktop entries and programs (as an interpreter may be
// on a real desktop): each a recorder script that writes the arguments it was
// started with to its own file; the runner then runs the file.
struct Desktop {
  // Each Desktop gets its own temporary folder holding its scripts, records, data and config.
  fs::path home = qmtest::temp_dir("port");
  fs::path ran = home / "ran.txt";  // what a launched theme file would leave

  // For example, "image" records to home/image.txt.
  fs::path record(const std::string& app) const { return home / (app + ".txt"); }

  Desktop() {
    fs::create_directories(home / "data/applications");
    fs::create_directories(home / "config");
    std::string defaults = "[Default Applications]\n";
    // Each pair names a recorder and its ';'-terminated list of types. The runner claims every
    // type that could make a file run.
    for (auto [app, types] : {std::pair<std::string, std::string>{"text", "text/plain;"},
                              {"image", "image/png;"},
                              {"browser", "x-scheme-handler/https;x-scheme-handler/http;"},
                              {"runner", "application/x-shellscript;application/x-desktop;application/javascript;"
                                         "text/html;application/x-executable;"}}) {
      fs::path script = home / (app + ".sh");
      // Each argument goes on its own line into a .part file, which is then renamed. opened_with
      // waits for the final name, so it never reads a half-written record. Only the runner then
      // execs its first argument.
      write_file(script,
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record(app).string() +
                     ".part'\nmv '" + record(app).string() + ".part' '" + record(app).string() + "'\n" +
                     (app == "runner" ? "exec \"$1\"\n" : ""),
                 true);
      // The browser entry takes %u (a URI) and the others %f (a file path), so each recorder gets
      // one argument.
      write_file(home / "data/applications" / ("qm-test-" + app + ".desktop"),
                 "[Desktop Entry]\nType=Application\nName=Test " + app + "\nExec=" + script.string() +
                     (app == "browser" ? " %u" : " %f") + "\nMimeType=" + types + "\n");
      // Turns each type up to its ';' into a default line. For example, "image/png;" yields
      // "image/png=qm-test-image.desktop". Every list in the table ends with ';', which this loop
      // relies on to stop.
      for (std::string_view rest = types; !rest.empty();) {
        auto end = rest.find(';');
        defaults += std::string(rest.substr(0, end)) + "=qm-test-" + app + ".desktop\n";
        rest.remove_prefix(end + 1);
      }
    }
    write_file(home / "config/mimeapps.list", defaults);
    // Points GIO's user data and config folders at this home, so only the test's entries and
    // defaults are found there.
    g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    // Ours first; the system's for the content-type database.
    g_setenv("XDG_DATA_DIRS", ((home / "data").string() + ":/usr/share").c_str(), TRUE);
  }

  // The arguments `app` got, once it has run.
  std::string opened_with(const std::string& app) const {
    bool got = qmtest::spin_until([&] { return fs::exists(record(app)); }, 10000);
    EXPECT_TRUE(got) << app << " was not started";
    // Returns "" when nothing was started, so the caller's comparison also fails and shows what
    // was expected.
    return got ? read_text(record(app)) : "";
  }
  void forget() const {
    // Clears every record, so a launch from an earlier case cannot satisfy the next check.
    // Removing a missing file just returns false.
    for (const char* app : {"text", "image", "browser", "runner"}) fs::remove(record(app));
  }
};

TEST(ShellPortGtk, ThemeFilesAreShownWithTheViewerOfTheirTypeAndNeverRun) {
  Desktop desktop;
  fs::path theme = desktop.home / "theme";
  fs::create_directories(theme / "assets");
  // Any run of a theme file built from this appends to ran.txt, which the checks look for.
  std::string side_effect = "#!/bin/sh\necho ran >> '" + desktop.ran.string() + "'\n";
  // A 1×1 PNG.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
                        "\0\0\0\rIDATx\x9c\x63\xf8\x0f\x04\0\x09\xfb\x03\xfd\xe3\x55\xf2\x9c"
                        "\0\0\0\0IEND\xae\x42\x60\x82",
                        67);
  // name is relative to the theme folder; viewer names the recorder that should receive the path.
  struct Case {
    std::string name;
    std::string content;
    bool executable;
    std::string viewer;
  };
  // Scripts, desktop entries, JavaScript and the layout file all expect the text viewer, even
  // where the runner is their default type's application; only the PNG expects the image viewer.
  const std::vector<Case> cases = {
      {"assets/deploy.sh", side_effect, true, "text"},
      {"assets/setup", side_effect, true, "text"},  // a script known only by its first line
      {"assets/theme.desktop",
       "[Desktop Entry]\nType=Application\nName=Theme\nExec=/bin/sh -c \"echo ran >> '" + desktop.ran.string() +
           "'\"\n",
       true, "text"},
      {"assets/plain.desktop", "[Desktop Entry]\nType=Application\nName=Theme\nExec=/bin/true\n", false, "text"},
      {"assets/main.js", "console.log('hi');\n", true, "text"},
      {"layout/theme.liquid", "<html>{{ content_for_layout }}</html>\n", false, "text"},
      {"assets/logo.png", png, false, "image"},
  };
  for (const auto& c : cases) {
    fs::create_directories((theme / c.name).parent_path());
    write_file(theme / c.name, c.content, c.executable);
  }
  // A symbolic link to an executable script, refused below as not a file.
  fs::create_symlink(theme / "assets/deploy.sh", theme / "assets/link.sh");
  // Six binary bytes, refused below because no application can show them.
  write_file(theme / "assets/blob.qmdata", std::string("\0\x01\x02\x03\xff\xfe", 6));

  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    shell::GtkShellPort port(s);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      desktop.forget();
      fs::path file = theme / c.name;
      // Commands call from worker threads.
      auto status = on_worker([&] { return port.view_file(file); });
      ASSERT_TRUE(status.ok()) << status.error();
      // The viewer got exactly one argument, the full path.
      EXPECT_EQ(desktop.opened_with(c.viewer), file.string() + "\n");
      EXPECT_FALSE(fs::exists(desktop.record("runner"))) << "the default application of its own type was used";
      EXPECT_FALSE(fs::exists(desktop.ran)) << "the file itself was run";
    }

    // Clears the records first, so the text record checked at the end can only come from a refused
    // call.
    desktop.forget();
    struct Refused {
      fs::path file;
      std::string starts;
    };
    // Each refused path with the start of its error. "assets/deploy.sh" is relative and is refused
    // as not a file, even though the same name exists inside the theme.
    for (const auto& r : std::vector<Refused>{{theme / "assets/missing.css", "Couldn't read the file: "},
                                              {theme / "assets", shell::kNotAFile},
                                              {theme / "assets/link.sh", shell::kNotAFile},
                                              {"assets/deploy.sh", shell::kNotAFile},
                                              {theme / "assets/blob.qmdata",
                                               "No application on this computer can show this file."}}) {
      // Called on the main thread here, unlike the worker calls above.
      auto status = port.view_file(r.file);
      ASSERT_FALSE(status.ok()) << r.file;
      // rfind with position 0 is a starts-with test.
      EXPECT_EQ(status.error().rfind(r.starts, 0), 0u) << status.error();
    }
    // Lets any launch that slipped through happen before the records are checked.
    qmtest::settle();
    EXPECT_FALSE(fs::exists(desktop.record("text")));
    EXPECT_FALSE(fs::exists(desktop.ran));
  });
}

TEST(ShellPortGtk, OnlyWebPagesReachTheBrowserAlsoThroughACommand) {
  Desktop desktop;
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    // Shared, because the same port is later registered as an app::ShellPort.
    auto port = std::make_shared<shell::GtkShellPort>(s);
    // Mixed-case schemes, file, data, mailto, the empty string and a host without a scheme all get
    // exactly kOnlyWebPages.
    for (const char* refused : {"javascript:alert(1)", "JavaScript:alert(1)", "file:///etc/passwd", "data:text/html,x",
                                "mailto:a@b.c", "", "admin.shopify.com"}) {
      auto status = port->open_url(refused);
      ASSERT_FALSE(status.ok()) << refused;
      EXPECT_EQ(status.error(), shell::kOnlyWebPages);
    }
    qmtest::settle();
    EXPECT_FALSE(fs::exists(desktop.record("browser")));

    // The command body finds the registered port.
    ASSERT_TRUE(qmtest::core().state->manage(std::shared_ptr<app::ShellPort>(port)));
    std::string reply = qmtest::call(s.main_view(), "open_shopify_login",
                                     R"({"url": "https://admin.shopify.com/store/aurora/themes"})");
    EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    // The browser got the whole URL, path included, as its one argument.
    EXPECT_EQ(desktop.opened_with("browser"), "https://admin.shopify.com/store/aurora/themes\n");
  });
}

TEST(ShellPortGtk, NotificationsFromWorkersReachTheServiceOnlyWhenTheWindowIsNotLookedAt) {
  // Selects GIO's freedesktop backend, so notifications travel over D-Bus to the test's service.
  g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
  qmtest::NotificationService service;
  std::unique_ptr<shell::GtkShellPort> port;
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    // The port is made only once the service owns its name, so the first notification has
    // somewhere to go.
    ASSERT_TRUE(qmtest::spin_until([&] { return service.owned; }));
    port = std::make_unique<shell::GtkShellPort>(s);

    // The lambda returns 0 only so that on_worker has a value to hold.
    on_worker([&] {
      port->notify("Your theme is ready", "aurora-coffee was pushed.");
      return 0;
    });
    ASSERT_TRUE(qmtest::spin_until([&] { return service.shown.size() == 1; }));
    EXPECT_EQ(service.shown[0], (std::pair<std::string, std::string>{"Your theme is ready", "aurora-coffee was pushed."}));

    // The merchant looks at the window: no notification.
    s.present();
    ASSERT_TRUE(qmtest::spin_until([&] { return port->main_window_focus() == WindowFocus::Focused; }, 10000));
    // Sent while the window is focused, so the service must not show it; the exact count of two
    // below checks that.
    on_worker([&] {
      app::notify_attention(*port, app::kQuestionTitle, "Which colour?");
      return 0;
    });
    // Another window takes the focus: the approval is announced, its text cut.
    GtkWindow* other = focus_thief();
    ASSERT_TRUE(qmtest::spin_until([&] { return port->main_window_focus() == WindowFocus::NotFocused; }, 10000));
    // 300 characters go in as the text; the service must receive the first 180.
    std::string long_title(300, 'x');
    on_worker([&] {
      app::notify_attention(*port, app::kApprovalTitle, long_title);
      return 0;
    });
    ASSERT_TRUE(qmtest::spin_until([&] { return service.shown.size() >= 2; }));
    qmtest::settle();
    // Waits for at least two, lets the loop settle, then requires exactly two, so nothing more,
    // including the focused question, was shown.
    ASSERT_EQ(service.shown.size(), 2u);
    EXPECT_EQ(service.shown[1],
              (std::pair<std::string, std::string>{std::string(app::kApprovalTitle), std::string(180, 'x')}));
    gtk_widget_destroy(GTK_WIDGET(other));
  });
  // Once the shell is gone a notification goes nowhere, without a fault.
  h.shell.reset();
  // Sent from a bare thread after the shell is gone; the unchanged count shows it went nowhere.
  std::thread([&] { port->notify("late", "nobody"); }).join();
  qmtest::settle();
  EXPECT_EQ(service.shown.size(), 2u);
}

TEST(ShellPortGtk, TheTestHostOpensNothingAndSaysSo) {
  auto data = qmtest::temp_dir("host-data");
  GError* error = nullptr;
  // Stderr is merged into the stdout pipe, so one stream carries every line the host writes.
  GSubprocess* host = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                     G_SUBPROCESS_FLAGS_STDERR_MERGE),
                                       &error, QM_TESTHOST_BIN, "--data-dir", data.c_str(), nullptr);
  ASSERT_TRUE(host) << (error ? error->message : "");
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(host));
  std::string output, origin;
  // Reads until the listening line appears. substr(24) keeps what follows the 24-character prefix
  // "[testhost] listening on ", which is the origin.
  while (char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
    output += std::string(line) + "\n";
    std::string_view l(line);
    if (l.rfind("[testhost] listening on ", 0) == 0) origin = l.substr(24);
    g_free(line);
    // Stops reading so the host keeps serving; the rest of its output is read after SIGTERM.
    if (!origin.empty()) break;
  }
  ASSERT_FALSE(origin.empty()) << output;

  qmtest::WsClient page;
  ASSERT_TRUE(page.connect("ws" + origin.substr(4) + "/ipc/main", origin.c_str())) << page.error;
  auto answer = page.call(1, "open_shopify_login", {{"url", "https://admin.shopify.com/store/aurora"}});
  EXPECT_EQ(answer["error"], "The test host opens no browser or file viewer.") << answer.dump();
  // The body's own checks still come first.
  answer = page.call(2, "open_shopify_login", {{"url", "https://example.com/"}});
  EXPECT_NE(answer["error"], "The test host opens no browser or file viewer.") << answer.dump();

  // After SIGTERM the loop reads to end of stream, and g_subprocess_wait reaps the process.
  g_subprocess_send_signal(host, SIGTERM);
  while (char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr)) {
    output += std::string(line) + "\n";
    g_free(line);
  }
  g_subprocess_wait(host, nullptr, nullptr);
  // The logged line ends right after the host, so the URL's path never appears in it.
  EXPECT_NE(output.find("[testhost] would open https://admin.shopify.com\n"), std::string::npos) << output;
  // Releases the stream before the subprocess that owns its pipe.
  g_object_unref(out);
  g_object_unref(host);
}

}  // namespace
