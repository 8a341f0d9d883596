#include "agent/turn/run.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "agent/context/call_ids.hpp"
#include "agent/context/history.hpp"
#include "agent/context/images.hpp"
#include "agent/context/prompt.hpp"
#include "agent/planning/plan.hpp"
#include "agent/planning/prelude.hpp"
#include "agent/playbooks.hpp"
#include "agent/product_template_hint.hpp"
#include "agent/section_offer.hpp"
#include "agent/tools/table.hpp"
#include "agent/tools/tools_and_checks.hpp"
#include "agent/turn/batch.hpp"
#include "agent/turn/checkpoints.hpp"
#include "agent/turn/finish_request.hpp"
#include "base/text.hpp"
#include "protocol/host.hpp"
#include "workspace/git.hpp"
#include "workspace/notes.hpp"

namespace quillmark::turn {

using nlohmann::json;

namespace {

constexpr std::string_view kContinuePhrases[] = {"continue", "keep going", "go on",          "resume",
                                                 "carry on", "finish it",  "finish the rest"};

std::string paused_text(std::uint64_t limit) {
  return "Paused after " + std::to_string(limit) + " steps. Send “continue” to keep going.";
}

json user_message(std::string text) { return {{"role", "user"}, {"content", std::move(text)}}; }

std::uint64_t elapsed_ms(const agent::RequestState& state) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(state.time().steady_now() - state.started).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The merchant's queue is taken for the last time and closed as the turn
// ends without reading it (a stop or a failure): what it held goes back to
// the interface, ahead of the turn's last event.
void give_back_steering(const agent::RequestState& state) {
  if (state.host == nullptr) return;
  std::vector<std::string> unread = state.host->close_steering(false);
  if (!unread.empty()) state.emit(TurnEvent::Queued{std::move(unread)});
}

void end_stopped(const agent::RequestState& state, std::uint64_t turns) {
  give_back_steering(state);
  state.emit(TurnEvent::Done{true, std::string(kStoppedText), elapsed_ms(state), turns});
}

void end_failed(const agent::RequestState& state, std::string error) {
  give_back_steering(state);
  state.emit(TurnEvent::Failed{std::move(error)});
}

// How a take of the merchant's queue leaves it.
enum class Take {
  KeepOpen,       // more steps may follow
  Last,           // the turn's last take: the queue closes
  LastUnlessAny,  // closes when empty; messages taken send the model back to work
};

// Adds the merchant's queued messages; whether there were any.
bool add_steering(agent::RequestState& state, Take take = Take::KeepOpen) {
  if (state.host == nullptr) return false;
  std::vector<std::string> queued = take == Take::KeepOpen ? state.host->take_steering()
                                                            : state.host->close_steering(take == Take::LastUnlessAny);
  for (const std::string& text : queued) state.conversation.push_back(user_message(steering_text(text)));
  return !queued.empty();
}

// The tool table's tools whose need is met, in table order, as the seam offers them.
json tool_definitions(const agent::RequestState& state, bool images_allowed) {
  const bool preview_open = state.host != nullptr && state.host->preview_open();
  const bool has_store = state.store_domain.has_value();
  json out = json::array();
  for (const tools::ToolSpec& spec : tools::TOOLS) {
    bool offered = true;
    switch (spec.need) {
      case tools::ToolNeed::None: break;
      case tools::ToolNeed::Preview: offered = preview_open; break;
      case tools::ToolNeed::Images: offered = images_allowed; break;
      case tools::ToolNeed::Store: offered = has_store; break;
    }
    if (!offered) continue;
    std::optional<json> definition = state.tools != nullptr ? state.tools->definition(spec.name) : spec.definition();
    if (definition) out.push_back(std::move(*definition));
  }
  return out;
}

// Continues the plan of a paused request when the message asks for it and an
// open part is saved. Whether it did.
bool continue_paused_plan(agent::RequestState& state, std::string_view message) {
  if (!is_continue_phrase(message)) return false;
  std::optional<std::vector<planning::PlanItem>> plan = planning::plan::load(state.project_folder);
  if (!plan || planning::plan::first_open(*plan) == nullptr) return false;
  state.emit(TurnEvent::Plan{planning::plan::event_items(*plan)});
  state.limits = planning::kBigLimits;
  std::string text(kGoingOnNote);
  for (std::size_t i = 0; i < plan->size(); ++i) {
    if (i > 0) text += "\n";
    text += planning::plan::item_line((*plan)[i]) + " [" + (*plan)[i].status + "]";
  }
  // Parts an earlier request closed are not this request's to commit: the
  // first part commit is named after the part built now.
  state.part.closed_at_start = planning::plan::count_closed(*plan);
  state.plan = std::move(*plan);
  prelude::offer_update_plan(state);
  state.conversation.push_back(user_message(std::move(text)));
  return true;
}

// Prepares the turn; the position of the merchant's message in the conversation.
std::size_t prepare(agent::RequestState& state, const TurnInputs& inputs, const catalog::Catalog& catalog) {
  const std::filesystem::path& folder = state.project_folder;
  history::prepare_saved(state.conversation);

  const bool any_image = std::any_of(inputs.attachments.begin(), inputs.attachments.end(), [](const auto& a) {
    return a.kind == attachments::AttachmentKind::Image;
  });
  state.limits = planning::classify_request(inputs.message, any_image);
  state.design_attached = any_image;

  prompt::SystemPrompt system = prompt::build(folder, state.limits.big, state.time());
  state.system_message = std::move(system.message);

  std::vector<std::string> notes;
  if (!state.conversation.empty()) {
    auto change = git::last_agent_change_job(folder);
    if (change.ok() && change->has_value()) notes.push_back(last_change_note(**change));
  }
  if (system.note) notes.push_back(std::move(*system.note));
  const std::size_t own = state.conversation.size();
  state.conversation.push_back(merchant_message(inputs.message, notes, inputs.attachments));

  state.tool_definitions = tool_definitions(state, any_image);

  if (auto head = git::head_commit_job(folder); head.ok()) state.start_commit = std::move(*head);

  ModelChoice choice = read_model_spec(inputs.model_spec, catalog);
  state.model = std::move(choice.model);
  state.ladder = std::move(choice.ladder);

  if (auto before = checkpoints::changed_files(folder); before.ok()) state.before = std::move(*before);

  std::optional<prompt::ProductTemplate> kind;
  if (!state.limits.big) {
    kind = prompt::product_template_hint(folder);
    section_library::offer_section(state, *kind);
  }

  if (!continue_paused_plan(state, inputs.message)) prelude::run(inputs.message, state, catalog);

  if (!state.limits.big) {
    if (!kind) kind = prompt::product_template_hint(folder);
    playbook::add_playbook(state, *kind);
  }
  return own;
}

// Shows the provider's own web searches of a reply as tool calls.
void show_web_searches(const agent::RequestState& state, const json& message) {
  auto native = message.find("native");
  if (native == message.end() || !native->is_array()) return;
  for (const json& block : *native) {
    if (!block.is_object() || block.value("type", json()) != "server_tool_use") continue;
    const json name = block.value("name", json());
    if (name != "web_search" && name != "web_fetch") continue;
    const bool search = name == "web_search";
    const json id_value = block.value("id", json());
    const std::string id = id_value.is_string() ? id_value.get<std::string>() : std::string();
    std::string summary;
    if (auto input = block.find("input"); input != block.end() && input->is_object()) {
      const json value = input->value(search ? "query" : "url", json());
      if (value.is_string()) summary = text::take_chars(value.get_ref<const std::string&>(), kSearchSummaryChars);
    }
    state.emit(TurnEvent::ToolUse{id, search ? "Web search" : "Read a web page", summary});
    bool ok = true;
    for (const json& other : *native) {
      if (!other.is_object() || other.value("tool_use_id", json()) != id_value) continue;
      auto content = other.find("content");
      if (content == other.end() || !content->is_object()) continue;
      const json type = content->value("type", json());
      if (type.is_string() && type.get_ref<const std::string&>().ends_with("_error")) ok = false;
    }
    state.emit(TurnEvent::ToolResult{id, ok});
  }
}

// The reply's text: its content trimmed (a list of text parts read as their joined text).
std::string reply_text(const json& message) {
  auto content = message.find("content");
  if (content == message.end()) return {};
  if (content->is_string()) return text::trim(content->get_ref<const std::string&>());
  std::string joined;
  if (content->is_array()) {
    for (const json& part : *content) {
      if (part.is_object() && part.value("type", json()) == "text" && part.contains("text") &&
          part["text"].is_string())
        joined += part["text"].get_ref<const std::string&>();
    }
  }
  return text::trim(joined);
}

// Fits a reply's tool calls to what a request and the chat file carry: at
// most kMaxCallsPerReply of them stay (those run; the rest are left out of
// the stored message with their provider blocks), and an id longer than
// history::kMaxCallIdBytes becomes a short one unique in the request, in the
// calls and the provider's tool_use blocks alike. The number of calls left out.
std::size_t fit_calls(const agent::RequestState& state, std::uint64_t step, json& calls, json* native) {
  if (!calls.is_array()) return 0;
  auto id_of = [](const json& call) -> const std::string* {
    auto id = call.is_object() ? call.find("id") : call.end();
    return call.is_object() && id != call.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
  };
  std::size_t left_out = 0;
  std::set<std::string> left_out_ids;
  if (calls.size() > kMaxCallsPerReply) {
    left_out = calls.size() - kMaxCallsPerReply;
    for (std::size_t i = kMaxCallsPerReply; i < calls.size(); ++i)
      if (const std::string* id = id_of(calls[i])) left_out_ids.insert(*id);
    calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(kMaxCallsPerReply), calls.end());
  }
  const std::map<std::string, std::string> renamed =
      history::fit_call_ids(calls, state.conversation, "call_" + std::to_string(step) + "_");
  if (native != nullptr && native->is_array() && (!left_out_ids.empty() || !renamed.empty())) {
    json kept = json::array();
    for (json& block : *native) {
      if (block.is_object() && block.value("type", json()) == "tool_use") {
        if (const std::string* id = id_of(block)) {
          if (renamed.count(*id) == 0 && left_out_ids.count(*id) > 0) continue;
          if (auto it = renamed.find(*id); it != renamed.end()) block["id"] = it->second;
        }
      }
      kept.push_back(std::move(block));
    }
    *native = std::move(kept);
  }
  return left_out;
}

std::string calls_left_out_note(std::size_t ran, std::size_t left_out) {
  return "[Quillmark] Your reply had " + std::to_string(ran + left_out) + " tool calls; only the first " +
         std::to_string(ran) + " ran. The other " + std::to_string(left_out) +
         " didn't run: make them in a later step if you still need them.";
}

// The note on the calls of a round that did not run goes into the round's
// last answer (the round starts at `round`), so that it goes wherever the
// round goes when a request has to leave old rounds out.
void note_calls_left_out(agent::RequestState& state, std::size_t round, std::string note) {
  for (std::size_t i = state.conversation.size(); i > round + 1;) {
    json& message = state.conversation[--i];
    if (message.value("role", json()) != "tool") continue;
    if (auto content = message.find("content"); content != message.end() && content->is_string()) {
      content->get_ref<std::string&>() += "\n\n" + note;
      return;
    }
    break;
  }
  state.conversation.push_back(user_message(std::move(note)));
}

enum class Sent { Reply, Ended };

// Sends the step's request, retrying a busy platform; on Ended the turn has
// ended (stopped or failed) and its events are out.
Sent send(agent::RequestState& state, bool last_step, const catalog::Catalog& catalog, std::uint64_t step,
          host::AiStep& reply) {
  const json body = step_body(state, last_step, catalog);
  for (unsigned retries = 0;;) {
    std::optional<Result<host::AiStep>> result = state.host->chat(body);
    if (!result) {
      end_stopped(state, step - 1);
      return Sent::Ended;
    }
    if (result->ok()) {
      reply = std::move(result->value());
      return Sent::Reply;
    }
    const std::string& error = result->error();
    if (error.find("busy") != std::string::npos && !state.stopped() && retries < kBusyRetries) {
      const std::uint64_t delay = kRetryDelaysMs[retries];
      ++retries;
      state.emit(TurnEvent::Retry{retries, delay});
      state.time().sleep_for(std::chrono::milliseconds(delay));
      continue;
    }
    end_failed(state, error);
    return Sent::Ended;
  }
}

// The step loop; returns when the turn has ended. `own` is the position of
// the merchant's message in the conversation.
void step_loop(agent::RequestState& state, const catalog::Catalog& catalog, std::size_t own) {
  const std::uint64_t limit = state.limits.step_limit;
  for (std::uint64_t step = 1; step <= limit; ++step) {
    state.step = step;
    if (state.stopped()) return end_stopped(state, step - 1);
    const bool last_step = step == limit;
    // The last step's reply ends the turn whatever it says: its messages are
    // the last the model reads.
    add_steering(state, last_step ? Take::Last : Take::KeepOpen);
    if (limit > kStepsLeftNoteAt && step == limit - kStepsLeftNoteAt)
      state.conversation.push_back(user_message("[Quillmark] " + std::to_string(kStepsLeftNoteAt) +
                                                " steps left in this request. Stop investigating: make the "
                                                "remaining changes now and summarize."));
    if (last_step) state.conversation.push_back(user_message(std::string(kLastStepNote)));
    if (history::conversation_size(state.conversation) > state.limits.size_budget)
      history::shrink_request(state.conversation, state.limits.size_budget);
    // The request carries the system message too.
    history::fit_request(state.conversation, history::kMaxRequestMessages - 1, own);
    climb_ladder(state, step);

    host::AiStep reply;
    if (send(state, last_step, catalog, step, reply) == Sent::Ended) return;
    const json& message = reply.message;
    show_web_searches(state, message);
    const std::string text = reply_text(message);

    if (last_step) {
      state.conversation.push_back({{"role", "assistant"}, {"content", text}});
      if (!text.empty()) {
        state.final_text = text;
        state.emit(TurnEvent::Message{text});
        finish_request(state, text, step, state.time());
      } else {
        finish_request(state, paused_text(limit), step, state.time());
      }
      return;
    }

    json assistant = {{"role", "assistant"}, {"content", message.value("content", json())}};
    json calls = message.value("tool_calls", json());
    std::optional<json> native;
    if (auto it = message.find("native"); it != message.end()) native = *it;
    const std::size_t left_out = fit_calls(state, step, calls, native ? &*native : nullptr);
    assistant["tool_calls"] = calls;
    if (native) assistant["native"] = std::move(*native);
    const std::size_t round = state.conversation.size();
    state.conversation.push_back(std::move(assistant));
    if (!text.empty()) {
      state.final_text = text;
      state.emit(TurnEvent::Message{text});
    }

    if (calls.is_array() && !calls.empty()) {
      run_batch(state, calls.get<std::vector<json>>(), step);
      if (left_out > 0) note_calls_left_out(state, round, calls_left_out_note(calls.size(), left_out));
      continue;
    }

    // A final answer: the merchant's newer messages come first, then the checks.
    if (add_steering(state)) continue;
    std::optional<std::string> fix;
    if (state.tools != nullptr) fix = state.tools->run_after_answer(state, step);
    if (fix) {
      state.conversation.push_back(user_message(std::move(*fix)));
      continue;
    }
    // Stopped while the checks ran (a cancelled Theme Check passes nothing):
    // the answer was not checked, so the turn ends as stopped, not done.
    if (state.stopped()) return end_stopped(state, step);
    // The checks take a while, and the merchant reads the answer meanwhile: a
    // message sent then sends the model back to work. When none came, the
    // queue closes in the same take, and a later message waits for the next
    // request.
    if (add_steering(state, Take::LastUnlessAny)) continue;
    if (!state.changed_files.empty())
      notes::record_built(state.project_folder, state.final_text, state.time().unix_seconds());
    finish_request(state, state.final_text, step, state.time());
    return;
  }
  give_back_steering(state);
  finish_request(state, paused_text(limit), limit, state.time());
}

}  // namespace

