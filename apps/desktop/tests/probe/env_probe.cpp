// Test helper for the start-up steps that only a fresh process shows.
//
//   qm_env_probe          runs the environment clean-up in this process, then
//                         writes the remaining environment to standard
//                         output, one entry per line ending in a NUL byte.
//   qm_env_probe stack    builds the application context on its start-up
//                         thread and writes "<default> <context>": the stack
//                         size in bytes a new thread gets by default (glibc
//                         takes it from RLIMIT_STACK) and the one the context
//                         was built on.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/env.hpp"
#include "app/start.hpp"

extern char** environ;

namespace {

std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "stack") == 0) {
    pthread_attr_t attr;
    std::size_t by_default = 0;
    if (pthread_getattr_default_np(&attr) == 0) {
      pthread_attr_getstacksize(&attr, &by_default);
      pthread_attr_destroy(&attr);
    }
    std::size_t context_stack = 0;
    auto built = quillmark::app::build_context_on_thread([&] {
      context_stack = own_stack_size();
      return quillmark::context::generate_context();
    });
    if (!built) return 1;
    std::printf("%zu %zu\n", by_default, context_stack);
    return 0;
  }
  quillmark::app::clean_environment();
  for (char** e = environ; e && *e; ++e) {
    ::write(STDOUT_FILENO, *e, std::strlen(*e) + 1);
  }
  return 0;
}
