// The real program: one instance per session; a second launch with a
// quillmark: link hands the link to the first and ends; SIGTERM ends the
// first cleanly. And the desktop entry that makes the system send such links.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <string>

#include "support/harness.hpp"
#include "support/program.hpp"

namespace {

using qmtest::Program;

TEST(SingleInstance, ASecondLaunchHandsItsLinkToTheFirstAndEnds) {
  auto home = qmtest::temp_dir("single-instance");
  Program first({}, home);
  ASSERT_TRUE(first.wait_for("[shell] main page loaded from app://localhost")) << first.err();

  Program second({"quillmark://auth/callback?code=SECRET-CODE-123"}, home);
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_EQ(second.err().find("main page loaded"), std::string::npos) << "the second launch opened a window";

  ASSERT_TRUE(first.wait_for("[deep-link] received quillmark://auth/callback")) << first.err();
  // A link of another scheme gets its line and its answer too.
  Program third({"https://example.com/auth/callback?code=OTHER-CODE-7"}, home);
  EXPECT_EQ(third.wait_exit(), 0) << third.err();
  EXPECT_TRUE(first.wait_for("[deep-link] received https://example.com/auth/callback\n")) << first.err();
  EXPECT_TRUE(first.wait_for("[deep-link] sign-in not completed: this sign-in link is not for Quillmark\n"))
      << first.err();
  // Exactly one line per link, and no other.
  std::size_t lines = 0;
  for (auto at = first.err().find("[deep-link] received"); at != std::string::npos;
       at = first.err().find("[deep-link] received", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << first.err();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0) << first.err();
  EXPECT_NE(first.err().find("[shell] exiting"), std::string::npos) << first.err();
  // The sign-in code never reaches a log.
  EXPECT_EQ(first.err().find("SECRET-CODE-123"), std::string::npos) << first.err();
  EXPECT_EQ(second.err().find("SECRET-CODE-123"), std::string::npos) << second.err();
  EXPECT_EQ(first.err().find("OTHER-CODE-7"), std::string::npos) << first.err();
}

TEST(SingleInstance, ALinkGivenAtTheFirstLaunchIsHandedOverOnceAtStart) {
  auto home = qmtest::temp_dir("first-link");
  Program first({"quillmark://auth/callback?code=FIRST-CODE-9", "quillmark://auth/./callback?code=SECOND-CODE-8"},
                home);
  ASSERT_TRUE(first.wait_for("[shell] main page loaded from app://localhost")) << first.err();
  // Each start link goes to the sign-in on its own, once, in the given order,
  // while the application starts: before its window (and its background
  // tasks), and not again through the application's "open".
  const std::string received = "[deep-link] received quillmark://auth/callback";
  auto at = first.err().find(received);
  ASSERT_NE(at, std::string::npos) << first.err();
  EXPECT_LT(at, first.err().find("[shell] main page loaded")) << first.err();
  auto second_at = first.err().find(received, at + 1);
  ASSERT_NE(second_at, std::string::npos) << first.err();
  EXPECT_EQ(first.err().find(received, second_at + 1), std::string::npos) << "a start link was handled twice";
  EXPECT_EQ(first.err().find("link(s)"), std::string::npos) << first.err();
  // A file or anything else on the command line is no link of ours.
  Program second({"/etc/hostname"}, home);
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_TRUE(first.wait_for("[deep-link] ignored an argument that is not a link")) << first.err();
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(), 0) << first.err();
  EXPECT_EQ(first.err().find("FIRST-CODE-9"), std::string::npos) << first.err();
  EXPECT_EQ(first.err().find("SECOND-CODE-8"), std::string::npos) << first.err();
}

TEST(SingleInstance, WithoutADisplayTheProgramEndsWithItsBuildError) {
  auto home = qmtest::temp_dir("no-display");
  Program program({}, home, {"DISPLAY", "WAYLAND_DISPLAY"});
  int status = program.wait_exit();
  EXPECT_EQ(status, 101) << program.err();
  EXPECT_NE(program.err().find("error while building Quillmark: "), std::string::npos) << program.err();
  EXPECT_EQ(program.err().find("main page loaded"), std::string::npos) << program.err();
}

TEST(SingleInstance, TheDesktopEntryClaimsTheLinkScheme) {
  std::string file = std::string(QM_SOURCE_ROOT) + "/apps/desktop/src/shell/app.quillmark.desktop.desktop";
  // As installed: the program is on the PATH (GIO refuses an entry whose program it cannot find).
  std::string dir = std::filesystem::path(QM_QUILLMARK_BIN).parent_path().string();
  g_setenv("PATH", (dir + ":" + g_getenv("PATH")).c_str(), TRUE);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  ASSERT_NE(info, nullptr);
  char* mime = g_desktop_app_info_get_string(info, "MimeType");
  ASSERT_NE(mime, nullptr);
  EXPECT_NE(std::string(mime).find("x-scheme-handler/quillmark;"), std::string::npos);
  g_free(mime);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Quillmark");
  // The icon installed into the icon theme under the application's id.
  char* icon = g_desktop_app_info_get_string(info, "Icon");
  EXPECT_STREQ(icon, "app.quillmark.desktop");
  g_free(icon);
  // The link is passed as one argument (%u), which the program takes as an "open".
  EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(info)), "quillmark %u");
  EXPECT_TRUE(g_app_info_supports_uris(G_APP_INFO(info)));
  EXPECT_FALSE(g_desktop_app_info_get_boolean(info, "Terminal"));
  g_object_unref(info);
}

}  // namespace
