/*
 * Dispatches one tool call of an agent turn. Notes, the question, image download and search, and
 * the plan run first, before both the reading limit and the approval check. Every other call is
 * checked against the reading limit, then screened by risk_reason and needs_approval. When
 * required, it is shown to the merchant through the shared wait before it runs. After that, saving
 * images, the docs search, the preview and store data run here, and the rest go to the theme
 * tools. The preview's settling waits check the stop flag between short slices, so a stop ends
 * them quickly.
 */
#include "agent/calls/run_call.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include "agent/calls/question.hpp"
#include "agent/tools/stock_and_docs.hpp"
#include "agent/tools/store_data.hpp"
#include "agent/tools/table.hpp"
#include "agent/tools/theme_path.hpp"
#include "agent/tools/tools_and_checks.hpp"
#include "agent/tools_labels.hpp"
#include "agent/turn/request_state.hpp"
#include "base/atomic_file.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "protocol/host.hpp"
#include "theme/edit_guard.hpp"

namespace quillmark::calls {

namespace {

using tools::ToolOutput;

// The string at `key`, or empty when it is missing or not a string.
std::string text_arg(const json::Json& args, std::string_view key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The current text of the theme file at `path`; empty when the rule refuses
// the path or the file cannot be read.
std::string theme_file_text(const std::filesystem::path& project, const std::string& path) {
  auto file = tools::theme_path(project, path, false);
  if (!file) return {};
  auto read = fs::read_file(*file);
  // read_file gives a result wrapping an optional, and both must hold a value; an error and an
  // absent file both read as empty, so every host in a new file counts as fresh.
  return read && *read ? **read : std::string();
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Counts non-overlapping matches: the search resumes after each match, so "aaaa" holds "aa"
  // twice.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Matched against lowercased text, so every entry is lowercase; "fromcharcode" also catches
// String.fromCharCode.
constexpr std::array<std::string_view, 6> kHidingConstructs = {"atob(",         "fromcharcode",    "eval(",
                                                              "new function(", "document.cookie", "unescape("};

ToolOutput failed_without(std::string_view what) {
  return ToolOutput::failed("This request has no " + std::string(what) + ".");
}

}  // namespace

std::optional<std::string> risk_reason(std::string_view name, const json::Json& args,
                                       const std::filesystem::path& project) {
  std::string before, after;
  if (name == "edit_file") {
    before = text_arg(args, "old");
    after = text_arg(args, "new");
  } else if (name == "write_file") {
    before = theme_file_text(project, text_arg(args, "path"));
    after = text_arg(args, "content");
  } else if (name == "add_section" || name == "update_settings" || name == "set_translations") {
    // These tools have no old side: all JSON text in their arguments is gathered as new, so
    // anything found in it counts as added.
    tools::collect_json_text(args, after);
  } else {
    return std::nullopt;
  }

  // A host is fresh only when the old text lacked it, so existing hosts can be kept or moved
  // without forcing approval.
  std::vector<std::string> old_hosts = guard::check_network_code(before);
  std::vector<std::string> fresh;
  for (std::string& host : guard::check_network_code(after))
    if (std::find(old_hosts.begin(), old_hosts.end(), host) == old_hosts.end()) fresh.push_back(std::move(host));
  // Sorting then unique names each host once, in order: new text loading b.com twice and a.com
  // gives "a.com, b.com".
  std::sort(fresh.begin(), fresh.end());
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  if (!fresh.empty()) {
    std::string hosts;
    for (const std::string& host : fresh) hosts += (hosts.empty() ? "" : ", ") + host;
    return "it adds code that loads from or sends data to " + hosts;
  }

  // Counts are compared, not presence: keeping one existing eval( but adding a second raises the
  // reason, keeping the count does not. Hosts are checked first, so at most one reason is
  // reported.
  std::string old_lower = text::ascii_lower(before), new_lower = text::ascii_lower(after);
  for (std::string_view construct : kHidingConstructs)
    if (count_of(new_lower, construct) > count_of(old_lower, construct))
      return "it adds code that hides what it does or reads cookies (" + std::string(construct) + ")";
  return std::nullopt;
}

bool needs_approval(agent::PermissionMode mode, std::string_view name, bool has_risk_reason) {
  if (has_risk_reason) return true;
  const tools::ToolSpec* spec = tools::registry_find(name);
  // A tool the registry doesn't know counts as ApprovalClass::None.
  tools::ApprovalClass cls = spec ? spec->approval : tools::ApprovalClass::None;
  // Supervised asks for every classified tool and AcceptEdits only for destructive ones. Auto and
  // FullAccess ask only when a risk reason forced it above.
  switch (mode) {
    case agent::PermissionMode::Supervised: return cls != tools::ApprovalClass::None;
    case agent::PermissionMode::AcceptEdits: return cls == tools::ApprovalClass::Destructive;
    case agent::PermissionMode::Auto:
    case agent::PermissionMode::FullAccess: return false;
  }
  // Reached only for a mode outside the enumerators; it asks rather than letting the call through.
  return true;
}

std::string approval_title(std::string_view name, const json::Json& args, const std::filesystem::path& project,
                           const std::optional<std::string>& reason) {
  const std::string path = text_arg(args, "path");
  const std::string described = tools::describe_path(text::trim(path));
  std::string title;
  if (name == "add_section") {
    std::string type = text_arg(args, "type");
    // Dashes and underscores in the section type become spaces, so "image-with_text" reads "image
    // with text".
    std::replace_if(type.begin(), type.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
    // The page defaults to index. Any repeated leading "templates/" and trailing ".json" are
    // stripped before rebuilding, so "templates/product.json" and "product" describe the same
    // file.
    std::string page = args.is_object() && args.contains("page") && args["page"].is_string()
                           ? args["page"].get<std::string>()
                           : std::string("index");
    while (page.starts_with("templates/")) page.erase(0, 10);
    while (page.ends_with(".json")) page.erase(page.size() - 5);
    title = "Add the " + type + " section to " + tools::describe_path("templates/" + page + ".json");
  } else if (name == "update_settings") {
    // A missing value is a null Json and dumps as null, giving "Set x to null on every ...".
    json::Json value = args.is_object() && args.contains("value") ? args["value"] : json::Json();
    title = "Set " + text_arg(args, "setting") + " to " + value.dump() + " on every " + text_arg(args, "type") +
            " in your pages";
  } else if (name == "edit_file" || name == "set_translations") {
    title = "Change " + described;
  } else if (name == "write_file") {
    // Asked through the path rule: no path outside the theme is ever probed.
    std::error_code ec;
    auto file = tools::theme_path(project, path, false);
    // symlink_status is used so a dangling link still counts as existing. The error code keeps
    // this from throwing, and an error reads as not existing.
    bool exists = file && std::filesystem::exists(std::filesystem::symlink_status(*file, ec));
    if (exists) {
      title = "Rewrite " + described;
    } else {
      std::string d = described;
      // Only the first "the " is replaced, so a description beginning "the x" becomes "Create a
      // new x".
      if (auto at = d.find("the "); at != std::string::npos) d.replace(at, 4, "a new ");
      title = "Create " + d;
    }
  } else if (name == "delete_file") {
    title = "Delete " + described;
  } else if (name == "save_image") {
    title = "Add the image " + path + " to your theme";
  } else {
    // Other tools show their display label followed by the raw path, which may be empty.
    title = std::string(tools::display_label(name)) + " " + path;
  }
  if (reason) title += ". Check this first: " + *reason;
  return title;
}

namespace {

// Shows the change to the merchant and waits for the answer: only "allow"
// lets it run. An answer with text, a refusal and an interrupted turn all
// decline, so no typed text can ever count as consent.
bool approved(std::string_view name, const json::Json& args, agent::RequestState& state,
              const std::optional<std::string>& reason) {
  // Without a host there is nowhere to show the request, so the change is declined.
  if (state.host == nullptr) return false;
  turn::TurnEvent::Approval event;
  event.tool = std::string(tools::display_label(name));
  event.title = approval_title(name, args, state.project_folder, reason);
  event.path = text_arg(args, "path");
  if (name == "edit_file") {
    event.before = tools::shorten_result(args, "old");
    event.after = tools::shorten_result(args, "new");
  } else if (name == "write_file") {
    event.after = tools::shorten_result(args, "content");
  } else if (name == "set_translations") {
    // Each translation entry becomes one "key: value" line of the after text; a non-string value
    // shows as empty.
    auto entries = args.is_object() ? args.find("entries") : args.end();
    if (args.is_object() && entries != args.end() && entries->is_object()) {
      for (const auto& [key, value] : entries->items()) {
        if (!event.after.empty()) event.after += '\n';
        event.after += key + ": " + (value.is_string() ? value.get<std::string>() : std::string());
      }
    }
  }
  // The id is set inside the announce callback because wait_for_merchant creates it only after
  // registering the entry.
  auto decision = wait_for_merchant(state.host->pending_approvals(), state.project_id, [&](const std::string& id) {
    event.request_id = id;
    state.emit(event);
  });
  return decision && decision->kind == agent::ApprovalDecision::Kind::Allow;
}

// Lets the preview settle for `total` on the turn's clock, looking for a stop
// between short slices of it (as often as the turn looks while the model
// answers); false as soon as the merchant stopped the turn.
bool settle(const agent::RequestState& state, std::chrono::milliseconds total) {
  constexpr std::chrono::milliseconds kSlice{50};
  // A stop already set returns false even with nothing left to wait. With 3000 ms the loop sleeps
  // sixty 50 ms slices, checking for a stop before each.
  while (!state.stopped()) {
    if (total.count() <= 0) return true;
    const std::chrono::milliseconds wait = std::min(total, kSlice);
    state.time().sleep_for(wait);
    total -= wait;
  }
  return false;
}

ToolOutput download_and_use(agent::RequestState& state, const json::Json& args) {
  // A download function set on the state replaces the network path entirely.
  tools::use_image::Download download = state.photo_download;
  if (!download) {
    download = [&state](const std::string& url) {
      // A function-local static client shared by every request that has no photo_client of its
      // own.
      static const http::Client shared;
      return stock::download(state.photo_client ? *state.photo_client : shared, url, &state.cancel);
    };
  }
  return tools::use_image::run(state, args, download, static_cast<std::int64_t>(state.time().unix_seconds()));
}

}  // namespace

ToolOutput run_call(std::string_view name, const json::Json& args, agent::RequestState& state) {
  const std::filesystem::path& folder = state.project_folder;
  // These tools return before the reading limit and the approval check, so they never count as
  // reading and never wait for approval.
  if (name == "remember") {
    if (!state.tools) return failed_without("notes");
    return state.tools->remember(folder, args, static_cast<std::int64_t>(state.time().unix_seconds()));
  }
  if (name == "ask_user") {
    // One question per request: a repeat gets kAlreadyAsked as an ok output. The flag is set
    // before the host check, so even a failed ask uses it up.
    if (state.asked) return ToolOutput{std::string(kAlreadyAsked), {}, true};
    state.asked = true;
    if (!state.host) return failed_without("merchant to ask");
    return ask_user(args, state.host->pending_approvals(), state.sink, state.project_id);
  }
  if (name == "use_image") return download_and_use(state, args);
  if (name == "find_image") return tools::find_image::run(state, args);
  if (name == "update_plan") {
    if (!state.tools) return failed_without("plan");
    return state.tools->apply_update(folder, args, state.plan, state.nudges_given, state.design_attached, state.sink);
  }

  const tools::ToolSpec* spec = tools::registry_find(name);
  // Read tools stop once look_arounds reaches reading_limit: with a limit of 8 and 8 counted, the
  // next read fails while change tools still run.
  if (spec && spec->kind == tools::ToolKind::Read && state.look_arounds >= state.limits.reading_limit)
    return ToolOutput::failed("[Quillmark] Reading limit reached: " + std::to_string(state.limits.reading_limit) +
                              " look-arounds without a change in this request. Make the change now with what you "
                              "know, or tell the user what's missing.");

  // The reason is computed once so it both forces the wait and appears in the title. A refused or
  // interrupted approval returns kDeclined without running the tool.
  std::optional<std::string> reason = risk_reason(name, args, folder);
  if (needs_approval(state.permission_mode, name, reason.has_value()) && !approved(name, args, state, reason))
    return ToolOutput::failed(std::string(kDeclined));

  // Everything from here runs only when approval was not needed or was given.
  if (name == "save_image") {
    if (!state.tools) return failed_without("images");
    return state.tools->save_image(folder, args, state.attachments);
  }
  if (name == "search_docs") {
    if (!state.host) return ToolOutput::failed("not signed in");
    return tools::search_docs(*state.host, args);
  }
  if (name == "view_preview") return view_preview(args, state);
  if (name == "read_store_data") return store_data::read_store_data(args, state, store_data::kLimit, state.cli_search);
  if (!state.tools) return failed_without("theme tools");
  return state.tools->execute(folder, name, args, state.cancel);
}

ToolOutput view_preview(const json::Json& args, agent::RequestState& state) {
  constexpr std::uint32_t kMaxViews = 4;
  // The count grows only when a screenshot is taken, so failed or stopped attempts don't use up
  // the four.
  if (state.preview_views >= kMaxViews)
    return ToolOutput::failed("You've looked at the preview " + std::to_string(kMaxViews) +
                              " times in this request; finish with what you have.");
  if (!state.host) return ToolOutput::failed("Couldn't look at the preview: the preview is closed");
  host::Host& host = *state.host;
  std::optional<std::string> path;
  if (args.is_object())
    if (auto it = args.find("path"); it != args.end() && it->is_string()) path = it->get<std::string>();
  // The shown URL is read before navigating so the preview can be returned to it afterwards.
  const std::optional<std::string> shown = host.preview_current_url();
  if (state.stopped()) return ToolOutput::failed(std::string(kPreviewStopped));

  // Navigation happens only for a path that differs from the shown URL; with no path or the same
  // path, the wait is 1.5 s instead of 3 s.
  const bool navigated = path && !(shown && *shown == *path);
  if (navigated)
    if (auto moved = host.navigate(*path); !moved)
      return ToolOutput::failed("Couldn't look at the preview: " + moved.error());
  const bool settled = settle(state, std::chrono::milliseconds(navigated ? 3000 : 1500));
  std::optional<Result<std::string>> picture;
  if (settled) picture = host.snapshot(1024);
  // The preview goes back whether or not the screenshot worked, and the result of going back is
  // ignored; without a known URL it stays on the new page.
  if (navigated && shown) (void)host.navigate(*shown);
  // No picture at all means settle saw a stop, so no snapshot was attempted.
  if (!picture) return ToolOutput::failed(std::string(kPreviewStopped));
  if (!*picture) return ToolOutput::failed("Couldn't look at the preview: " + picture->error());
  ++state.preview_views;
  // The image waits in next_images for the following model message; only text is returned now.
  state.next_images.push_back(std::move(*picture).value());
  return ToolOutput{"The screenshot is attached in the next message.", {}, true};
}

}  // namespace quillmark::calls
