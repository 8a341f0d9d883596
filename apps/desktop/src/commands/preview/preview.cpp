// The preview commands of the interface: open, move, close, navigate, go back
// or forward, open in the browser. The web view work itself runs on the main
// thread, carried there by the shell's view; PreviewServer's lock is held only
// to copy or replace the address. The dispatcher runs the commands that act on
// the web view one after another, in the order they were sent (their queue in
// the command table): a close sent right after an open closes what it opened.
#include <memory>

#include "dispatch/dispatcher.hpp"
#include "ports/shell_port.hpp"
#include "preview/inspector.hpp"
#include "preview/preview.hpp"
#include "preview/urls.hpp"

namespace quillmark::preview {

namespace {

std::function<bool(const std::string&)> rule_for(url::Url origin) {
  return [origin = std::move(origin)](const std::string& target) {
    auto parsed = url::parse(target);
    return parsed && same_origin(*parsed, origin);
  };
}

dispatch::Reply done(const Status& status) {
  if (!status) return err(status.error());
  return json::OrderedJson();
}

}  // namespace

QM_COMMAND_MODULE(preview) {
  registry.add("preview_open", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto parsed = url::parse(inv.args.text("url"));
    if (!parsed) return err("bad preview url: " + parsed.error());
    if (!is_dev_server(*parsed)) return err(kNotDevServer);
    inv.state.get<PreviewServer>().set(*parsed);
    Bounds bounds = read_bounds(inv.args.value("bounds"));

    const Backend& b = backend(inv.state);
    if (is_open(b)) {
      // The accepted address passed the same check as the first: the rule
      // follows it, or the load below would be cancelled without a word.
      b.view->set_rule(rule_for(*parsed));
      if (auto s = b.view->load(parsed->href()); !s) return err(s.error());
      return done(apply_bounds(*b.view, bounds));
    }
    if (!b.view || !b.view->has_main_window()) return err(kNoMainWindow);
    WebView::Creation creation;
    creation.url = parsed->href();
    creation.rect = bounds.rect;
    creation.allow = rule_for(*parsed);
    creation.on_loaded = [emit = b.emit, view = std::weak_ptr<WebView>(b.view),
                          pick = inv.state.shared<PickArmed>()](const std::string& loaded) {
      // The inspector's last request first: the page loaded without it.
      if (auto v = view.lock(); v && pick) {
        if (auto script = inspector::reapply_script(*pick)) (void)v->evaluate(*script, kScriptWorld, nullptr);
      }
      auto u = url::parse(loaded);
      if (!u || !emit) return;
      json::OrderedJson payload;
      payload["path"] = page_path(*u);
      emit("preview:loaded", payload);
    };
    if (auto s = b.view->create(std::move(creation)); !s) return err(s.error());
    (void)b.view->set_zoom(zoom_for(bounds));  // shown at the default zoom otherwise
    return json::OrderedJson();
  });

  registry.add("preview_set_bounds", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const Backend& b = backend(inv.state);
    if (!is_open(b)) return json::OrderedJson();
    return done(apply_bounds(*b.view, read_bounds(inv.args.value("bounds"))));
  });

  registry.add("preview_close", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const Backend& b = backend(inv.state);
    if (!is_open(b)) return json::OrderedJson();
    return done(b.view->close());
  });

  registry.add("preview_navigate", [](dispatch::Invocation& inv) -> dispatch::Reply {
    return done(navigate(backend(inv.state), inv.state.get<PreviewServer>(), inv.args.text("path")));
  });

  registry.add("preview_history", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const Backend& b = backend(inv.state);
    if (!is_open(b)) return err(kNotOpen);
    const std::string& action = inv.args.text("action");
    const char* script = action == "back" ? "history.back()" : action == "forward" ? "history.forward()" : "location.reload()";
    return done(b.view->evaluate(script, kScriptWorld, nullptr));
  });

  registry.add("preview_open_in_browser", [](dispatch::Invocation& inv) -> dispatch::Reply {
    auto server = inv.state.get<PreviewServer>().url();
    if (!server) return err(kNotRunning);
    url::Url target = *server;
    if (auto shown = current_url(backend(inv.state))) {
      auto resolved = url::parse(*shown, *server);
      if (!resolved) return err(resolved.error());
      target = std::move(*resolved);
    }
    if (!same_origin(target, *server)) return err(kOffStore);
    return done(app::shell_port(inv.state)->open_url(target.href()));
  });
}

}  // namespace quillmark::preview
