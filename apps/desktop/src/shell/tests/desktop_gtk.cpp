// The program on the user's desktop: its icons, and the handler of
// quillmark: links it registers for itself at its first start, so that the
// browser sign-in comes back to it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tests/fakes/platform_fake.hpp"
#include "app/deep_link.hpp"
#include "app/setup.hpp"
#include "client/account.hpp"
#include "client/sign_in.hpp"
#include "shell/link_handler.hpp"
#include "support/harness.hpp"
#include "support/program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmark;
using qmtest::Program;

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The default handler of quillmark: links as another program of the same
// home sees it ("" for none).
std::string default_handler(const fs::path& home) {
  std::string out;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("XDG_DATA_HOME=", 0) != 0 && kv.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(kv);
  }
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>("gio"), const_cast<char*>("mime"),
                  const_cast<char*>("x-scheme-handler/quillmark"), nullptr};
  gchar* stdout_text = nullptr;
  if (g_spawn_sync(nullptr, argv, envp.data(), static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                   nullptr, &stdout_text, nullptr, nullptr, nullptr) &&
      stdout_text) {
    std::string text = stdout_text;
    auto at = text.find("Default application for");
    if (at != std::string::npos) {
      auto colon = text.find(": ", at);
      out = text.substr(colon + 2, text.find('\n', colon) - colon - 2);
    }
  }
  g_free(stdout_text);
  return out;
}

// One start of the program until its page has loaded, then its end: the
// scheme is claimed while the window opens, and the program waits for that
// before it exits.
std::string start_and_quit(const fs::path& home) {
  Program program({}, home);
  EXPECT_TRUE(program.wait_for("[shell] main page loaded from app://localhost")) << program.err();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.err();
  return program.err();
}

fs::path user_entry(const fs::path& home) { return home / "data" / "applications" / shell::kDesktopId; }

TEST(Desktop, TheWindowTakesTheIconsDrawnAtBuildTime) {
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    GList* icons = gtk_window_get_default_icon_list();
    std::vector<int> sizes;
    for (GList* l = icons; l; l = l->next) {
      auto* icon = GDK_PIXBUF(l->data);
      EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
      EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
      sizes.push_back(gdk_pixbuf_get_width(icon));
    }
    g_list_free(icons);
    EXPECT_EQ(sizes, (std::vector<int>{32, 128, 256}));
    // The main window sets none of its own, so it shows these.
    GList* own = gtk_window_get_icon_list(s.main_window());
    EXPECT_EQ(own, nullptr);
    g_list_free(own);
    // The same pictures lie beside the program for the desktop entry.
    for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"})
      EXPECT_TRUE(fs::is_regular_file(fs::path(QM_QUILLMARK_BIN).parent_path() / "icons" / name)) << name;
  });
}

TEST(Desktop, TheFirstStartClaimsTheLinkSchemeAndLaterOnesWriteNothing) {
  auto home = qmtest::temp_dir("claim");
  ASSERT_EQ(default_handler(home), "");
  std::string err = start_and_quit(home);
  EXPECT_NE(err.find("[shell] Quillmark now opens quillmark: links (" + fs::canonical(QM_QUILLMARK_BIN).string() + ")"),
            std::string::npos)
      << err;
  EXPECT_EQ(default_handler(home), shell::kDesktopId);
  std::string entry = qmtest::read_text(user_entry(home));
  EXPECT_NE(entry.find("\nExec=" + fs::canonical(QM_QUILLMARK_BIN).string() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/quillmark;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + (fs::canonical(QM_QUILLMARK_BIN).parent_path() / "icons/128x128@2x.png").string() + "\n"),
            std::string::npos)
      << entry;

  // A working handler: nothing is written again.
  auto mimeapps = home / "config" / "mimeapps.list";
  auto entry_time = fs::last_write_time(user_entry(home));
  auto mime_time = fs::last_write_time(mimeapps);
  std::string apps = qmtest::read_text(mimeapps);
  err = start_and_quit(home);
  EXPECT_EQ(err.find("now opens"), std::string::npos) << err;
  EXPECT_EQ(fs::last_write_time(user_entry(home)), entry_time);
  EXPECT_EQ(fs::last_write_time(mimeapps), mime_time);
  EXPECT_EQ(qmtest::read_text(mimeapps), apps);
}

