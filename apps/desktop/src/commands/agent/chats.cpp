// The chat panel's access to the chat files: chat_list, chat_load,
// chat_save_items, chat_rename, chat_delete. None of them creates a chat; the
// turn command writes a chat's first file.
#include "agent/display.hpp"
#include "commands/agent/agent_control.hpp"
#include "dispatch/dispatcher.hpp"
#include "projects/lookup.hpp"
#include "workspace/chats.hpp"

namespace {

using namespace quillmark;

Result<std::filesystem::path> chats_folder() {
  auto dir = commands::data_dir();
  if (!dir) return err(dir.error());
  return chats::chats_dir(*dir);
}

dispatch::Reply null_or(const Status& s) {
  if (!s) return err(s.error());
  return json::OrderedJson();
}

json::OrderedJson items_json(const std::vector<json::Json>& items) {
  json::OrderedJson out = json::OrderedJson::array();
  for (const auto& item : items) out.push_back(json::OrderedJson(item));
  return out;
}

}  // namespace

QM_COMMAND_MODULE(chats) {
  using namespace quillmark;
  using dispatch::Invocation;
  using dispatch::Reply;

  registry.add("chat_list", [](Invocation& inv) -> Reply {
    auto folder = chats_folder();
    if (!folder) return err(folder.error());
    auto heads = chats::list(*folder, inv.args.text("projectId"));
    if (!heads) return err(heads.error());
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& h : *heads) {
      json::OrderedJson o = json::OrderedJson::object();
      o["id"] = h.id;
      o["title"] = h.title;
      o["updatedAt"] = h.updated_at;
      out.push_back(std::move(o));
    }
    return out;
  });

  // With "pictures": false each picture is only marked (`true`): a long
  // chat's text comes at once and its pictures with a second load.
  registry.add("chat_load", [](Invocation& inv) -> Reply {
    const json::Json* pictures = inv.args.optional_value("pictures");
    if (pictures && !pictures->is_boolean()) return err("pictures must be true or false");
    auto folder = chats_folder();
    if (!folder) return err(folder.error());
    auto chat = chats::load(*folder, inv.args.text("projectId"), inv.args.text("chatId"));
    if (!chat) return err(chat.error());
    if (!chat->has_value()) return json::OrderedJson();
    chats::Chat& c = **chat;
    // A chat whose transcript was never stored is shown from its conversation;
    // nothing is written back.
    std::vector<json::Json> items = c.items.empty() ? display::chat_items(c.ai_history) : std::move(c.items);
    if (pictures && !pictures->get<bool>()) chats::drop_pictures(items);
    return items_json(items);
  });

  registry.add("chat_save_items", [](Invocation& inv) -> Reply {
    auto folder = chats_folder();
    if (!folder) return err(folder.error());
    const json::Json& items = inv.args.value("items");
    std::vector<json::Json> list(items.begin(), items.end());
    return null_or(chats::save_items(*folder, inv.args.text("projectId"), inv.args.text("chatId"), std::move(list)));
  });

  registry.add("chat_rename", [](Invocation& inv) -> Reply {
    auto folder = chats_folder();
    if (!folder) return err(folder.error());
    return null_or(
        chats::rename(*folder, inv.args.text("projectId"), inv.args.text("chatId"), inv.args.text("title")));
  });

  registry.add("chat_delete", [](Invocation& inv) -> Reply {
    const std::string& project = inv.args.text("projectId");
    if (auto idle = commands::agent::ensure_idle(inv.state.get<commands::agent::RunningTurns>(), project); !idle)
      return err(idle.error());
    auto folder = chats_folder();
    if (!folder) return err(folder.error());
    return null_or(chats::remove(*folder, project, inv.args.text("chatId")));
  });
}
