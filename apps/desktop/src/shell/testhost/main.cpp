// quillmark-testhost [--port N] [--platform-base-url URL] [--ca-file FILE] [--data-dir DIR]
//                    [--updater-pubkey BASE64] [--runtime-download-url URL] [--runtime-sha256 HEX]
//                    [--dawn-download-url URL] [--dawn-sha256 HEX] [--updater-program DIR]
// Serves the interface on 127.0.0.1 with the command bridge over WebSockets,
// for the browser tests. Prints "[testhost] listening on <origin>" once ready;
// ends on SIGTERM or SIGINT.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "context/context.hpp"
#include "ports/shell_port.hpp"
#include "testhost/testhost.hpp"

namespace {

using namespace quillmark;

// The host has no window and must never start a browser or a viewer on the
// test machine: the openers refuse with a sentence (the page shows it as it
// would any opener's failure) and log what they were asked; with no window
// there is no one to notify, so no notification is raised.
// What they were asked is recorded for GET /__test/state.
class HostShellPort final : public app::ShellPort {
 public:
  explicit HostShellPort(std::shared_ptr<testhost::Host::Requests> requests) : requests_(std::move(requests)) {}
  Status open_url(const std::string& url) override {
    std::fprintf(stderr, "[testhost] would open %s\n", context::origin_of(url).value_or("a link").c_str());
    std::lock_guard lock(requests_->mutex);
    requests_->opened.push_back(url);
    return err(kRefused);
  }
  Status view_file(const std::filesystem::path& file) override {
    std::fprintf(stderr, "[testhost] would show %s\n", file.filename().c_str());
    std::lock_guard lock(requests_->mutex);
    requests_->shown.push_back(file.string());
    return err(kRefused);
  }
  app::WindowFocus main_window_focus() override { return app::WindowFocus::NoWindow; }
  void notify(const std::string&, const std::string&) override {}

 private:
  static constexpr const char* kRefused = "The test host opens no browser or file viewer.";
  std::shared_ptr<testhost::Host::Requests> requests_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = testhost::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "[testhost] %s\n", options.error().c_str());
    return 2;
  }
  auto host = testhost::Host::start(*options);
  if (!host) {
    std::fprintf(stderr, "[testhost] %s\n", host.error().c_str());
    return 1;
  }
  (*host)->core().state->manage(std::shared_ptr<app::ShellPort>(std::make_shared<HostShellPort>((*host)->requests())));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        +[](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
  }
  std::printf("[testhost] listening on %s\n", (*host)->origin().c_str());
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  app::on_exit(*(*host)->core().state);
  return 0;
}
