#include "commands/agent/send.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "agent/checks/theme_tools_and_checks.hpp"
#include "agent/turn/checkpoints.hpp"
#include "agent/turn/run.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"
#include "client/account.hpp"
#include "client/api.hpp"
#include "client/app_host.hpp"
#include "commands/agent/levels.hpp"
#include "commands/deploy/deploy.hpp"
#include "commands/store/storefront.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/account.hpp"
#include "ports/event_sink.hpp"
#include "projects/lookup.hpp"
#include "protocol/preview_port.hpp"
#include "pty/pty_manager.hpp"
#include "workspace/chats.hpp"
#include "workspace/store_profile.hpp"

namespace quillmark::commands::agent {
namespace {

using attachments::Attachment;
using attachments::AttachmentKind;

constexpr std::string_view kNoName = "attachment";
constexpr std::string_view kEllipsis = "…";
constexpr std::size_t kMaxLadderSteps = 4;

bool dropped_from_name(std::int32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '<' || c == '>' || c == '`';
}

// Strict base64 after the white space around it; none when it does not decode.
std::optional<std::string> decode_trimmed(std::string_view data) {
  return attachments::decode_base64(text::trim(data));
}

// One step of a level's spec: a catalog model other than "auto", optionally
// "@" and a listed effort.
bool valid_step(std::string_view step, const catalog::Catalog& catalog) {
  std::string_view model = step;
  std::optional<std::string_view> effort;
  if (auto at = step.find('@'); at != std::string_view::npos) {
    model = step.substr(0, at);
    effort = step.substr(at + 1);
  }
  if (model == "auto" || catalog.model(model) == nullptr) return false;
  return !effort || catalog.is_effort(*effort);
}

}  // namespace

std::string clean_attachment_name(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < kMaxNameChars;) {
    const std::size_t start = i;
    const std::int32_t c = text::next_char(name, i);
    if (c >= 0 && dropped_from_name(c)) continue;
    kept.append(name.substr(start, i - start));
    ++chars;
  }
  // Trimmed first, then the leading dots (".. x" keeps its space).
  std::string out = text::trim(kept);
  const std::size_t first = out.find_first_not_of('.');
  if (first == std::string::npos) return std::string(kNoName);
  return out.substr(first);
}

Status check_attachment(Attachment& file) {
  file.name = clean_attachment_name(file.name);
  const std::string& name = file.name;
  if (file.kind == AttachmentKind::Text) {
    file.preview.reset();
    if (file.data.size() > kMaxTextBytes) return err(name + " is larger than 200 KB.");
    if (file.data.find('\0') != std::string::npos) return err(name + " isn't a text file.");
    file.mime = "text/plain";
    return {};
  }
  auto bytes = decode_trimmed(file.data);
  if (!bytes) return err(name + " couldn't be read.");
  if (bytes->size() > kMaxImageBytes) return err(name + " is larger than 5 MB.");
  auto type = attachments::sniff_image_type(*bytes);
  if (!type) return err(name + " isn't a PNG, JPEG, GIF or WebP image.");
  file.mime = std::string(*type);
  file.data = ids::base64_encode(*bytes);
  if (file.preview) {
    auto small = decode_trimmed(*file.preview);
    if (!small) return err(name + " couldn't be read.");
    if (small->size() > kMaxPreviewBytes) return err(name + "'s preview is too large.");
    auto small_type = attachments::sniff_image_type(*small);
    if (!small_type) return err(name + "'s preview isn't an image.");
    file.preview_mime = std::string(*small_type);
    file.preview = ids::base64_encode(*small);
  }
  return {};
}

Status check_attachments(std::vector<Attachment>& files) {
  if (files.size() > kMaxAttachments) return err(kTooManyFiles);
  for (Attachment& file : files) {
    if (auto checked = check_attachment(file); !checked) return checked;
  }
  return {};
}

Result<std::string> request_text(std::string_view prompt, bool has_attachments) {
  std::string trimmed = text::trim(prompt);
  if (trimmed.empty()) {
    if (has_attachments) return std::string(kSeeAttached);
    return err(kWriteFirst);
  }
  if (text::char_count(trimmed) > kMaxPromptChars) return err(kWriteFirst);
  return trimmed;
}

Result<std::string> resolve_level(const std::vector<Level>& levels, std::string_view level_id,
                                  const std::optional<std::string>& effort, const catalog::Catalog& catalog) {
  for (const Level& level : levels) {
    if (level.id != level_id) continue;
    const std::vector<std::string_view> steps = text::split(level.spec, '>');
    bool valid = !steps.empty() && steps.size() <= kMaxLadderSteps;
    for (std::string_view step : steps) valid = valid && valid_step(step, catalog);
    if (!valid) return err("Unknown AI level setting “" + level.spec + "”");
    if (steps.size() == 1) return level.spec;
    return "ladder:" + level.spec;
  }
  if (level_id != "auto" && catalog.model(level_id) == nullptr) return err(kUnknownLevel);
  if (level_id == "auto") return std::string(kAutoSpec);
  if (effort && catalog.is_effort(*effort)) return std::string(level_id) + "@" + *effort;
  return std::string(level_id);
}

