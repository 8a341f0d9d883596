#pragma once
// The process's environment variables.
#include <cstdlib>
#include <optional>
#include <string>

namespace quillmark::env {

// The value of the variable `name`; none when it is not set.
inline std::optional<std::string> get(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace quillmark::env
