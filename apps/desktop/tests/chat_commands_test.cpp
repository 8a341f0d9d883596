// The chat panel's commands over real chat files in the data folder.
#include <sys/stat.h>

#include "base/clock.hpp"
#include "commands/agent/state.hpp"
#include "support/command_harness.hpp"
#include "workspace/chats.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using json::Json;

namespace {

class ChatCommands : public CommandTest {
 protected:
  // Chat files live at chats_dir(data)/<project>/<id>.json.
  stdfs::path chats() const { return chats::chats_dir(data()); }
  stdfs::path file(const std::string& project, const std::string& id) const {
    return chats() / project / (id + ".json");
  }
  // ManualClock takes milliseconds; the save time becomes the chat's updatedAt (chat_list shows
  // 200 for a save at 200).
  void save(const std::string& project, chats::Chat chat, std::uint64_t at_seconds) {
    ManualClock clock(at_seconds * 1000);
    ASSERT_TRUE(chats::save(chats(), project, chat, clock).ok());
  }
  // Every chat gets title "Chat <id>" and created_at 100.
  chats::Chat chat(std::string id, std::vector<Json> items = {}, std::vector<Json> history = {}) {
    chats::Chat c;
    c.id = std::move(id);
    c.title = "Chat " + c.id;
    c.created_at = 100;
    c.items = std::move(items);
    c.ai_history = std::move(history);
    return c;
  }
};

// Contents plus modification time, to prove that a load writes nothing.
struct Stamp {
  std::string text;
  timespec mtime;
};
// st is zero-initialised before stat; st_mtim carries nanoseconds, so even a quick rewrite would
// show.
Stamp stamp(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {read_file(p), st.st_mtim};
}

}  // namespace

// A project with no chat folder lists as []; "../shop" is refused as an invalid project.
TEST_F(ChatCommands, ListOfAProjectWithoutChatsAndOfABadId) {
  Answer empty = call("chat_list", {{"projectId", "shop-1"}});
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(json::compact(empty.value), "[]");
  EXPECT_EQ(call("chat_list", {{"projectId", "../shop"}}).error, "invalid project");
}

// A chat with no file loads as ok and null, while an id with a space or capitals is refused.
TEST_F(ChatCommands, LoadGivesStoredItemsNullOrItemsFromTheConversation) {
  EXPECT_TRUE(call("chat_load", {{"projectId", "shop"}, {"chatId", "chat-none"}}).value.is_null());
  EXPECT_TRUE(call("chat_load", {{"projectId", "shop"}, {"chatId", "chat-none"}}).ok);
  EXPECT_EQ(call("chat_load", {{"projectId", "shop"}, {"chatId", "Bad Id"}}).error, "invalid chat id");

  // Stored items come back as saved, unknown key z included, and ai_history is ignored.
  save("shop", chat("chat-items", {Json{{"kind", "user"}, {"text", "stored"}, {"z", 1}}},
                    {Json{{"role", "user"}, {"content", "ignored"}}}),
       200);
  Answer stored = call("chat_load", {{"projectId", "shop"}, {"chatId", "chat-items"}});
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_EQ(json::compact(stored.value), R"([{"kind":"user","text":"stored","z":1}])");

  // With no items, the view is built from ai_history: the context before the blank line is cut
  // from the user text, the read_file call becomes a "Read" tool item summarised by its path, the
  // tool result and the bracketed [Quillmark] note are left out, and the final reply comes back
  // with streaming false.
  std::vector<Json> history = {
      Json{{"role", "user"}, {"content", "Context: product page\n\nMake the header sticky"}},
      Json{{"role", "assistant"},
           {"content", ""},
           {"tool_calls", Json::array({Json{{"id", "call_1"},
                                            {"type", "function"},
                                            {"function", {{"name", "read_file"},
                                                          {"arguments", R"({"path":"sections/header.liquid"})"}}}}})}},
      Json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "..."}},
      Json{{"role", "user"}, {"content", "[Quillmark] The checks found nothing."}},
      Json{{"role", "assistant"}, {"content", "The header now stays at the top."}},
  };
  save("shop", chat("chat-derived", {}, history), 300);
  const Stamp before = stamp(file("shop", "chat-derived"));
  Answer derived = call("chat_load", {{"projectId", "shop"}, {"chatId", "chat-derived"}});
  ASSERT_TRUE(derived.ok) << derived.error;
  EXPECT_EQ(json::compact(derived.value),
            R"([{"kind":"user","text":"Make the header sticky"},)"
            R"({"id":"call_1","kind":"tool","name":"Read","ok":true,"summary":"sections/header.liquid"},)"
            R"({"kind":"assistant","streaming":false,"text":"The header now stays at the top."}])");
  // The derived view is not written back: the text and mtime are unchanged, and the folder still
  // holds only the two saved files.
  const Stamp after = stamp(file("shop", "chat-derived"));
  EXPECT_EQ(after.text, before.text);  // nothing written back
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(chats() / "shop"), stdfs::directory_iterator()), 2);

  // No items and no history load as [].
  save("shop", chat("chat-empty"), 400);
  EXPECT_EQ(json::compact(call("chat_load", {{"projectId", "shop"}, {"chatId", "chat-empty"}}).value), "[]");

  // Truncated JSON loads as an error with this prefix, not as an empty chat.
  write_file(file("shop", "chat-broken"), "{\"id\":");
  EXPECT_EQ(call("chat_load", {{"projectId", "shop"}, {"chatId", "chat-broken"}}).error.rfind("couldn't read this chat: ", 0),
            0u);
}

