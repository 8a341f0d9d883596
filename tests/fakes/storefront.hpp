#pragma once
// C++ handle of the fake storefront and development server
// (tests/fakes/storefront.py): starts it with the given options, reads the
// port it listens on, stops it at the end. Header-only, for any library's
// tests ("../../../tests/fakes/storefront.hpp").
//
//   quillmark::fakes::Storefront store({"--pages", pages_dir, "--root", json_dir});
//   store.base();   // "http://127.0.0.1:<port>"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "first_line.hpp"

#ifndef QM_SOURCE_ROOT
#error "QM_SOURCE_ROOT must name the source tree"
#endif

extern char** environ;

namespace quillmark::fakes {

class Storefront {
 public:
  // The pages the preview tests use.
  static std::string pages() { return std::string(QM_SOURCE_ROOT) + "/tests/fakes/storefront_pages"; }

  explicit Storefront(std::vector<std::string> options) {
    std::vector<std::string> args = {"python3", std::string(QM_SOURCE_ROOT) + "/tests/fakes/storefront.py"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only the server holds the pipe's write end (as its standard output), so
    // the read below ends when the server does.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    const std::string line = pid_ > 0 ? read_first_line(fds[0]) : std::string();
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("the fake storefront did not start");
    }
  }
  ~Storefront() { stop(); }
  Storefront(const Storefront&) = delete;
  Storefront& operator=(const Storefront&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quillmark::fakes
