// The real program: one instance per session; a second launch with a
// quillmark: link hands the link to the first and ends; SIGTERM ends the
// first cleanly. And the desktop entry that makes the system send such links.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.hpp"

namespace {

// One run of the program with its standard error collected as it comes.
class Program {
 public:
  // `unset`: variables of this environment the program does not get.
  Program(const std::vector<std::string>& args, const std::filesystem::path& home,
          const std::vector<std::string>& unset = {}) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("XDG_DATA_HOME=", 0) == 0 || kv.rfind("XDG_CACHE_HOME=", 0) == 0 ||
          kv.rfind("XDG_CONFIG_HOME=", 0) == 0)
        continue;
      if (std::any_of(unset.begin(), unset.end(), [&](const std::string& n) { return kv.rfind(n + "=", 0) == 0; }))
        continue;
      env_strings.push_back(kv);
    }
    env_strings.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env_strings.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env_strings.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {QM_QUILLMARK_BIN};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint err_fd = -1;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                  &pid_, nullptr, nullptr, &err_fd, &error)) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
      return;
    }
    err_fd_ = err_fd;
    fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) close(err_fd_);
  }

  void read_more() {
    char buf[4096];
    ssize_t n;
    while ((n = read(err_fd_, buf, sizeof buf)) > 0) err_.append(buf, static_cast<std::size_t>(n));
  }
  // Waits (with a guard against a hang) until standard error holds `text`.
  bool wait_for(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      read_more();
      if (err_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The exit status, waiting for the end (with the same guard).
  int wait_exit() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      read_more();
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        read_more();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  const std::string& err() const { return err_; }

 private:
  GPid pid_ = 0;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::string err_;
};

TEST(SingleInstance, ASecondLaunchHandsItsLinkToTheFirstAndEnds) {
  auto home = qmtest::temp_dir("single-instance");
  Program first({}, home);
  ASSERT_TRUE(first.wait_for("[shell] main page loaded from app://localhost")) << first.err();

  Program second({"quillmark://auth/callback?code=SECRET-CODE-123"}, home);
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_EQ(second.err().find("main page loaded"), std::string::npos) << "the second launch opened a window";

  ASSERT_TRUE(first.wait_for("[deep-link] received 1 link(s)")) << first.err();
  EXPECT_TRUE(first.wait_for("[deep-link] received quillmark://auth/callback")) << first.err();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0) << first.err();
  EXPECT_NE(first.err().find("[shell] exiting"), std::string::npos) << first.err();
  // The sign-in code never reaches a log.
  EXPECT_EQ(first.err().find("SECRET-CODE-123"), std::string::npos) << first.err();
  EXPECT_EQ(second.err().find("SECRET-CODE-123"), std::string::npos) << second.err();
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
  EXPECT_TRUE(first.wait_for("[deep-link] ignored an argument that is not a quillmark link")) << first.err();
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
  // The link is passed as one argument (%u), which the program takes as an "open".
  EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(info)), "quillmark %u");
  EXPECT_TRUE(g_app_info_supports_uris(G_APP_INFO(info)));
  EXPECT_FALSE(g_desktop_app_info_get_boolean(info, "Terminal"));
  g_object_unref(info);
}

}  // namespace
