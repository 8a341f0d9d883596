// The inspector's commands: preview_inspect and preview_mark drive the page
// script from the interface; inspector_select and inspector_cancel are the
// page's reports, admitted once per arming of PickArmed.
#include <cstdio>

#include "dispatch/dispatcher.hpp"
#include "preview/inspector.hpp"
#include "preview/preview.hpp"
#include "preview/urls.hpp"

namespace quillmark::inspector {

namespace {

constexpr const char* kNoEmitter = "the event could not be sent: no window is open";

// The calling view's label must be the preview's, then one arming is used up.
Status admit(dispatch::Invocation& inv) {
  if (inv.call.view_label != "preview") return err(kForbidden);
  if (!inv.state.get<preview::PickArmed>().armed.exchange(false)) return err(kNotPicking);
  return {};
}

dispatch::Reply emit(const preview::Backend& backend, const char* event, const json::OrderedJson& payload) {
  if (!backend.emit) return err(kNoEmitter);
  backend.emit(event, payload);
  return json::OrderedJson();
}

dispatch::Reply run_unanswered(const preview::Backend& backend, const std::string& script) {
  if (!preview::is_open(backend)) return err(preview::kNotOpen);
  if (auto s = backend.view->evaluate(script, preview::kScriptWorld, nullptr); !s) return err(s.error());
  return json::OrderedJson();
}

}  // namespace

QM_COMMAND_MODULE(inspector) {
  registry.add("preview_inspect", [](dispatch::Invocation& inv) -> dispatch::Reply {
    // The flag follows the request first, even with the preview closed.
    bool on = inv.args.boolean("on");
    auto& pick = inv.state.get<preview::PickArmed>();
    pick.armed.store(on);
    std::string labels = labels_object(inv.args.optional_value("labels"));
    pick.labels.with([&](std::string& kept) { kept = labels; });
    // Without a view the request waits for the first page it loads.
    const preview::Backend& backend = preview::backend(inv.state);
    if (!preview::is_open(backend)) return json::OrderedJson();
    return run_unanswered(backend, inspect_script(on, labels));
  });

  registry.add("preview_mark", [](dispatch::Invocation& inv) -> dispatch::Reply {
    const preview::Backend& backend = preview::backend(inv.state);
    if (!preview::is_open(backend)) return err(preview::kNotOpen);
    auto id = inv.args.optional_text("sectionId");
    if (id && !preview::is_section_id(*id)) return err(kInvalidSection);
    return run_unanswered(backend, mark_script(id));
  });

  registry.add("inspector_select", [](dispatch::Invocation& inv) -> dispatch::Reply {
    if (auto s = admit(inv); !s) return err(s.error());
    PickSelection pick;
    pick.section_id = inv.args.text("sectionId");
    if (!preview::is_section_id(pick.section_id)) return err(kInvalidSelection);
    const preview::Backend& backend = preview::backend(inv.state);
    pick.path = pick_path(backend.view ? backend.view->uri() : std::nullopt);
    if (const json::Json* element = inv.args.optional_value("element")) {
      auto read = read_element(*element);
      if (!read) return err(read.error());
      pick.element = std::move(*read);
    }
    std::string line = selection_line(pick) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return emit(backend, kSelectEvent, to_json(pick));
  });

  registry.add("inspector_cancel", [](dispatch::Invocation& inv) -> dispatch::Reply {
    if (auto s = admit(inv); !s) return err(s.error());
    return emit(preview::backend(inv.state), kCancelEvent, json::OrderedJson());
  });
}

}  // namespace quillmark::inspector
