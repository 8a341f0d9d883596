#pragma once
// C++ handle of the fake platform (tests/fakes/platform_server.py) for tests:
// starts the program, reads its port, and drives its control endpoints over
// HTTPS with the CA it made. Header-only so that any library's tests can
// include it ("../../../tests/fakes/platform_fake.hpp" from libs/<name>/tests).
//
//   quillmark::fakes::FakePlatform platform;
//   ApiConfig config{platform.base_url(), platform.ca_file()};
//   platform.script({{"path", "/auth/token"}, {"status", 500}, {"body", "<html>"}});
//   platform.requests("/auth/token").size();
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "first_line.hpp"

#ifndef QM_SOURCE_ROOT
#error "QM_SOURCE_ROOT must name the source tree"
#endif

namespace quillmark::fakes {

class FakePlatform {
 public:
  FakePlatform() {
    char tmpl[] = "/tmp/qm-platform-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    ca_file_ = dir_ + "/ca.pem";
    const char* path = std::getenv("PATH");
    auto python = process::find_executable("python3", path ? path : "/usr/bin:/bin");
    if (!python) throw std::runtime_error("python3 not found on PATH");
    std::string script = std::string(QM_SOURCE_ROOT) + "/tests/fakes/platform_server.py";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
      ::dup2(out[1], 1);
      const char* argv[] = {python->c_str(), script.c_str(), "--ca-file", ca_file_.c_str(), nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(out[1]);
    // Start-up makes three certificates: slow on a loaded machine, and waited for.
    const std::string line = read_first_line(out[0]);
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("the fake platform did not start");
    }
    client_ = std::make_unique<http::Client>(http::Options{"fake-control", ca_file_});
  }
  ~FakePlatform() { stop(); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_file() const { return ca_file_; }

  // The recorded requests (all, or those to one path), oldest first.
  json::Json requests(std::string_view path = {}) const {
    std::string p = "/__fake/requests";
    if (!path.empty()) p += "?path=" + http::url_encode(path);
    return call("GET", p);
  }
  void reset() const { call("POST", "/__fake/reset"); }
  // Queues a scripted answer: {method, path, status, json | body, headers,
  // delayMs, stall, drop, times, lines}.
  void script(const json::Json& s) const { call("POST", "/__fake/script", s); }
  void release() const { call("POST", "/__fake/release"); }
  int stalled() const { return call("GET", "/__fake/stalled").at("count").get<int>(); }
  json::Json state() const { return call("GET", "/__fake/state"); }
  // Changes settings: accessTtl, refreshTtl, emailCode, exportBody.
  void configure(const json::Json& config) const { call("POST", "/__fake/state", config); }

  // A plain request to the fake, as a browser would make it.
  http::Response fetch(const std::string& method, const std::string& path_and_query) const {
    http::Request r;
    r.method = method;
    r.url = base_url() + path_and_query;
    auto reply = client_->send(r);
    if (!reply) throw std::runtime_error("fake platform: " + reply.error().message);
    return reply.value();
  }

  // A call to one of the fake's control endpoints; its JSON answer. Companion
  // handles (platform_ai.hpp) drive their own endpoints through it.
  json::Json call(const std::string& method, const std::string& path,
                  const json::Json& body = json::Json::object(),
                  std::chrono::milliseconds timeout = http::Request{}.timeout) const {
    http::Request r;
    r.method = method;
    r.url = base_url() + path;
    r.timeout = timeout;
    if (method == "POST") {
      r.body = json::compact(body);
      r.headers.emplace_back("Content-Type", "application/json");
    }
    auto reply = client_->send(r);
    if (!reply) throw std::runtime_error("fake platform control: " + reply.error().message);
    auto value = json::parse_strict(reply->body);
    if (!value) throw std::runtime_error("fake platform control: " + value.error());
    return value.value();
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // The fake ends at once on SIGTERM; should it not, it is killed rather
      // than leave the test waiting for ever.
      int status = 0;
      for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  std::string dir_;
  std::string ca_file_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<http::Client> client_;
};

}  // namespace quillmark::fakes
