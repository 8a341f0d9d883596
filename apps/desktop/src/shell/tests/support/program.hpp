#pragma once
// The real program run as a child process under the test's display, with its
// own XDG folders, its output (standard error and output) collected as it comes.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qmtest {

// One run of the program with its standard error collected as it comes.
class Program {
 public:
  // `unset`: variables of this environment the program does not get.
  // `home` holds the program's XDG data, cache and configuration folders.
  // `unset`: variables of this environment the program does not get; `set`:
  // variables it gets in addition ("NAME=value"). `program`: another program
  // than the build's quillmark.
  Program(const std::vector<std::string>& args, const std::filesystem::path& home,
          const std::vector<std::string>& unset = {}, const std::vector<std::string>& set = {},
          const std::string& program = QM_QUILLMARK_BIN) {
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
    env_strings.insert(env_strings.end(), set.begin(), set.end());
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    gint err_fd = -1;
    // Standard output joins standard error: one stream, in the order written.
    auto merge_output = +[](gpointer) { dup2(STDERR_FILENO, STDOUT_FILENO); };
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, merge_output, nullptr,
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
  // `from`: where in the output to start looking.
  bool wait_for(const std::string& text, std::size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      read_more();
      if (err_.find(text, from) != std::string::npos) return true;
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
  GPid pid() const { return pid_; }
  const std::string& err() const { return err_; }

 private:
  GPid pid_ = 0;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::string err_;
};

}  // namespace qmtest
