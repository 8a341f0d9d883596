#pragma once
// The program as it ships: the start-up steps that need no window, then the
// desktop shell until the application exits. Meanwhile a worker claims
// quillmark: links for the user when no working handler is registered (so the
// browser sign-in comes back to this program; see link_handler.hpp): the
// first screen does not wait for the desktop's handler settings.
// The entry point calls it with no options; a bench- or test-only program may
// pass shell options of its own (a script placed into the main page, a load
// callback), never the release one.
#include "shell/shell.hpp"

namespace quillmark::shell {

// Returns the process's exit status.
int run_program(int argc, char** argv, ShellOptions options = {});

}  // namespace quillmark::shell
