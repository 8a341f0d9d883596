// The program's entry point: the start-up steps that need no window, then the
// desktop shell, which runs until the application exits.
#include "app/start.hpp"
#include "shell/router.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  using namespace quillmark;
  auto core = app::prepare();

  shell::ShellHooks hooks;
  hooks.on_exit = [state = core.state] { app::on_exit(*state); };
  shell::Shell shell(core.context, shell::gate_for(core.context, core.dispatcher), std::move(hooks), {});
  return shell.run(argc, argv);
}
