// The terminal commands: pty_spawn, pty_write, pty_resize, pty_kill,
// store_auth_spawn and storefront_password_save. They are answered at once on
// the thread that dispatches commands; none of them waits for a child.
#include "dispatch/dispatcher.hpp"
#include "ports/account.hpp"
#include "projects/lookup.hpp"
#include "pty/pty_manager.hpp"
#include "pty/sessions.hpp"

namespace quillmark::pty {
namespace {

// Shared reply for commands that only succeed or fail: the error text, or a JSON null on success.
dispatch::Reply done(const Status& status) {
  if (!status) return err(status.error());
  return json::OrderedJson();
}

// Seams placed in the app state win (tests set them); otherwise every caller gets the one default
// set built on first use.
const SessionSeams& seams_of(const app::AppState& state) {
  if (auto* seams = state.try_get<SessionSeams>()) return *seams;
  static const SessionSeams* program = new SessionSeams(default_seams());  // never destroyed: readers may outlive exit
  return *program;
}

// Every event of the session on the page's channel; a page that is gone is ignored.
OutputHandler post_on(std::shared_ptr<dispatch::Channel> channel) {
  // The handler holds its own share of the channel for as long as the session keeps it; when no
  // onEvent channel was given, events are dropped.
  return [channel = std::move(channel)](const PtyEvent& event) {
    if (channel) (void)channel->post(event_json(event));
  };
}

// The reply is the new session's id, the value pty_write, pty_resize and pty_kill later take as
// "id".
dispatch::Reply start(dispatch::Invocation& inv, const Command& command, OutputHandler handler) {
  auto id = launch(inv.state.shared<PtyManager>(), command, inv.args.u16("cols"), inv.args.u16("rows"),
                   std::move(handler));
  if (!id) return err(id.error());
  return json::OrderedJson(*id);
}

}  // namespace
}  // namespace quillmark::pty

QM_COMMAND_MODULE(pty) {
  using namespace quillmark;
  using namespace quillmark::pty;
  using dispatch::Invocation;
  using dispatch::Reply;

  registry.add("pty_spawn", [](Invocation& inv) -> Reply {
    auto project = commands::find_project(inv.args.text("projectId"));
    if (!project) return err(project.error());
    // The tag is the "kind" member of the "kind" argument; when that member is missing, the empty
    // tag is looked up.
    auto kind = kind_from_tag(inv.args.value("kind").value("kind", ""));
    if (!kind) return err("unknown terminal kind");
    const SessionSeams& seams = seams_of(inv.state);
    Command command;
    // Only the theme-dev command can fail to build; every other kind gets the project's shell.
    if (*kind == PtyKind::ThemeDev) {
      auto built = theme_dev_command(*project, seams);
      if (!built) return err(built.error());
      command = std::move(built).value();
    } else {
      command = shell_command(*project, seams);
    }
    // Without an AccountSeam the emitter stays null and watch_theme_dev receives none.
    std::shared_ptr<client::EventEmitter> emitter;
    if (auto* seam = inv.state.try_get<commands::account::AccountSeam>()) emitter = seam->shell;
    // Every project terminal goes through watch_theme_dev, told whether it is theme-dev and given
    // the command's dev_server; the events it passes on go to the page's channel.
    auto handler = watch_theme_dev({project->id, *kind == PtyKind::ThemeDev, emitter, command.dev_server},
                                   post_on(inv.args.channel("onEvent")));
    return start(inv, command, std::move(handler));
  });
  registry.add("store_auth_spawn", [](Invocation& inv) -> Reply {
    // The store sign-in terminal needs no project and is not wrapped in watch_theme_dev: its
    // events go straight to the channel.
    auto command = store_auth_command(inv.args.text("store"), seams_of(inv.state));
    if (!command) return err(command.error());
    return start(inv, *command, post_on(inv.args.channel("onEvent")));
  });
  registry.add("storefront_password_save", [](Invocation& inv) -> Reply {
    return done(storefront_password_save(inv.args.text("projectId"), inv.args.text("password"),
                                         *seams_of(inv.state).secrets));
  });
  registry.add("pty_write", [](Invocation& inv) -> Reply {
    return done(inv.state.get<PtyManager>().write(inv.args.u32("id"), inv.args.text("data")));
  });
  registry.add("pty_resize", [](Invocation& inv) -> Reply {
    return done(inv.state.get<PtyManager>().resize(inv.args.u32("id"), inv.args.u16("cols"), inv.args.u16("rows")));
  });
  registry.add("pty_kill", [](Invocation& inv) -> Reply {
    return done(inv.state.get<PtyManager>().kill(inv.args.u32("id")));
  });
}
