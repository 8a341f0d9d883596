// The program's entry point: the desktop shell, which runs until the
// application exits (see program.hpp for what start-up does).
#include "shell/program.hpp"

int main(int argc, char** argv) { return quillmark::shell::run_program(argc, argv); }
