/*
 * Runs the tool calls of one model reply against the request state, then steers the next step.
 * run_batch passes each call to run_one in order, and calls after a stop are answered without
 * running. run_one parses the arguments and emits events. It refuses calls that can only waste a
 * step, runs the rest through calls::run_call and updates the shared counters. After the calls,
 * run_batch adds queued preview images and a one-time reading nudge, then follow_plan commits a
 * checkpoint when a plan item closes, reminds the model once per part and blocks a part that takes
 * too many steps. climb_ladder moves to the next model when the request looks stuck.
 */
#include "agent/turn/batch.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "agent/calls/run_call.hpp"
#include "agent/context/helpers.hpp"
#include "agent/display.hpp"
#include "agent/planning/plan.hpp"
#include "agent/tools/table.hpp"
#include "agent/tools/theme_path.hpp"
#include "agent/tools_labels.hpp"
#include "agent/turn/checkpoints.hpp"
#include "agent/turn/finish_request.hpp"
#include "agent/turn/request_state.hpp"
#include "base/text.hpp"
#include "protocol/host.hpp"

namespace quillmark::turn {

namespace {

using agent::RequestState;
using tools::ToolKind;
using tools::ToolOutput;

// The answer to a call whose arguments are not an object, or that don't parse.
constexpr std::string_view kNotAnObject = "Arguments must be a JSON object.";
// The answer of a call of the reply that a stop kept from running.
constexpr std::string_view kStoppedBeforeCall = "The merchant stopped the request before this call ran.";
// A failed output beginning with this is the program's own note, not a tool error, so it counts
// against neither its signature nor its service.
constexpr std::string_view kNote = "[Quillmark]";
// Phrases of a failed service's text (lower case): the tool is not tried again.
constexpr std::array<std::string_view, 6> kServiceDown = {"couldn't be reached", "aren't set up",
                                                          "isn't available",     "aren't available",
                                                          "hasn't connected",    "too many requests"};

// The content is JSON, so it can be plain text or an array of parts like the preview images below.
void add_message(RequestState& state, std::string role, json::Json content) {
  state.conversation.push_back(json::Json{{"role", std::move(role)}, {"content", std::move(content)}});
}

void add_tool_message(RequestState& state, const std::string& id, const std::string& text) {
  state.conversation.push_back(json::Json{{"role", "tool"}, {"tool_call_id", id}, {"content", text}});
}

// None for a name missing from the tool table, so an unknown tool counts neither as a change nor
// as a read.
std::optional<ToolKind> kind_of(std::string_view name) {
  const tools::ToolSpec* spec = tools::registry_find(name);
  return spec ? std::optional<ToolKind>(spec->kind) : std::nullopt;
}

// The arguments as an object: absent, not a text, or the text "null" give {};
// none when the text does not parse to an object.
std::optional<json::Json> arguments_of(const json::Json& function) {
  // A missing or non-string "arguments" gives {}. "null" also gives {}, "[1]" gives none, and
  // "{\"path\":\"a\"}" gives that object.
  auto it = function.is_object() ? function.find("arguments") : function.end();
  if (!function.is_object() || it == function.end() || !it->is_string()) return json::Json::object();
  auto parsed = json::parse_strict(it->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  if (parsed.value().is_null()) return json::Json::object();
  if (!parsed.value().is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// Empty when the value is not an object or the key is missing or not a string, so a call without
// an id is answered under an empty id.
std::string text_member(const json::Json& object, const char* key) {
  auto it = object.is_object() ? object.find(key) : object.end();
  return object.is_object() && it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The merchant's view before the first change of a normal request with a
// brief, while the preview is open. It is tried once: a failed fingerprint or
// section shot leaves it absent for the rest of the request.
void take_before_capture(RequestState& state) {
  if (state.before_capture_tried || !state.brief || state.limits.big || !state.host || !state.host->preview_open())
    return;
  state.before_capture_tried = true;
  std::optional<json::Json> fingerprint = state.host->fingerprint(false);
  if (!fingerprint) return;
  double scroll = 0;
  if (fingerprint->is_object())
    if (auto it = fingerprint->find("scrollY"); it != fingerprint->end() && it->is_number()) scroll = it->get<double>();
  std::optional<std::string> shot = state.host->section_shot(preview::ShotTarget(scroll));
  if (!shot) return;
  state.before_capture = agent::BeforeCapture{std::move(*fingerprint), std::move(shot)};
}

// The refusal of a call that can only waste a step, or none.
std::optional<std::string> refusal(const RequestState& state, const std::string& name, const std::string& signature) {
  // Checked in this order: a failed service, then the photo-search limit, then repeated failures
  // of the same signature.
  if (state.failed_services.count(name))
    return "[Quillmark] " + name +
           " isn't available for the rest of this request (its service failed). Don't call it again: continue "
           "without it, and say in your summary what's left for the merchant.";
  if (name == "find_image" && state.photo_searches >= kMaxPhotoSearches)
    return "[Quillmark] That's " + std::to_string(kMaxPhotoSearches) +
           " photo searches in this request. Use the photos already found (each search returned several), or leave "
           "the remaining image settings for the merchant and say so.";
  if (auto it = state.signature_failures.find(signature);
      it != state.signature_failures.end() && it->second >= kSignatureFailures)
    return "[Quillmark] This exact call failed twice. Change what you ask for, or do something else.";
  return std::nullopt;
}

// The file a change call named, as the path rule resolved it, relative to the
// project; none when the rule refuses the path.
std::optional<std::string> resolved_change_path(const RequestState& state, const json::Json& args) {
  std::string path = text_member(args, "path");
  if (path.empty()) return std::nullopt;
  // Resolved with writing false, so the extension rule does not apply and any theme path a change
  // call named can be recorded.
  auto file = tools::theme_path(state.project_folder, path, false);
  if (!file) return std::nullopt;
  std::error_code ec;
  // The canonical root matches the one theme_path built the file on, so "/p/sections/a.liquid"
  // against "/p" gives "sections/a.liquid".
  std::filesystem::path root = std::filesystem::canonical(state.project_folder, ec);
  if (ec) return std::nullopt;
  std::string relative = file->lexically_relative(root).generic_string();
  // An empty result or "." would name the project folder itself, not a file.
  if (relative.empty() || relative == ".") return std::nullopt;
  return relative;
}

// Runs one call of the reply; true when it was a change call.
bool run_one(RequestState& state, const json::Json& call) {
  std::string id = text_member(call, "id");
  const json::Json function = call.is_object() && call.contains("function") ? call["function"] : json::Json();
  std::string name = text_member(function, "name");
  std::optional<json::Json> parsed = arguments_of(function);
  // Unparsable arguments are answered without a ToolUse event and without touching any counter.
  if (!parsed) {
    add_tool_message(state, id, std::string(kNotAnObject));
    return false;
  }
  const json::Json& args = *parsed;
  const std::optional<ToolKind> kind = kind_of(name);
  const bool change = kind == ToolKind::Change;

  // ask_user and update_plan get no ToolUse event, though they still get a ToolResult below.
  if (name != "ask_user" && name != "update_plan")
    state.emit(TurnEvent::ToolUse{id, std::string(tools::display_label(name)), display::tool_summary(name, args)});
  // Taken only before the first change call of the request, and before that call runs, so it shows
  // the store as it was.
  if (change && state.changed_files.empty()) take_before_capture(state);

  const std::string signature = name + " " + args.dump();
  ToolOutput out;
  if (auto refused = refusal(state, name, signature)) {
    // Counts as a failed call, never against its own signature nor its service.
    out = ToolOutput::failed(std::move(*refused));
  } else {
    // Only calls that were not refused reach run_call and count toward photo searches.
    out = calls::run_call(name, args, state);
    if (name == "find_image") ++state.photo_searches;
    // Only the program's own notes are spared: any other failure adds one to its exact signature.
    if (!out.ok && !out.text.starts_with(kNote)) {
      ++state.signature_failures[signature];
      // Only these three tools can be marked as failed services, and a single phrase in the
      // lower-cased text is enough.
      if (name == "find_image" || name == "search_docs" || name == "read_store_data") {
        std::string lower = text::ascii_lower(out.text);
        for (std::string_view phrase : kServiceDown)
          if (lower.find(phrase) != std::string::npos) state.failed_services.insert(name);
      }
    }
  }

  // Whatever kind of tool wrote them (use_image's photo and snippet,
  // save_image's file), the files a call reports are the request's changes.
  for (const std::string& path : out.changed) state.changed_files.insert(path);
  // A failed change call still counts as a change when it reported changed files, and any change
  // resets the look-around count.
  if (change && (out.ok || !out.changed.empty())) {
    if (auto path = resolved_change_path(state, args)) state.changed_files.insert(*path);
    state.look_arounds = 0;
  }
  // Refused and failed read calls count as look-arounds too.
  if (kind == ToolKind::Read) ++state.look_arounds;
  // Refused calls count as failures here, so they feed climb_ladder's failure count.
  state.consecutive_failures = out.ok ? 0 : state.consecutive_failures + 1;
  state.emit(TurnEvent::ToolResult{id, out.ok});
  add_tool_message(state, id, out.text);
  return change;
}

// Records how many plan items were closed and the step at which the part began, and clears its
// batch count and reminder.
void start_part(RequestState& state, std::size_t closed, std::uint64_t step) {
  state.part.started = true;
  state.part.closed_at_start = closed;
  state.part.start_step = step;
  state.part.change_batches = 0;
  state.part.reminded = false;
}

void follow_plan(RequestState& state, bool had_change, std::uint64_t step) {
  if (!state.plan) return;
  std::vector<planning::PlanItem>& plan = *state.plan;
  const std::size_t closed = planning::plan::count_closed(plan);
  // More closed items than at the start of the part means the model finished one; the last
  // non-open item in plan order names the commit.
  if (closed > state.part.closed_at_start) {
    const planning::PlanItem* finished = nullptr;
    for (const planning::PlanItem& item : plan)
      if (item.status != "open") finished = &item;
    if (state.before && finished) {
      // The commit message is the first 80 characters of the request, ": ", and the part, made
      // only when a before state exists.
      std::string request = text::take_chars(state.request, 80) + ": " + finished->part;
      auto committed =
          checkpoints::commit_ai_change(state.project_folder, request, *state.before, checkpoint_paths(state));
      // An event is emitted only when the commit succeeded and returned one.
      if (committed && committed.value()) state.emit(*committed.value());
    }
    start_part(state, closed, step);
  } else if (!state.part.started) {
    start_part(state, closed, step);
  } else if (had_change) {
    ++state.part.change_batches;
  }

  planning::PlanItem* current = planning::plan::first_open(plan);
  if (!current) return;
  // Within kPartSteps of the start of the part, the model is reminded of the part once, after
  // kReminderBatches batches with changes.
  if (step - state.part.start_step < kPartSteps) {
    if (state.part.change_batches >= kReminderBatches && !state.part.reminded) {
      state.part.reminded = true;
      add_message(state, "user",
                  "[Quillmark] You're building " + current->id + ": " + current->part + ". Done when: " +
                      current->done_when +
                      ". Build one part at a time: if this part is in the theme now, call update_plan with done "
                      "before starting the next.");
    }
    return;
  }
  // Over the step budget, the first open item is marked blocked, announced, saved, and the model
  // is told to move on.
  current->status = "blocked";
  current->note = "Took too long; left for later. Ask for it again on its own.";
  state.emit(TurnEvent::PlanItem{current->id, current->status, current->note});
  planning::plan::save(plan, state.project_folder);
  add_message(state, "user",
              "[Quillmark] " + current->id + " took too many steps, so it's marked blocked. Move on. " +
                  planning::plan::progress_text(plan));
}

}  // namespace

void run_batch(RequestState& state, const std::vector<json::Json>& calls, std::uint64_t step) {
  bool had_change = false;
  for (const json::Json& call : calls) {
    // A stop ends the batch: each call after it is answered, never run.
    if (state.stopped()) {
      // Every call id still gets a tool message, so the reply's calls all have answers.
      add_tool_message(state, text_member(call, "id"), std::string(kStoppedBeforeCall));
      continue;
    }
    // run_one comes first in the expression, so the short-circuit never skips running the call.
    had_change = run_one(state, call) || had_change;
  }

  // Pictures queued during this batch follow the tool answers as one user message and are cleared,
  // so each is sent once.
  if (!state.next_images.empty()) {
    json::Json content = json::Json::array({{{"type", "text"}, {"text", "[Quillmark] The store preview as it looks now:"}}});
    for (const std::string& picture : state.next_images) content.push_back(eyes::jpeg_image_part(picture));
    state.next_images.clear();
    add_message(state, "user", std::move(content));
  }
  // Sent once per request, when look-arounds reach the limit for the request.
  if (state.look_arounds >= state.limits.reading_nudge && !state.reading_nudge_sent) {
    state.reading_nudge_sent = true;
    add_message(state, "user",
                "[Quillmark] You've looked at " + std::to_string(state.look_arounds) +
                    " files without changing anything. You have the theme map and enough context: if the request "
                    "needs a change, make it now and read more only if one specific detail is missing; if it's a "
                    "question, answer it now.");
  }
  follow_plan(state, had_change, step);
}

bool climb_ladder(RequestState& state, std::uint64_t step) {
  agent::ModelLadder& ladder = state.ladder;
  // At the top rung there is nowhere to climb.
  if (ladder.rung + 1 >= ladder.rungs.size()) return false;
  // Stuck means enough failures in a row, more Theme Check fix rounds than when this rung began,
  // or kLadderSteps steps on this rung with no file changed.
  const bool stuck = state.consecutive_failures >= kLadderFailures ||
                     state.fix_rounds.theme_check > ladder.entered_theme_check_rounds ||
                     (step >= ladder.entered_step + kLadderSteps && state.changed_files.empty());
  if (!stuck) return false;
  ++ladder.rung;
  state.model = ladder.rungs[ladder.rung];
  // Records the step and the fix rounds at entry, so the next climb is measured from this rung.
  ladder.entered_step = step;
  ladder.entered_theme_check_rounds = state.fix_rounds.theme_check;
  state.consecutive_failures = 0;
  return true;
}

}  // namespace quillmark::turn
