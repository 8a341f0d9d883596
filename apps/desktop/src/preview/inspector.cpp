// The inspector's commands: preview_inspect and preview_mark drive the page
// script from the interface; inspector_select and inspector_cancel are the
// page's reports, admitted once per arming of PickArmed.
#include "preview/inspector.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "base/url.hpp"
#include "dispatch/dispatcher.hpp"
#include "preview/preview.hpp"
#include "preview/urls.hpp"

namespace quillmark::inspector {

namespace {

constexpr std::size_t kMaxTextChars = 160;
constexpr const char* kNoEmitter = "the event could not be sent: no window is open";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool fits(std::string_view text, std::size_t most, std::string_view extra) {
  if (text.empty() || text.size() > most) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != ' ' && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

const std::string* text_member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A text between quotation marks, its quotation marks and backslashes escaped.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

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

Result<PickedElement> read_element(const json::Json& element) {
  if (!element.is_object()) return err(kInvalidSelection);
  const std::string* kind = text_member(element, "kind");
  const std::string* tag = text_member(element, "tag");
  const std::string* selector = text_member(element, "selector");
  const std::string* text = text_member(element, "text");
  if (!kind || !tag || !selector || !text) return err(kInvalidSelection);
  if (!fits(*selector, 300, "#()-.:>_") || !fits(*kind, 30, "") || !fits(*tag, 20, "")) {
    return err(kInvalidSelection);
  }
  return PickedElement{*kind, *tag, *selector, clean_text(*text)};
}

std::string clean_text(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count < kMaxTextChars;) {
    std::size_t start = i;
    std::int32_t c = text::next_char(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;  // invalid bytes too
    if (c == '"') kept += '\'';
    else kept.append(text.substr(start, i - start));
    ++count;
  }
  return text::collapse_white_space(kept);
}

std::string labels_object(const json::Json* labels) {
  json::OrderedJson out = json::OrderedJson::object();
  if (labels && labels->is_object()) {
    for (const auto& [key, value] : labels->items()) {
      if (out.size() >= kMaxLabels) break;
      if (!preview::is_section_id(key) || !value.is_string()) continue;
      const auto& name = value.get_ref<const std::string&>();
      if (name.size() <= kMaxLabelBytes) out[key] = name;
    }
  }
  return json::compact(out);
}

std::string inspect_script(bool on, const std::string& labels) {
  return "window.__quillmark && window.__quillmark.inspect(" + std::string(on ? "true" : "false") + ", " + labels +
         ")";
}

std::optional<std::string> reapply_script(preview::PickArmed& pick) {
  bool on = pick.armed.load();
  std::string labels = pick.labels.with([](const std::string& kept) { return kept; });
  if (!on && labels == "{}") return std::nullopt;  // what a fresh page has
  return inspect_script(on, labels);
}

std::string mark_script(const std::optional<std::string>& section_id) {
  std::string argument = section_id ? "\"" + *section_id + "\"" : "null";
  return "window.__quillmark && window.__quillmark.mark(" + argument + ")";
}

std::string pick_path(const std::optional<std::string>& url) {
  if (!url) return "/";
  auto parsed = url::parse(*url);
  if (!parsed || !preview::is_store_path(parsed->path)) return "/";
  return parsed->path;
}

std::string selection_line(const PickSelection& pick) {
  std::string element = pick.element ? "Some(" + in_quotes(pick.element->selector) + ")" : "None";
  return "[inspector] selected section=" + pick.section_id + " path=" + pick.path + " element=" + element;
}

json::OrderedJson to_json(const PickSelection& pick) {
  json::OrderedJson out;
  out["sectionId"] = pick.section_id;
  out["path"] = pick.path;
  if (pick.element) {
    json::OrderedJson e;
    e["kind"] = pick.element->kind;
    e["tag"] = pick.element->tag;
    e["selector"] = pick.element->selector;
    e["text"] = pick.element->text;
    out["element"] = std::move(e);
  } else {
    out["element"] = nullptr;
  }
  return out;
}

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
