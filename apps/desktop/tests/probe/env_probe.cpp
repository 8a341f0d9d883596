// Test helper: runs the start-up environment clean-up in this process, then
// writes the remaining environment to standard output, one entry per line
// ending in a NUL byte.
#include <unistd.h>

#include <cstring>

#include "app/env.hpp"

extern char** environ;

int main() {
  quillmark::app::clean_environment();
  for (char** e = environ; e && *e; ++e) {
    ::write(STDOUT_FILENO, *e, std::strlen(*e) + 1);
  }
  return 0;
}