// For a missing chat, saving items answers null and creates no file; a non-array items is refused
// by argument parsing.
TEST_F(ChatCommands, SaveItemsReplacesOnlyExistingChats) {
  Answer none = call("chat_save_items", {{"projectId", "shop"}, {"chatId", "chat-none"}, {"items", Json::array()}});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(none.value.is_null());
  EXPECT_FALSE(stdfs::exists(file("shop", "chat-none")));
  EXPECT_EQ(call("chat_save_items", {{"projectId", "shop"}, {"chatId", "chat-none"}, {"items", "x"}}).error,
            "invalid args `items` for command `chat_save_items`: invalid type: string \"x\", expected a sequence");

  save("shop", chat("chat-one"), 100);
  Json items = Json::array({Json{{"kind", "user"}, {"text", "hi"}}, Json{{"kind", "assistant"}, {"text", "hello"}}});
  ASSERT_TRUE(call("chat_save_items", {{"projectId", "shop"}, {"chatId", "chat-one"}, {"items", items}}).ok);
  // chat_load then answers exactly the items just saved.
  EXPECT_EQ(call("chat_load", {{"projectId", "shop"}, {"chatId", "chat-one"}}).value, json::OrderedJson(items));
}

// With pictures false, a picture string becomes {"stored": digest} and null stays null. Leaving
// pictures out or passing true returns the full picture, and any other value is refused.
TEST_F(ChatCommands, LoadWithoutPicturesGivesTheirPlaceAndTheFullLoadThePictures) {
  const std::string picture = "/9j/4AAQSkZJRgABAQ";
  Json glance = {{"kind", "glance"}, {"before", nullptr}, {"after", picture}, {"phone", nullptr}, {"verdict", "done"}};
  save("shop", chat("chat-pics", {Json{{"kind", "user"}, {"text", "hi"}}, glance}), 100);
  const Json args = {{"projectId", "shop"}, {"chatId", "chat-pics"}};
  const auto load = [&](Json pictures) {
    Json a = args;
    if (!pictures.is_null()) a["pictures"] = pictures;
    return call("chat_load", a);
  };

  Answer light = load(false);
  ASSERT_TRUE(light.ok) << light.error;
  EXPECT_EQ(Json(light.value[1]["after"]), Json::object({{"stored", chats::picture_digest(picture)}}));
  EXPECT_TRUE(light.value[1]["before"].is_null());
  EXPECT_EQ(light.value[0]["text"], "hi");
  for (const Json& full : {Json(), Json(true)}) EXPECT_EQ(load(full).value[1]["after"], picture);
  EXPECT_EQ(load("no").error, "pictures must be true or false");
  // Leaving the pictures out is only a way of reading: the file keeps them.
  EXPECT_NE(read_file(file("shop", "chat-pics")).find(picture), std::string::npos);
}

// The list is ordered by updatedAt, newest first (bbbb at 200 before aaaa at 100). Renaming aaaa
// moves it to the top, so a rename renews updatedAt, and the title is trimmed. A blank title and
// an unknown chat are refused.
TEST_F(ChatCommands, RenameAndItsOrder) {
  save("shop", chat("chat-aaaa"), 100);
  save("shop", chat("chat-bbbb"), 200);
  EXPECT_EQ(call("chat_list", {{"projectId", "shop"}}).value[0]["id"], "chat-bbbb");
  EXPECT_EQ(call("chat_rename", {{"projectId", "shop"}, {"chatId", "chat-aaaa"}, {"title", "  \n "}}).error,
            "Give the chat a name.");
  EXPECT_EQ(call("chat_rename", {{"projectId", "shop"}, {"chatId", "chat-zzzz"}, {"title", "x"}}).error,
            "This chat doesn't exist.");
  ASSERT_TRUE(call("chat_rename", {{"projectId", "shop"}, {"chatId", "chat-aaaa"}, {"title", " Header ideas "}}).ok);
  Answer list = call("chat_list", {{"projectId", "shop"}});
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0]["id"], "chat-aaaa");
  EXPECT_EQ(list.value[0]["title"], "Header ideas");
  EXPECT_EQ(json::compact(list.value[1]), R"({"id":"chat-bbbb","title":"Chat chat-bbbb","updatedAt":200})");
}

// While the project is in RunningTurns, delete is refused and the file stays. Once the project is
// removed the delete works, and deleting the same chat again still answers ok.
TEST_F(ChatCommands, DeleteWaitsForTheProjectsTurn) {
  save("shop", chat("chat-aaaa"), 100);
  auto& running = state->get<commands::agent::RunningTurns>();
  running.projects.with([](auto& s) { s.insert("shop"); });
  EXPECT_EQ(call("chat_delete", {{"projectId", "shop"}, {"chatId", "chat-aaaa"}}).error,
            "Wait for the agent to finish this turn.");
  EXPECT_TRUE(stdfs::exists(file("shop", "chat-aaaa")));
  running.projects.with([](auto& s) { s.erase("shop"); });
  Answer deleted = call("chat_delete", {{"projectId", "shop"}, {"chatId", "chat-aaaa"}});
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_FALSE(stdfs::exists(file("shop", "chat-aaaa")));
  EXPECT_TRUE(call("chat_delete", {{"projectId", "shop"}, {"chatId", "chat-aaaa"}}).ok);
}
