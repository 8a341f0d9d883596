// The terminal commands: pty_write, pty_resize, pty_kill. They are answered
// at once on the thread that dispatches commands; none of them blocks.
#include "dispatch/dispatcher.hpp"
#include "pty/pty_manager.hpp"

namespace {

quillmark::dispatch::Reply done(const quillmark::Status& status) {
  if (!status) return quillmark::err(status.error());
  return quillmark::json::OrderedJson();
}

}  // namespace

QM_COMMAND_MODULE(pty) {
  using namespace quillmark;
  using dispatch::Invocation;
  using dispatch::Reply;

  registry.add("pty_write", [](Invocation& inv) -> Reply {
    return done(inv.state.get<pty::PtyManager>().write(inv.args.u32("id"), inv.args.text("data")));
  });
  registry.add("pty_resize", [](Invocation& inv) -> Reply {
    return done(inv.state.get<pty::PtyManager>().resize(inv.args.u32("id"), inv.args.u16("cols"), inv.args.u16("rows")));
  });
  registry.add("pty_kill", [](Invocation& inv) -> Reply {
    return done(inv.state.get<pty::PtyManager>().kill(inv.args.u32("id")));
  });
}