std::string steering_text(std::string_view text) {
  return std::string(kSteeringPrefix) + std::string(text) + std::string(kSteeringSuffix);
}

std::string last_change_note(const git::AgentChange& change) {
  const std::string asked = text::take_chars(change.subject, kAskedTextChars);
  std::string note = "[Quillmark] Last change: ";
  if (change.undone) {
    note += "the merchant undid your previous change (asked: \"" + asked +
            "\"), so the files are back to how they were before it.";
  } else {
    note += "your previous change (asked: \"" + asked +
            "\") is saved in the files. Its diff is below, so a follow-up about it needs no re-reading: edit from "
            "this, and read a file only for something the diff doesn't show.\n```diff\n" +
            change.diff + "```";
  }
  return note;
}

json merchant_message(std::string_view message, const std::vector<std::string>& notes,
                      const std::vector<attachments::Attachment>& attachments) {
  std::string body;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) body += "\n\n";
    body += notes[i];
  }
  if (!notes.empty()) body += kNewMessageLine;
  body += message;

  std::vector<std::string> image_names;
  for (const attachments::Attachment& a : attachments) {
    if (a.kind == attachments::AttachmentKind::Image) {
      image_names.push_back(a.name);
      continue;
    }
    // Neither the name nor the text can close the block early.
    std::string name = a.name;
    text::replace_all(name, "\"", "&quot;");
    text::replace_all(name, "</attached_file>", "</attached_file_>");
    std::string data = a.data;
    text::replace_all(data, "</attached_file>", "</attached_file_>");
    body += "\n\n<attached_file name=\"" + name + "\">\n" + data + "\n</attached_file>";
  }
  if (!image_names.empty()) {
    body += "\n\n[Attached images: ";
    for (std::size_t i = 0; i < image_names.size(); ++i) {
      if (i > 0) body += ", ";
      body += image_names[i];
    }
    body += ". To use one in the theme, save it with save_image.]";
  }
  if (attachments.empty()) return user_message(std::move(body));

  json content = json::array({{{"type", "text"}, {"text", std::move(body)}}});
  for (const attachments::Attachment& a : attachments) {
    if (a.kind != attachments::AttachmentKind::Image) continue;
    content.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:" + a.mime + ";base64," + a.data}}}});
  }
  return {{"role", "user"}, {"content", std::move(content)}};
}

