#pragma once
// A terminal session standing for a project's running theme development
// server at `origin`, for the commands that ask the terminals where it is.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pty/pty_manager.hpp"

namespace quillmark::testing_support {

class DevServerSession : public pty::Session {
 public:
  DevServerSession(std::string project, std::string origin)
      : Session(0, false), project_(std::move(project)), origin_(std::move(origin)) {}
  void kill() override {}
  std::optional<std::string> dev_server_origin(std::string_view project_id) const override {
    if (project_id == project_) return origin_;
    return std::nullopt;
  }

 private:
  std::string project_, origin_;
};

}  // namespace quillmark::testing_support
