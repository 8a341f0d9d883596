#include "shell/program.hpp"

#include <glib.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "app/deep_link.hpp"
#include "app/setup.hpp"
#include "app/start.hpp"
#include "ports/shell_port.hpp"
#include "shell/link_handler.hpp"
#include "shell/preview_view_gtk.hpp"
#include "shell/rendering.hpp"
#include "shell/router.hpp"
#include "shell/shell.hpp"
#include "shell/shell_port_gtk.hpp"

namespace quillmark::shell {

namespace {

void claim_links() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  auto claimed = claim_link_scheme(self);
  if (!claimed) {
    g_printerr("[shell] couldn't make Quillmark the handler of %s: links: %s\n", kLinkScheme, claimed.error().c_str());
  } else if (*claimed == LinkHandler::Claimed) {
    g_printerr("[shell] Quillmark now opens %s: links (%s)\n", kLinkScheme, self.c_str());
  }
}

}  // namespace

int run_program(int argc, char** argv, ShellOptions options) {
  // The environment is cleaned while this is the only thread.
  auto core = app::prepare();
  prepare_rendering_environment();
  // Joined before a normal exit; a start that fails ends the process anyway.
  std::thread link_claim(&claim_links);

  Shell* shell_ptr = nullptr;
  ShellHooks hooks;
  // Links of a later launch arrive through the application's open signal;
  // those this process was started with are the set-up hook's start links.
  hooks.on_ready = [&] {
    app::SetupShell setup;
    setup.shell = shell_ptr->native_side();
    setup.start_urls = [&] { return Result<std::vector<std::string>>(shell_ptr->start_links()); };
    return app::setup(*core.state, *core.context, std::move(setup));
  };
  hooks.on_open_urls = [&](const std::vector<std::string>& urls) { deep_link::on_urls(*core.state, urls); };
  hooks.on_exit = [state = core.state] { app::on_exit(*state); };

  Shell shell(core.context, gate_for(core.context, core.dispatcher), std::move(hooks), std::move(options));
  shell_ptr = &shell;
  // The command bodies' way to the shell: openers, the window's focus, notifications.
  core.state->manage(std::shared_ptr<app::ShellPort>(std::make_shared<GtkShellPort>(shell)));
  // The store preview's web view, and the preview as the agent's host sees it.
  register_preview(*core.state, shell);
  int status = shell.run(argc, argv);
  link_claim.join();
  return status;
}

}  // namespace quillmark::shell