ModelChoice read_model_spec(std::string_view spec, const catalog::Catalog& catalog) {
  ModelChoice choice;
  std::vector<std::string> rungs;
  if (spec.starts_with("ladder:")) {
    for (std::string_view piece : text::split(spec.substr(7), '>'))
      if (!piece.empty()) rungs.emplace_back(piece);
  } else if (spec == "auto" || spec.starts_with("auto:")) {
    rungs = {catalog.helpers.auto_start, catalog.helpers.auto_second};
    if (spec.starts_with("auto:")) {
      std::string last(spec.substr(5));
      if (last != catalog.helpers.auto_second) rungs.push_back(std::move(last));
    }
  } else {
    choice.model = std::string(spec);
    return choice;
  }
  if (rungs.empty()) {  // "ladder:" naming no model: the text as it is
    choice.model = std::string(spec);
    return choice;
  }
  choice.model = rungs.front();
  choice.ladder.rungs = std::move(rungs);
  choice.ladder.rung = 0;
  choice.ladder.entered_step = 1;
  return choice;
}

bool is_continue_phrase(std::string_view message) {
  std::string cut = text::trim(message);
  while (!cut.empty() && (cut.back() == '.' || cut.back() == '!')) cut.pop_back();
  cut = text::to_lower(cut);
  return std::find(std::begin(kContinuePhrases), std::end(kContinuePhrases), cut) != std::end(kContinuePhrases);
}