TEST(Desktop, AHandlerWhoseProgramIsGoneIsReplacedAnotherQuillmarkIsKept) {
  struct Case {
    const char* name;
    bool program_exists;
    bool replaced;
  };
  for (const auto& c : {Case{"gone", false, true}, Case{"installed", true, false}}) {
    SCOPED_TRACE(c.name);
    auto home = qmtest::temp_dir(std::string("handler-") + c.name);
    // Another copy of Quillmark, installed in a program folder of its own.
    fs::path other = home / "opt" / "quillmark";
    write_text(other / ".quillmark-program", "");
    if (c.program_exists) {
      fs::copy_file("/bin/true", other / "quillmark");
    }
    write_text(user_entry(home), shell::desktop_entry_for(other / "quillmark"));
    write_text(home / "config" / "mimeapps.list",
               std::string("[Default Applications]\nx-scheme-handler/quillmark=") + shell::kDesktopId + "\n");
    start_and_quit(home);
    std::string entry = qmtest::read_text(user_entry(home));
    bool points_here = entry.find(fs::canonical(QM_QUILLMARK_BIN).string()) != std::string::npos;
    EXPECT_EQ(points_here, c.replaced) << entry;
    EXPECT_EQ(default_handler(home), shell::kDesktopId);
  }
}

TEST(Desktop, AQuotedExecLineRunsTheRightProgram) {
  // A folder name with a blank, a quote and a dollar sign still names one program.
  auto home = qmtest::temp_dir("quoted");
  fs::path odd = home / "my \"apps\" $HOME" / "quillmark";
  fs::create_directories(odd.parent_path());
  fs::copy_file("/bin/true", odd);
  write_text(user_entry(home), shell::desktop_entry_for(odd));
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(user_entry(home).c_str());
  ASSERT_NE(info, nullptr);
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
  EXPECT_EQ(std::string(argv[0]), odd.string());
  EXPECT_STREQ(argv[1], "%u");
  g_strfreev(argv);
  g_object_unref(info);
}

TEST(Desktop, ALinkOpenedThroughTheDesktopReachesTheRunningInstance) {
  fakes::FakePlatform platform;
  // This process's own XDG folders (the harness's), shared with every program it starts.
  fs::path home = fs::path(g_getenv("XDG_DATA_HOME")).parent_path();

  // The first start of the program registers it as the handler.
  {
    Program first({}, home);
    ASSERT_TRUE(first.wait_for("[shell] main page loaded from app://localhost")) << first.err();
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0) << first.err();
    EXPECT_NE(first.err().find("now opens quillmark: links"), std::string::npos) << first.err();
  }

  // The running instance, here, under the program's own application id, on
  // the fake platform.
  qmtest::Harness h;
  h.options.unique = true;
  h.options.app_id = {};
  auto data = qmtest::temp_dir("gio-open-data");
  h.hooks.on_ready = [&h, &platform, data] {
    app::SetupShell setup;
    setup.shell = h.shell->native_side();
    setup.data_dir = [data] { return std::optional<fs::path>(data); };
    setup.start_urls = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
    setup.login_path_task = [] {};
    setup.account.api.base_url = platform.base_url();
    setup.account.api.ca_file = platform.ca_file();
    return app::setup(*qmtest::core().state, *qmtest::core().context, std::move(setup));
  };
  h.hooks.on_open_urls = [](const std::vector<std::string>& urls) { deep_link::on_urls(*qmtest::core().state, urls); };
  h.run([&](shell::Shell&) {
    auto account = qmtest::core().state->shared<account::Account>();
    ASSERT_TRUE(account);
    // The merchant chose the browser; the platform's page sends the browser to the link.
    std::string page = account::begin_browser_sign_in(*account);
    auto reply = platform.fetch("GET", page.substr(platform.base_url().size()));
    ASSERT_EQ(reply.status, 302);
    std::string link = reply.header("location").value_or("");
    ASSERT_EQ(link.rfind("quillmark://auth/callback?code=", 0), 0u) << link;

    // The desktop starts the registered handler with the link; this
    // instance's main loop goes on meanwhile, so the handler can hand it over.
    GError* error = nullptr;
    GSubprocess* gio = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "gio", "open", link.c_str(), nullptr);
    ASSERT_NE(gio, nullptr) << (error ? error->message : "");
    bool waited = false;
    g_subprocess_wait_async(
        gio, nullptr, +[](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &waited);
    ASSERT_TRUE(qmtest::spin_until([&] { return waited; }));
    EXPECT_TRUE(g_subprocess_get_successful(gio));
    g_object_unref(gio);

    ASSERT_TRUE(qmtest::spin_until([&] { return account->status().signed_in; }));
    auto sent = platform.requests("/auth/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"]["grantType"], "authorization_code");
  });
}

}  // namespace