std::string chat_title(std::string_view text) {
  for (std::string_view line : text::split(text, '\n')) {
    std::string trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    if (text::char_count(trimmed) <= kMaxTitleChars) return trimmed;
    return text::trim_end(text::take_chars(trimmed, kMaxTitleChars - 1)) + std::string(kEllipsis);
  }
  return kNewChat;
}

}  // namespace quillmark::commands::agent

namespace quillmark::commands::agent {
namespace {

namespace qa = quillmark::agent;

std::optional<std::string> text_member(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The files as the argument reader rebuilt them (every record complete).
std::vector<Attachment> attachments_of(const json::Json* list) {
  std::vector<Attachment> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Json& record : *list) {
    Attachment file;
    file.name = text_member(record, "name").value_or("");
    file.kind = text_member(record, "kind") == "image" ? AttachmentKind::Image : AttachmentKind::Text;
    file.mime = text_member(record, "mime").value_or("");
    file.data = text_member(record, "data").value_or("");
    file.preview = text_member(record, "preview");
    out.push_back(std::move(file));
  }
  return out;
}

struct Options {
  std::string level{kDefaultLevel};
  std::optional<std::string> effort;
  qa::PermissionMode permissions = qa::PermissionMode::AcceptEdits;
};

Options options_of(const json::Json* record) {
  Options out;
  if (record == nullptr || !record->is_object()) return out;
  if (auto level = text_member(*record, "aiModel")) out.level = std::move(*level);
  out.effort = text_member(*record, "aiEffort");
  if (auto it = record->find("permissions"); it != record->end() && it->is_string()) {
    if (auto mode = qa::permission_mode_from_json(*it)) out.permissions = *mode;
  }
  return out;
}

// The project's claim and its turn's controls, given back on every way out of
// the command once the claim is made: the flag's entry, the queue's, then the
// project in RunningTurns, each under its own lock.
class Claim {
 public:
  Claim(RunningTurns& running, AiSessions& sessions, std::string project)
      : running_(running), sessions_(sessions), project_(std::move(project)) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() {
    sessions_.interrupt_flags.with([&](auto& flags) { flags.erase(project_); });
    sessions_.steering_queues.with([&](auto& queues) { queues.erase(project_); });
    running_.projects.with([&](std::set<std::string>& ids) { ids.erase(project_); });
  }

