#pragma once
// tests/fakes/http_server.py run as a child process, with a certificate
// authority made for this run in the given folder (ca.pem).
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/cancel.hpp"
#include "base/process.hpp"

namespace quillmark::testing {

class LocalServer {
 public:
  explicit LocalServer(const std::filesystem::path& tls_dir) {
    auto python = process::find_executable("python3", std::getenv("PATH") ? std::getenv("PATH") : "");
    if (!python) {
      error_ = "python3 not found";
      return;
    }
    spec_.argv = {*python, std::string(QM_SOURCE_ROOT) + "/tests/fakes/http_server.py", "--tls",
                  tls_dir.string()};
    spec_.env = process::current_env();
    spec_.timeout = std::chrono::hours(1);
    spec_.kill_grace = std::chrono::milliseconds(500);
    spec_.on_stdout = [this](std::string_view chunk) {
      std::lock_guard<std::mutex> g(lock_);
      line_ += chunk;
      if (line_.find('\n') != std::string::npos) {
        port_ = std::atoi(line_.c_str() + line_.find("PORT ") + 5);
        ready_.notify_all();
      }
    };
    thread_ = std::thread([this] {
      auto r = process::run(spec_, &stop_);
      std::lock_guard<std::mutex> g(lock_);
      ended_ = true;
      if (!r) error_ = r.error();
      else if (!port_) error_ = "server ended: " + r->err;
      ready_.notify_all();
    });
    std::unique_lock<std::mutex> g(lock_);
    // As long as the server takes to listen (many seconds on a loaded
    // machine), or until it has ended.
    ready_.wait(g, [&] { return port_ != 0 || ended_; });
  }
  ~LocalServer() {
    stop_.cancel();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  process::Spec spec_;
  CancelToken stop_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::string line_;
  std::string error_;
  int port_ = 0;
  bool ended_ = false;
};

}  // namespace quillmark::testing
