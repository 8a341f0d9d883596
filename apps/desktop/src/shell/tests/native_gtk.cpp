// What the shell does for the native side: notifications, the URL opener,
// and the page's own errors reaching the log through frontend_log.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/harness.hpp"
#include "support/notification_service.hpp"

namespace {

using namespace quillmark;

// Checks three native services of the shell through the Harness. notify reaches a freedesktop
// notification service owned by a test fake, and fails quietly when no service exists. open_url
// refuses anything but web addresses and hands an https address to a default browser set up in
// temporary XDG folders. The page's errors are forwarded once each to the frontend_log command.
// Each check runs inside h.run and waits for its asynchronous effect with spin_until.
TEST(ShellNative, NotificationsReachTheServiceAndAFailureIsSilent) {
  // GIO is forced onto its freedesktop backend before the Harness exists, so the shell's
  // notifications go over the bus to the fake service.
  g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    // No service yet: nothing happens, nothing fails.
    s.notify("Quillmark", "nobody listens");
    // Settling lets the unanswered first notification run its course before the service appears.
    qmtest::settle();
    qmtest::NotificationService service;
    // Notifying before the fake owns its name could be lost, so the test waits for ownership.
    ASSERT_TRUE(qmtest::spin_until([&] { return service.owned; }));
    s.notify("Your theme is ready", "aurora-coffee was pushed to Shopify.");
    ASSERT_TRUE(qmtest::spin_until([&] { return !service.shown.empty(); }));
    EXPECT_EQ(service.shown.back(),
              (std::pair<std::string, std::string>{"Your theme is ready", "aurora-coffee was pushed to Shopify."}));
  });
}

TEST(ShellNative, TheOpenerHandsWebAddressesToTheUsersDefaultApplication) {
  // A default browser of our own, found by GIO in this test's own data folders.
  auto home = qmtest::temp_dir("opener");
  auto record = home / "opened.txt";
  auto script = home / "browser.sh";
  // The script writes its first argument with printf '%s', adding no newline, so the record holds
  // the address exactly.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  // owner_all makes the script executable so the desktop entry can run it.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home / "data/applications");
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "data/applications/qm-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::ofstream(home / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=qm-test-browser.desktop\n"
         "x-scheme-handler/http=qm-test-browser.desktop\n";
  // XDG_DATA_DIRS is pointed at the same folder, so GIO finds only the test browser's entry.
  g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", (home / "data").c_str(), TRUE);

  qmtest::Harness h;
  h.run([&](shell::Shell& s) {
    // Every refused input, the empty string included, gets the same error text.
    for (const char* refused : {"javascript:alert(1)", "ftp://example.com/", "mailto:a@b.c", "", "not a url"}) {
      auto status = s.open_url(refused);
      ASSERT_FALSE(status.ok()) << refused;
      EXPECT_EQ(status.error(), "Only web addresses and files can be opened.");
    }
    // The ampersand and quotes check that the address survives the shell and the Exec line
    // unchanged, since the record must equal it exactly.
    std::string url = "https://admin.shopify.com/store/aurora?x=1&y='2'";
    auto status = s.open_url(url);
    ASSERT_TRUE(status.ok()) << status.error();
    // The browser script runs on its own, so the test waits for a nonempty record.
    ASSERT_TRUE(qmtest::spin_until([&] { return std::filesystem::exists(record) && std::filesystem::file_size(record) > 0; }));
    std::ifstream in(record);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, url);
  });
}

TEST(ShellNative, ThePagesOwnErrorsReachFrontendLogOnceEach) {
  qmtest::Harness h;
  std::vector<std::string> logged;
  auto inner = h.gate.dispatch;
  // Only frontend_log calls from the main view that carry a message are recorded, and every call
  // is still passed on. dump() keeps the JSON quotes, which is why the expected strings are
  // quoted.
  h.gate.dispatch = [&logged, inner](dispatch::Call call) {
    if (call.name == "frontend_log" && call.view_label == "main") {
      const auto& args = std::get<json::Json>(call.payload);
      if (args.contains("message")) logged.push_back(args["message"].dump());
    }
    return inner(std::move(call));
  };
  h.run([&](shell::Shell& s) {
    qmtest::run_js(s.main_view(), R"(
      window.dispatchEvent(new ErrorEvent('error', { message: 'boom', filename: 'app://localhost/assets/index-x.js', lineno: 3, colno: 14 }));
      console.error('app_info failed', new Error('no shell'));
      Promise.reject(new Error('late'));
      return 1;)");
    // Only what this test caused (the interface may log its own start-up troubles).
    auto ours = [&] {
      std::vector<std::string> out;
      for (const auto& l : logged) {
        if (l.find("boom") != std::string::npos || l.find("no shell") != std::string::npos ||
            l.find("late") != std::string::npos)
          out.push_back(l);
      }
      return out;
    };
    // After three matches it settles once more, so a late duplicate would still break the exact
    // comparison below.
    ASSERT_TRUE(qmtest::spin_until([&] { return ours().size() >= 3; }));
    qmtest::settle();
    EXPECT_EQ(ours(), (std::vector<std::string>{R"("boom at app://localhost/assets/index-x.js:3:14")",
                                                R"("app_info failed no shell")", R"("unhandled rejection: late")"}));
  });
}

}  // namespace
