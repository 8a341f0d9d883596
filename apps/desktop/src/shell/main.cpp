// The program's entry point: the start-up steps that need no window, then the
// desktop shell, which runs until the application exits.
#include "shell/program.hpp"

int main(int argc, char** argv) { return quillmark::shell::run_program(argc, argv); }