 private:
  RunningTurns& running_;
  AiSessions& sessions_;
  std::string project_;
};

Result<std::filesystem::path> chats_folder() {
  auto dir = commands::data_dir();
  if (!dir) return err(dir.error());
  return chats::chats_dir(*dir);
}

// The chat as it is on disk now with the turn's conversation in it, so that a
// rename or the page's transcript saved during the turn are kept; the chat as
// loaded when the file is gone or unreadable.
chats::Chat chat_after_turn(const std::filesystem::path& folder, const std::string& project, chats::Chat loaded) {
  auto now = chats::load(folder, project, loaded.id);
  if (!now || !now->has_value()) return loaded;
  chats::Chat chat = std::move(**now);
  chat.ai_history = std::move(loaded.ai_history);
  return chat;
}

dispatch::Reply send(dispatch::Invocation& inv) {
  const std::string& project_id = inv.args.text("projectId");
  const std::string& chat_id = inv.args.text("chatId");

  // 1-2. The files.
  std::vector<Attachment> files = attachments_of(inv.args.optional_value("attachments"));
  if (auto checked = check_attachments(files); !checked) return err(checked.error());

  // 3. The request text.
  auto request = request_text(inv.args.text("prompt"), !files.empty());
  if (!request) return err(request.error());

  // 4-5. The model choice.
  const Options options = options_of(inv.args.optional_value("options"));
  const std::vector<Level> levels =
      load_levels(inv.state.try_get<quillmark::account::Account>(), inv.state.get<LevelCache>(), system_clock());
  auto spec = resolve_level(levels, options.level, options.effort);
  if (!spec) return err(spec.error());

  // 6-7. The project and the chat.
  auto project = commands::find_project(project_id);
  if (!project) return err(project.error());
  const std::filesystem::path folder = project->path;
  auto chats_dir = chats_folder();
  if (!chats_dir) return err(chats_dir.error());
  auto loaded = chats::load(*chats_dir, project_id, chat_id);
  if (!loaded) return err(loaded.error());
  chats::Chat chat;
  if (loaded->has_value()) {
    chat = std::move(**loaded);
  } else {
    chat.id = chat_id;
    chat.title = chat_title(*request);
    chat.created_at = chat.updated_at = client::unix_now();
  }

  // 8. The claim: one turn per project.
  auto& running = inv.state.get<RunningTurns>();
  auto& sessions = inv.state.get<AiSessions>();
  const bool claimed = running.projects.with([&](std::set<std::string>& ids) { return ids.insert(project_id).second; });
  if (!claimed) return err(kStillWorking);
  Claim claim(running, sessions, project_id);
  // No turn while the theme editor's files are being written into the project.
  if (auto no_pull = deploy::ensure_no_editor_pull(project_id); !no_pull) return err(no_pull.error());

  // 9. The turn's controls.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto queue = std::make_shared<qa::SteeringQueue>();
  sessions.interrupt_flags.with([&](auto& flags) { flags[project_id] = flag; });
  sessions.steering_queues.with([&](auto& queues) { queues[project_id] = queue; });

  // 10. The chat exists on disk before the turn.
  if (auto saved = chats::save(*chats_dir, project_id, chat); !saved) return err(saved.error());

  // 11-12. The merchant's own edits as a commit of their own; the baseline.
  // A file git cannot hold or the program cannot read is left out, named to
  // the merchant, and the request goes on.
  std::shared_ptr<turn::EventChannel> channel = app::turn_channel(inv.args.channel("onEvent"));
  auto saved = checkpoints::save_outside_changes(folder);
  if (!saved) return err("couldn't save the project's changes: " + saved.error());
  if (!saved->empty()) (void)turn::TurnEvent::send(*channel, turn::TurnEvent::Message{checkpoints::unsaved_note(*saved)});
  auto baseline = checkpoints::changed_files(folder);
  if (!baseline) return err("couldn't read the project's git state: " + baseline.error());

  // 13. The store profile; its outcome does not matter here.
  store_profile::refresh(folder, commands::storefront_addresses(inv.state, project_id, project->store_domain),
                         client::unix_now());

  // 14. The turn.
  host::AppHostParts parts;
  parts.account = inv.state.shared<quillmark::account::Account>();
  parts.channel = channel;
  parts.steering = queue;
  parts.interrupt = flag;
  parts.approvals = inv.state.shared<qa::PendingApprovals>();
  parts.preview = inv.state.shared<preview::PreviewPort>();
  parts.store_domain = project->store_domain;
  if (auto* seam = inv.state.try_get<commands::account::AccountSeam>()) parts.events = seam->shell;
  if (auto terminals = inv.state.shared<pty::PtyManager>()) {
    parts.dev_server_origin = [terminals, project_id] { return terminals->dev_server_origin(project_id); };
  }
  host::AppHost app_host(std::move(parts));
  qa::ThemeToolsAndChecks tools;

  turn::TurnInputs inputs;
  inputs.project_id = project_id;
  inputs.project_folder = folder;
  inputs.model_spec = *spec;
  inputs.message = *request;
  inputs.attachments = std::move(files);
  inputs.permission_mode = options.permissions;
  inputs.host = &app_host;
  inputs.tools = &tools;
  inputs.sink = app::event_sink(inv.state, channel);
  inputs.interrupt = flag;
  // Whatever breaks inside the turn, it ends with a failed event, and its
  // conversation and changes are kept as for any other end.
  std::set<std::string> written;
  std::optional<std::string> broke;
  try {
    if (const auto* runner = inv.state.try_get<TurnRunner>(); runner && runner->run) {
      runner->run(inputs, chat.ai_history, written);
    } else {
      turn::run(inputs, chat.ai_history, written);
    }
  } catch (const std::exception& e) {
    broke = e.what();
  } catch (...) {
    broke = "an unknown exception";
  }
  // The turn closes its queue as it takes it for the last time; one that broke
  // off did not. Messages still in it were never read: they go back to the
  // page, which sends them as the next request, and agent_steer refuses from now on.
  if (std::vector<std::string> unread = queue->take_and_close(false); !unread.empty())
    (void)turn::TurnEvent::send(*channel, turn::TurnEvent::Queued{std::move(unread)});
  if (broke) {
    std::fprintf(stderr, "[agent] the turn broke off: %s\n", text::take_chars(*broke, 200).c_str());
    (void)turn::TurnEvent::send(*channel, turn::TurnEvent::Failed{kTurnBroke});
  }

  // 15. The conversation kept. A chat that cannot be saved is a failed event:
  // the turn's changes still get their checkpoint, and the answer is the
  // usual one (the page would otherwise show the failure twice).
  chats::Chat after = chat_after_turn(*chats_dir, project_id, std::move(chat));
  if (auto saved = chats::save(*chats_dir, project_id, after); !saved)
    (void)turn::TurnEvent::send(*channel, turn::TurnEvent::Failed{std::string(kChatNotSaved) + saved.error()});

  // 16. The turn's change as a checkpoint, reported after the turn's events.
  std::vector<git::UnsavedFile> unsaved;
  auto committed = checkpoints::commit_ai_change(folder, *request, *baseline, written, &unsaved);
  if (!unsaved.empty()) (void)turn::TurnEvent::send(*channel, turn::TurnEvent::Message{checkpoints::unsaved_note(unsaved)});
  if (!committed) {
    (void)turn::TurnEvent::send(*channel, turn::TurnEvent::Failed{"checkpoint failed: " + committed.error()});
  } else if (committed->has_value()) {
    (void)turn::TurnEvent::send(*channel, **committed);
  }

  // 17. The claim is given back as the command returns.
  return json::OrderedJson();
}

}  // namespace
}  // namespace quillmark::commands::agent

QM_COMMAND_MODULE(agent_send) {
  registry.add("agent_send", [](quillmark::dispatch::Invocation& inv) { return quillmark::commands::agent::send(inv); });
}
