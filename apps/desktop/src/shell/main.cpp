// The program's entry point: the program claims quillmark: links for the user
// when no working handler is registered (so the browser sign-in comes back to
// it), then the start-up steps that need no window, then the desktop shell,
// which runs until the application exits.
#include <glib.h>

#include <filesystem>
#include <system_error>

#include "shell/link_handler.hpp"
#include "shell/program.hpp"

int main(int argc, char** argv) {
  using namespace quillmark;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto claimed = shell::claim_link_scheme(self);
    if (!claimed) {
      g_printerr("[shell] couldn't make Quillmark the handler of %s: links: %s\n", shell::kLinkScheme,
                 claimed.error().c_str());
    } else if (*claimed == shell::LinkHandler::Claimed) {
      g_printerr("[shell] Quillmark now opens %s: links (%s)\n", shell::kLinkScheme, self.c_str());
    }
  }
  return shell::run_program(argc, argv);
}
