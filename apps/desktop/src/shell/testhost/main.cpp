// quillmark-testhost [--port N] [--platform-base-url URL] [--ca-file FILE] [--data-dir DIR]
// Serves the interface on 127.0.0.1 with the command bridge over WebSockets,
// for the browser tests. Prints "[testhost] listening on <origin>" once ready;
// ends on SIGTERM or SIGINT.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "testhost/testhost.hpp"

int main(int argc, char** argv) {
  using namespace quillmark;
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
