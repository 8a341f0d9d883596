// The program's entry point, headless until the desktop shell takes it over:
// it runs the start-up steps that need no window and reports what is ready.
#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "app/start.hpp"
#include "dispatch/table.hpp"

int main(int argc, char** argv) {
  using namespace quillmark;
  auto core = app::prepare();
  std::size_t bodies = 0;
  for (const auto& c : dispatch::command_table()) bodies += core.dispatcher->has_body(c.name) ? 1 : 0;
  std::string line = fmt::format("[app] {} {} headless core ready: {} commands, {} with a body, {} shared objects\n",
                                 core.context->identity.product_name, core.context->identity.version,
                                 dispatch::command_table().size(), bodies, core.state->names().size());
  std::fwrite(line.data(), 1, line.size(), stderr);
  app::on_exit(*core.state);
  return 0;
}
