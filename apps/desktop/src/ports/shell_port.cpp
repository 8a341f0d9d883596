/*
 * Gives the registered ShellPort, or else one shared port whose openers fail and which reports no
 * window.
 */
#include "ports/shell_port.hpp"

namespace quillmark::app {

namespace {
class NoShellPort final : public ShellPort {
 public:
  Status open_url(const std::string&) override { return err(kNoOpener); }
  Status view_file(const std::filesystem::path&) override { return err(kNoOpener); }
  WindowFocus main_window_focus() override { return WindowFocus::NoWindow; }
  void notify(const std::string&, const std::string&) override {}
};
}  // namespace

std::shared_ptr<ShellPort> shell_port(const AppState& state) {
  static const std::shared_ptr<ShellPort> none = std::make_shared<NoShellPort>();
  // Lookup is by typeid(ShellPort), so a port registered under its derived type is not found.
  auto port = state.shared<ShellPort>();
  return port ? port : none;
}

}  // namespace quillmark::app