json step_body(agent::RequestState& state, bool last_step, const catalog::Catalog& catalog) {
  json body = json::object();
  const std::size_t at = state.model.find('@');
  body["model"] = state.model.substr(0, at);
  if (at != std::string::npos) body["effort"] = state.model.substr(at + 1);
  std::vector<json> messages;
  messages.reserve(state.conversation.size() + 1);
  messages.push_back(state.system_message);
  messages.insert(messages.end(), state.conversation.begin(), state.conversation.end());
  if (state.host != nullptr) images::describe(state.model, messages, state.descriptions, *state.host, catalog);
  body["messages"] = std::move(messages);
  body["tools"] = state.tool_definitions;
  body["maxTokens"] = kStepMaxTokens;
  body["cacheTtl"] = "1h";
  if (last_step)
    body["toolChoice"] = "none";
  else
    body["webTools"] = true;
  return body;
}

void run(const TurnInputs& inputs, std::vector<json>& conversation, const catalog::Catalog& catalog) {
  std::set<std::string> ignored;
  run(inputs, conversation, ignored, catalog);
}

void run(const TurnInputs& inputs, std::vector<json>& conversation, std::set<std::string>& checkpoint_paths,
         const catalog::Catalog& catalog) {
  agent::RequestState state;
  state.project_id = inputs.project_id;
  state.project_folder = inputs.project_folder;
  state.model_spec = inputs.model_spec;
  state.request = inputs.message;
  state.attachments = inputs.attachments;
  state.permission_mode = inputs.permission_mode;
  state.host = inputs.host;
  state.tools = inputs.tools;
  state.clock = inputs.clock;
  state.photo_download = inputs.photo_download;
  state.photo_client = inputs.photo_client;
  state.cli_search = inputs.cli_search;
  state.sink = inputs.sink;
  state.interrupt = inputs.interrupt ? inputs.interrupt : std::make_shared<std::atomic<bool>>(false);
  state.cancel = CancelToken(state.interrupt);
  state.started = state.time().steady_now();
  if (state.host != nullptr) state.store_domain = state.host->store_domain();

  // The conversation is the turn's while it runs; it goes back to the caller
  // with what the checkpoint commits however the turn ends.
  state.conversation = std::move(conversation);
  struct GiveBack {
    agent::RequestState& state;
    std::vector<json>& conversation;
    std::set<std::string>& checkpoint_paths;
    ~GiveBack() {
      // A stopped or failed request leaves no unused library section either.
      remove_unused_library_section(state);
      conversation = std::move(state.conversation);
      turn::checkpoint_paths(state).swap(checkpoint_paths);
    }
  } give_back{state, conversation, checkpoint_paths};

  if (state.host == nullptr) {
    end_failed(state, "The agent has no connection to the platform.");
    return;
  }
  const std::size_t own = prepare(state, inputs, catalog);
  step_loop(state, catalog, own);
}

}  // namespace quillmark::turn
