#pragma once
// The first line a fake server writes once it listens (its port), read from
// the pipe on its standard output. Header-only, for the fakes' C++ handles.
#include <errno.h>
#include <unistd.h>

#include <string>

namespace quillmark::fakes {

// Reads from `fd` until a line feed arrives or the writer closes the pipe (the
// server ended before it listened). There is no time limit: on a loaded
// machine a server may take many seconds to start, which is no failure; one
// that hangs is ended by the test runner's own limit.
inline std::string read_first_line(int fd) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  return line;
}

}  // namespace quillmark::fakes
