/*
 * Tests the chat store through its public calls in temporary folders, using ManualClock wherever
 * times matter. Covered: id rules, the exact saved text, load outcomes, the item and chat-count
 * limits, list order and filtering, rename, save_items, remove, and keeping an unparseable file
 * aside. Two tests use threads and fs::lock_for to check that concurrent changes and the clean-up
 * after a save lose nothing. The later tests cover drop_pictures, the digest marks, and how
 * save_items puts stored pictures back in place of the marks.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/atomic_file.hpp"
#include "base/clock.hpp"
#include "support/records_support.hpp"
#include "workspace/chats.hpp"

using namespace quillmark;
using chats::Chat;
using nlohmann::json;
using rectest::slurp;
using rectest::spit;

namespace {

// A project name that passes chat_path's rules: letters, digits, '-' and '_'.
constexpr const char* kProject = "Proj_1-a";

// created_at is fixed at 1000 so tests can check that later saves keep it. updated_at is left for
// save to set.
Chat make_chat(std::string id, std::string title = "A chat") {
  Chat c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.created_at = 1000;
  return c;
}

// Joins the ids with commas in list order, so a single string comparison checks both membership
// and order.
std::string ids_of(const std::vector<chats::Head>& heads) {
  std::string out;
  for (const auto& h : heads) out += (out.empty() ? "" : ",") + h.id;
  return out;
}

}  // namespace

TEST(Chats, IdRulesKeepEveryPathInsideTheChatsFolder) {
  // Per the table, a chat id is 8 to 64 characters of lowercase letters, digits and '-', and a
  // project is 1 to 100 characters with no dot, slash or backslash. When both are bad, the chat
  // id's error is the one reported.
  struct Case {
    std::string project, chat, error;
  } cases[] = {
      {"p", "abcdefgh", ""},
      {"p", std::string(64, 'a'), ""},
      {"p", "a-0-b-9-", ""},
      {"p", "abcdefg", "invalid chat id"},
      {"p", std::string(65, 'a'), "invalid chat id"},
      {"p", "abcdefgH", "invalid chat id"},
      {"p", "abcd_efg", "invalid chat id"},
      {"p", "../../etc", "invalid chat id"},
      {"p", "abcd.efgh", "invalid chat id"},
      {"Ab-9_z", "abcdefgh", ""},
      {std::string(100, 'x'), "abcdefgh", ""},
      {std::string(101, 'x'), "abcdefgh", "invalid project"},
      {"", "abcdefgh", "invalid project"},
      {"a.b", "abcdefgh", "invalid project"},
      {"..", "abcdefgh", "invalid project"},
      {"a/b", "abcdefgh", "invalid project"},
      {"a\\b", "abcdefgh", "invalid project"},
      {"", "BAD", "invalid chat id"},  // the chat id is tested first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project + " / " + c.chat);
    // A valid pair maps to <chats folder>/<project>/<chat>.json, so no id can reach outside its
    // project's folder.
    auto path = chats::chat_path("/data/chats", c.project, c.chat);
    if (c.error.empty()) {
      ASSERT_TRUE(path.ok()) << path.error();
      EXPECT_EQ(*path, std::filesystem::path("/data/chats") / c.project / (c.chat + ".json"));
    } else {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error(), c.error);
    }
  }
  // project_dir and list reject a bad project with the same message as chat_path.
  EXPECT_EQ(chats::project_dir("/c", "").error(), "invalid project");
  EXPECT_EQ(chats::list("/c", "a.b").error(), "invalid project");
  EXPECT_EQ(chats::chats_dir("/data"), std::filesystem::path("/data/chats"));
}

TEST(Chats, SavesTheExactCompactFormatAndLoadsItBack) {
  rectest::TempFolder dir;
  // The clock value 1'700'000'123'456 must become updatedAt 1'700'000'123 in the file, dropping
  // the last three digits.
  ManualClock clock(1'700'000'123'456);
  Chat chat = make_chat("chat-0001", "Caf\xC3\xA9 \"hero\"");
  chat.items = {json{{"role", "user"}, {"text", "hi"}}, json(3)};
  chat.ai_history = {json{{"content", "x"}}};
  ASSERT_TRUE(chats::save(dir.path(), kProject, chat, clock).ok());
  // save writes the new time back into the caller's Chat as well as into the file.
  EXPECT_EQ(chat.updated_at, 1'700'000'123u);
  auto file = dir / (std::string(kProject) + "/chat-0001.json");
  // The text must be compact, with members in the order id, title, createdAt, updatedAt, items,
  // aiHistory. Non-ASCII stays raw UTF-8 and inner quotes are escaped.
  EXPECT_EQ(slurp(file),
            "{\"id\":\"chat-0001\",\"title\":\"Caf\xC3\xA9 \\\"hero\\\"\",\"createdAt\":1000,"
            "\"updatedAt\":1700000123,\"items\":[{\"role\":\"user\",\"text\":\"hi\"},3],"
            "\"aiHistory\":[{\"content\":\"x\"}]}");
  auto back = chats::load(dir.path(), kProject, "chat-0001");
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ((*back)->title, chat.title);
  EXPECT_EQ((*back)->items, chat.items);
  EXPECT_EQ((*back)->ai_history, chat.ai_history);

  Chat empty = make_chat("chat-0002");
  ASSERT_TRUE(chats::save(dir.path(), kProject, empty, clock).ok());
  // Empty item and history lists are still written, as [].
  EXPECT_NE(slurp(dir / (std::string(kProject) + "/chat-0002.json")).find("\"items\":[],\"aiHistory\":[]}"),
            std::string::npos);
}

TEST(Chats, LoadOutcomes) {
  rectest::TempFolder dir;
  auto folder = dir / kProject;
  // A chat never saved loads as success with no value, not as an error.
  auto none = chats::load(dir.path(), kProject, "never-saved");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // Member order does not matter, unknown members are ignored, and items and aiHistory may be
  // absent.
  spit(folder / "minimal1.json", R"({"updatedAt":5,"createdAt":4,"title":"t","id":"minimal1","other":[1]})");
  auto minimal = chats::load(dir.path(), kProject, "minimal1");
  ASSERT_TRUE(minimal.ok() && minimal->has_value());
  EXPECT_TRUE((*minimal)->items.empty());
  EXPECT_TRUE((*minimal)->ai_history.empty());

  struct Bad {
    // Invalid JSON, a duplicate member, a negative time, items that are not an array and a
    // top-level array all fail. Each error has the fixed prefix followed by some detail.
    const char* body;
  } bad[] = {{"not json"},
             {R"({"id":"x","title":"t","createdAt":1,"updatedAt":2,"title":"u"})"},
             {R"({"id":"x","title":"t","createdAt":-1,"updatedAt":2})"},
             {R"({"id":"x","title":"t","createdAt":1,"updatedAt":2,"items":{}})"},
             {R"([])"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    spit(folder / "broken01.json", b.body);
    auto r = chats::load(dir.path(), kProject, "broken01");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("couldn't read this chat: ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("couldn't read this chat: ").size());
  }
  // Invalid UTF-8 fails with a message of its own, without the "couldn't read this chat" prefix.
  spit(folder / "notutf81.json", "{\"id\":\"notutf81\",\"title\":\"\xFF\",\"createdAt\":1,\"updatedAt\":2}");
  auto r = chats::load(dir.path(), kProject, "notutf81");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "stream did not contain valid UTF-8");
}

TEST(Chats, KeepsTheNewestThousandItems) {
  rectest::TempFolder dir;
  ManualClock clock;
  // For each length, save keeps the newest 1000 items in the caller's chat and on disk. With n =
  // 1500, items 500 to 1499 remain.
  for (std::size_t n : {999u, 1000u, 1001u, 1500u}) {
    SCOPED_TRACE(n);
    Chat chat = make_chat("items-" + std::to_string(n));
    for (std::size_t i = 0; i < n; ++i) chat.items.push_back(json(i));
    ASSERT_TRUE(chats::save(dir.path(), kProject, chat, clock).ok());
    std::size_t kept = std::min<std::size_t>(n, 1000);
    ASSERT_EQ(chat.items.size(), kept);
    EXPECT_EQ(chat.items.front(), json(n - kept));
    EXPECT_EQ(chat.items.back(), json(n - 1));
    auto back = chats::load(dir.path(), kProject, chat.id);
    EXPECT_EQ((*back)->items, chat.items);
  }
}

TEST(Chats, ListsNewestFirstAndSkipsWhatIsNotAChat) {
  rectest::TempFolder dir;
  auto folder = dir / kProject;
  // A project with no folder yet lists as an empty success.
  EXPECT_TRUE(chats::list(dir.path(), kProject)->empty()) << "no folder yet";
  // The three saves get updatedAt 5000. fourth-d is written by hand with the same value, and
  // second-b is saved again 10 s later at 5010.
  ManualClock clock(5'000'000);
  for (const char* id : {"first-aa", "second-b", "third-cc"}) {
    Chat c = make_chat(id);
    ASSERT_TRUE(chats::save(dir.path(), kProject, c, clock).ok());
  }
  spit(folder / "fourth-d.json", R"({"id":"fourth-d","title":"T","updatedAt":5000})");
  // Equal updatedAt: the newer file comes first (times set, file systems round them).
  auto base = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(folder / "first-aa.json", base - std::chrono::seconds(30));
  std::filesystem::last_write_time(folder / "third-cc.json", base - std::chrono::seconds(20));
  // Among the chats at 5000, the newest file comes first: fourth-d (1 ms newer), then third-cc,
  // then first-aa.
  std::filesystem::last_write_time(folder / "fourth-d.json", base - std::chrono::seconds(20) + std::chrono::milliseconds(1));
  clock.advance(std::chrono::seconds(10));
  Chat second = make_chat("second-b");
  ASSERT_TRUE(chats::save(dir.path(), kProject, second, clock).ok());
  // Skipped: temporary files, non-.json names, arrays, a stored id that breaks the id rules, a
  // non-string title, a duplicate member and a folder named like a chat. renamed0 has no createdAt
  // and is still listed last, at updatedAt 1.
  spit(folder / ".second-b.json.x1y2.tmp", "{\"id\":\"tmpfile1\",\"title\":\"t\",\"updatedAt\":9}");
  spit(folder / "second-b.json.tmp", "{\"id\":\"tmpfile2\",\"title\":\"t\",\"updatedAt\":9}");
  spit(folder / "other.txt", "{\"id\":\"othertxt\",\"title\":\"t\",\"updatedAt\":9}");
  spit(folder / "array000.json", "[]");
  spit(folder / "upper000.json", "{\"id\":\"Upper000\",\"title\":\"t\",\"updatedAt\":9}");
  spit(folder / "badtype0.json", "{\"id\":\"badtype0\",\"title\":1,\"updatedAt\":9}");
  spit(folder / "dupkey00.json", "{\"id\":\"dupkey00\",\"title\":\"t\",\"updatedAt\":9,\"id\":\"dupkey01\"}");
  std::filesystem::create_directories(folder / "folder00.json");
  // The id reported is the stored one, not the file name.
  spit(folder / "renamed0.json", "{\"id\":\"stored-id\",\"title\":\"S\",\"updatedAt\":1,\"items\":[{\"deep\":[[1]]}]}");
  auto heads = chats::list(dir.path(), kProject);
  ASSERT_TRUE(heads.ok());
  EXPECT_EQ(ids_of(*heads), "second-b,fourth-d,third-cc,first-aa,stored-id");
  // A Head carries the stored id, the title and updatedAt.
  EXPECT_EQ((*heads)[0], (chats::Head{"second-b", "A chat", 5010}));
}

TEST(Chats, SavingThe201stChatDropsTheOldest) {
  rectest::TempFolder dir;
  ManualClock clock(1'000'000);
  // 201 saves one second apart, so chat-1000 is the oldest. Saving the 201st chat must delete it,
  // leaving 200 with chat-1200 first.
  for (int i = 0; i < 201; ++i) {
    clock.advance(std::chrono::seconds(1));
    Chat c = make_chat("chat-" + std::to_string(1000 + i));
    ASSERT_TRUE(chats::save(dir.path(), kProject, c, clock).ok());
  }
  auto heads = chats::list(dir.path(), kProject);
  ASSERT_EQ(heads->size(), 200u);
  EXPECT_EQ(heads->front().id, "chat-1200");
  EXPECT_EQ(heads->back().id, "chat-1001");
  EXPECT_FALSE(std::filesystem::exists(dir / (std::string(kProject) + "/chat-1000.json")));
}

TEST(Chats, RenameRulesAndItsEffectOnTheList) {
  rectest::TempFolder dir;
  ManualClock clock(1'000'000);
  Chat a = make_chat("chat-aaaa"), b = make_chat("chat-bbbb");
  ASSERT_TRUE(chats::save(dir.path(), kProject, a, clock).ok());
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(chats::save(dir.path(), kProject, b, clock).ok());

  // A title of only white space, an unknown chat and a bad id each fail with their own message, in
  // that order of checking.
  EXPECT_EQ(chats::rename(dir.path(), kProject, "chat-aaaa", " \t ").error(), "Give the chat a name.");
  EXPECT_EQ(chats::rename(dir.path(), kProject, "chat-none", "x").error(), "This chat doesn't exist.");
  EXPECT_EQ(chats::rename(dir.path(), kProject, "BAD", "x").error(), "invalid chat id");

  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "\xC3\xA9";  // 100 characters, 200 bytes
  clock.advance(std::chrono::seconds(5));
  // The title is trimmed and cut. The expected value is its first 160 bytes, 80 of the two-byte
  // letters. Renaming also bumps updatedAt, which moves the chat to the front of the list.
  ASSERT_TRUE(chats::rename(dir.path(), kProject, "chat-aaaa", "\n " + long_title + " \n", clock).ok());
  auto renamed = chats::load(dir.path(), kProject, "chat-aaaa");
  EXPECT_EQ((*renamed)->title, long_title.substr(0, 160));
  EXPECT_EQ(chats::list(dir.path(), kProject)->front().id, "chat-aaaa");
  ASSERT_TRUE(chats::rename(dir.path(), kProject, "chat-aaaa", " Spring sale ", clock).ok());
  EXPECT_EQ((*chats::load(dir.path(), kProject, "chat-aaaa"))->title, "Spring sale");
}

TEST(Chats, SaveItemsAndDelete) {
  rectest::TempFolder dir;
  ManualClock clock(1'000'000);
  // save_items on a missing chat succeeds but creates nothing, not even the project folder.
  ASSERT_TRUE(chats::save_items(dir.path(), kProject, "nochat00", {json(1)}, clock).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / kProject)) << "nothing is created for a missing chat";

  Chat c = make_chat("chat-item", "Kept title");
  c.ai_history = {json("h")};
  ASSERT_TRUE(chats::save(dir.path(), kProject, c, clock).ok());
  clock.advance(std::chrono::seconds(7));
  // Only the items change; title, history and createdAt stay. updatedAt becomes 1'007 from the
  // clock at 1'000'000 plus 7 s.
  ASSERT_TRUE(chats::save_items(dir.path(), kProject, "chat-item", {json("a"), json("b")}, clock).ok());
  auto back = chats::load(dir.path(), kProject, "chat-item");
  EXPECT_EQ((*back)->items, (std::vector<json>{json("a"), json("b")}));
  EXPECT_EQ((*back)->title, "Kept title");
  EXPECT_EQ((*back)->ai_history, c.ai_history);
  EXPECT_EQ((*back)->created_at, 1000u);
  EXPECT_EQ((*back)->updated_at, 1'007u);

  // remove succeeds again on a chat already gone, but still rejects a bad id.
  ASSERT_TRUE(chats::remove(dir.path(), kProject, "chat-item").ok());
  EXPECT_FALSE((*chats::load(dir.path(), kProject, "chat-item")).has_value());
  EXPECT_TRUE(chats::remove(dir.path(), kProject, "chat-item").ok()) << "already gone";
  EXPECT_EQ(chats::remove(dir.path(), kProject, "x").error(), "invalid chat id");
}

TEST(Chats, AnUnparseableChatIsKeptAsideBeforeASaveReplacesIt) {
  rectest::TempFolder dir;
  auto folder = dir / kProject;
  // The file is cut off mid-array, so it cannot be parsed.
  spit(folder / "chat-lost.json", "{\"id\":\"chat-lost\",\"title\":\"Mine\",\"items\":[1,2");
  Chat c = make_chat("chat-lost");
  ASSERT_TRUE(chats::save(dir.path(), kProject, c).ok());
  // The old bytes must survive unchanged in exactly one "unreadable-" copy. The new chat loads,
  // and the copy does not appear in the list.
  auto kept = rectest::names_starting(folder, "chat-lost.json.unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(folder / kept[0]), "{\"id\":\"chat-lost\",\"title\":\"Mine\",\"items\":[1,2");
  EXPECT_TRUE((*chats::load(dir.path(), kProject, "chat-lost")).has_value());
  EXPECT_EQ(ids_of(*chats::list(dir.path(), kProject)), "chat-lost") << "the copy is not listed";
}

// A rename and an item save of the same chat at the same time: neither change is lost.
TEST(Chats, ConcurrentChangesToOneChatAreNotLost) {
  rectest::TempFolder dir;
  Chat c = make_chat("chat-race");
  ASSERT_TRUE(chats::save(dir.path(), kProject, c).ok());
  constexpr int kRounds = 60;
  // Each thread changes a different field of the same file 60 times. If the read-modify-write
  // steps interleaved, one thread's write would undo the other's change.
  std::thread renamer([&] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_TRUE(chats::rename(dir.path(), kProject, "chat-race", "Title " + std::to_string(i)).ok());
  });
  std::thread saver([&] {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_TRUE(chats::save_items(dir.path(), kProject, "chat-race", {json(i)}).ok());
  });
  renamer.join();
  saver.join();
  auto back = chats::load(dir.path(), kProject, "chat-race");
  ASSERT_TRUE(back.ok() && back->has_value());
  // Each field must hold its own thread's last value.
  EXPECT_EQ((*back)->title, "Title " + std::to_string(kRounds - 1));
  EXPECT_EQ((*back)->items, std::vector<json>{json(kRounds - 1)});
  // Listing names that start with "." also checks that no temporary file of the atomic writes is
  // left.
  EXPECT_EQ(rectest::names_starting(dir / kProject, ".").size(), 0u) << "no temporary file left";
}

// The clean-up after a save lists the project's chats, then deletes the oldest
// beyond 200. A chat saved again in between is the newest, not one to delete.
TEST(Chats, CleanUpNeverDeletesAChatSavedAfterItWasListed) {
  rectest::TempFolder dir;
  auto folder = dir / kProject;
  // Builds a chat file's text with a chosen updatedAt, so the order of deletion can be set
  // directly.
  auto chat_text = [](const std::string& id, std::uint64_t updated) {
    Chat c = make_chat(id);
    c.updated_at = updated;
    return chats::to_text(c);
  };
  for (int i = 0; i < 199; ++i) {
    std::string id = "chat-" + std::to_string(1000 + i);
    spit(folder / (id + ".json"), chat_text(id, 1000 + i));
  }
  spit(folder / "oldest-z.json", chat_text("oldest-z", 2));
  spit(folder / "keeper-k.json", chat_text("keeper-k", 1));
  // 201 chats: the next save lists 202 and deletes oldest-z, then keeper-k.
  // Holding oldest-z's lock stops that save's clean-up after its listing.
  std::unique_lock<std::mutex> hold(fs::lock_for(*chats::chat_path(dir.path(), kProject, "oldest-z")));
  // The new chat is saved with updatedAt 5000, below keeper-k's coming 9000.
  ManualClock clock(5'000'000);
  std::thread saver([&] {
    Chat fresh = make_chat("new-chat");
    EXPECT_TRUE(chats::save(dir.path(), kProject, fresh, clock).ok());
  });
  while (!std::filesystem::exists(folder / "new-chat.json")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the listing of 202 small files
  // Meanwhile the merchant's keeper-k is saved: it is now the newest chat.
  ASSERT_TRUE(fs::write_atomic(folder / "keeper-k.json", chat_text("keeper-k", 9000)).ok());
  hold.unlock();
  saver.join();
  EXPECT_FALSE(std::filesystem::exists(folder / "oldest-z.json"));
  // After the lock is released, the clean-up must look again before deleting keeper-k: the chat it
  // listed as oldest is now the newest.
  EXPECT_TRUE(std::filesystem::exists(folder / "keeper-k.json")) << "a chat saved after the listing was deleted";
  EXPECT_EQ(chats::list(dir.path(), kProject)->front().id, "keeper-k");
}

TEST(Chats, DropPicturesMarksEachPictureAndLeavesEverythingElse) {
  const std::string jpeg = "/9j/4AAQSkZJRgABAQ";
  // The cases mix picture fields with look-alikes: a null phone, a text attachment, an assistant
  // text holding picture-like text, an approval's before and after, and an item that is not an
  // object.
  std::vector<json> items = {
      {{"kind", "glance"}, {"before", jpeg}, {"after", jpeg}, {"phone", nullptr}, {"verdict", "done"}},
      {{"kind", "user"},
       {"text", "look"},
       {"attachments",
        json::array({{{"key", "a"}, {"name", "x.png"}, {"kind", "image"}, {"thumb", "data:image/jpeg;base64," + jpeg},
                      {"full", "data:image/png;base64,iVBORw0KGgo="}},
                     {{"key", "b"}, {"name", "n.txt"}, {"kind", "text"}}})}},
      {{"kind", "assistant"}, {"text", jpeg}, {"streaming", false}},
      {{"kind", "approval"}, {"before", "old text"}, {"after", "new text"}},
      "not an item",
  };
  std::vector<json> expected = items;
  // Equal pictures give equal marks: both glance fields hold the same text and get the same mark.
  const json mark = {{"stored", chats::picture_digest(jpeg)}};
  expected[0]["before"] = mark;
  expected[0]["after"] = mark;
  expected[1]["attachments"][0]["thumb"] = {{"stored", chats::picture_digest("data:image/jpeg;base64," + jpeg)}};
  expected[1]["attachments"][0]["full"] = {{"stored", chats::picture_digest("data:image/png;base64,iVBORw0KGgo=")}};
  // Only the glance's before and after and the image attachment's thumb and full are expected to
  // become marks. Everything else must be left exactly as it was.
  chats::drop_pictures(items);
  EXPECT_EQ(json(items), json(expected));
}

// The page saves a chat whose pictures it has not read with each picture
// still as the mark chat_load gave it: each takes the stored picture it names
// from an item of its kind, and a mark that names none is dropped, never kept
// and never taking the item with it.
TEST(Chats, SaveItemsPutsTheStoredPictureInPlaceOfEachMark) {
  rectest::TempFolder dir;
  const std::string a = "/9j/AAAA", b = "/9j/BBBB", p = "/9j/PPPP";
  const std::string thumb = "data:image/jpeg;base64,/9j/TTTT", full = "data:image/png;base64,iVBORw0KGgo=";
  auto mark = [](const std::string& picture) { return json{{"stored", chats::picture_digest(picture)}}; };
  auto glance = [](json before, json after, json phone) {
    return json{{"kind", "glance"}, {"before", before}, {"after", after}, {"phone", phone}, {"verdict", "done"}};
  };
  auto attachment = [](const std::string& key, json thumb_value, json full_value) {
    return json{{"key", key}, {"name", key + ".png"}, {"kind", "image"}, {"thumb", thumb_value}, {"full", full_value}};
  };
  auto user = [](json attachments) { return json{{"kind", "user"}, {"text", "look"}, {"attachments", attachments}}; };
  const json text_file = {{"key", "t"}, {"name", "n.txt"}, {"kind", "text"}};
  const json assistant = {{"kind", "assistant"}, {"text", "Done."}, {"streaming", false}};

  Chat c = make_chat("chat-pics");
  // The stored chat supplies the pictures that the marks below may name.
  c.items = {
      glance(b, a, nullptr),
      user(json::array({attachment("k1", thumb, full), text_file})),
      glance(nullptr, a, p),
      user(json::array({attachment("k3", thumb, full)})),
  };
  ASSERT_TRUE(chats::save(dir.path(), kProject, c).ok());

  // The sent list covers: marks matching stored pictures, attachment marks naming glance pictures,
  // a mark next to a real picture, a mark naming nothing, a plain new picture, an assistant item,
  // and a glance past the stored items.
  std::vector<json> sent = {
      glance(mark(b), mark(a), nullptr),                                // every mark matched
      user(json::array({attachment("k1", mark(thumb), mark(full)), text_file})),
      user(json::array({attachment("k9", mark(a), mark(p))})),          // a glance's pictures
      user(json::array({attachment("k3", thumb, mark(full))})),         // one picture already there
      glance(mark("/9j/GONE"), "/9j/NEW", mark(p)),                     // a picture no longer stored
      assistant,                                                        // added after the load
      glance(nullptr, mark(a), nullptr),                                // past the stored items
  };
  // Marks are matched by digest among stored pictures of the same kind, not by position. The k9
  // attachment loses its thumb and full keys entirely, while an unmatched glance mark becomes
  // null. The final glance gets a back from the stored glances.
  std::vector<json> expected = {
      glance(b, a, nullptr),
      user(json::array({attachment("k1", thumb, full), text_file})),
      user(json::array({json{{"key", "k9"}, {"name", "k9.png"}, {"kind", "image"}}})),
      user(json::array({attachment("k3", thumb, full)})),
      glance(nullptr, "/9j/NEW", p),
      assistant,
      glance(nullptr, a, nullptr),
  };
  ASSERT_TRUE(chats::save_items(dir.path(), kProject, "chat-pics", sent).ok());
  auto back = chats::load(dir.path(), kProject, "chat-pics");
  ASSERT_TRUE(back.ok() && back->has_value());
  ASSERT_EQ((*back)->items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*back)->items[i], expected[i]) << "item " << i;
  // No mark may reach the saved file.
  EXPECT_EQ(slurp(dir / kProject / "chat-pics.json").find("stored"), std::string::npos) << "a mark was saved";
}

namespace {

// The verdict "v<n>" labels each glance, so a test can tell which item it is after items move.
json glance_of(int n, json before, json after, json phone) {
  return json{{"kind", "glance"}, {"before", before}, {"after", after}, {"phone", phone}, {"verdict", "v" + std::to_string(n)}};
}
// A user item with one image attachment whose key also appears in its text.
json user_of(const std::string& key, json thumb, json full) {
  return json{{"kind", "user"},
              {"text", "look at " + key},
              {"attachments", json::array({{{"key", key}, {"name", key + ".png"}, {"kind", "image"}, {"thumb", thumb},
                                            {"full", full}}})}};
}
// The items as a page that has not got the pictures sends them back: each
// picture as the mark chat_load without pictures gave.
std::vector<json> as_marked(std::vector<json> items) {
  chats::drop_pictures(items);
  return items;
}
// Records a failure in the test but still returns an empty list, so comparisons in the caller fail
// instead of crashing.
std::vector<json> saved_items(const rectest::TempFolder& dir, const std::string& id) {
  auto back = chats::load(dir.path(), kProject, id);
  EXPECT_TRUE(back.ok() && back->has_value());
  return back.ok() && back->has_value() ? (*back)->items : std::vector<json>{};
}

}  // namespace

// The page pairs nothing by place: items move when it removes one (a dismissed
// feedback card) or when a save cuts the chat to its newest 1,000 items, so a
// mark names its own picture and takes only that one.
TEST(Chats, EachMarkedPictureStaysWithItsOwnItem) {
  rectest::TempFolder dir;
  const json feedback = {{"kind", "feedback"}, {"request", "r"}, {"reply", "x"}, {"sent", false}};
  Chat c = make_chat("chat-moved");
  c.items = {
      user_of("k1", "data:image/jpeg;base64,T1", "data:image/png;base64,F1"),
      feedback,
      glance_of(1, "/9j/B1", "/9j/A1", nullptr),
      glance_of(2, nullptr, "/9j/A2", "/9j/P2"),
      user_of("k2", "data:image/jpeg;base64,T2", "data:image/png;base64,F2"),
  };
  ASSERT_TRUE(chats::save(dir.path(), kProject, c).ok());
  // The page read the chat without its pictures and the merchant dismissed the feedback card.
  std::vector<json> sent = as_marked(c.items);
  // Removing the feedback item shifts every later item one place earlier.
  sent.erase(sent.begin() + 1);
  ASSERT_TRUE(chats::save_items(dir.path(), kProject, "chat-moved", sent).ok());
  std::vector<json> expected = c.items;
  expected.erase(expected.begin() + 1);
  // Each picture must still follow its own item, as found by digest, even though the items have
  // moved.
  EXPECT_EQ(json(saved_items(dir, "chat-moved")), json(expected));

  // A mark naming no stored picture of its kind loses that picture, whatever
  // stands at its place: here an attachment's picture offered to a glance and
  // a digest nothing has.
  sent = as_marked(expected);
  // An attachment's thumbnail mark is offered to a glance, and a digest that no stored picture has
  // is set. Both are expected to become null.
  sent[1]["before"] = sent[0]["attachments"][0]["thumb"];
  sent[2]["phone"] = json{{"stored", "0123456789abcdef:6"}};
  ASSERT_TRUE(chats::save_items(dir.path(), kProject, "chat-moved", sent).ok());
  expected[1]["before"] = nullptr;
  expected[2]["phone"] = nullptr;
  EXPECT_EQ(json(saved_items(dir, "chat-moved")), json(expected));
  // No mark may reach the saved file.
  EXPECT_EQ(slurp(dir / kProject / "chat-moved.json").find("stored"), std::string::npos) << "a mark was saved";
}

// A chat of 1,000 items read without pictures grows by a request: each save
// cuts it to its newest 1,000, and the page still holds every item it read.
// The pictures differ only in their last characters, as pictures made alike
// do: each still comes back to its own item.
TEST(Chats, MarkedPicturesKeepTheirItemsAcrossSavesPastTheLimit) {
  rectest::TempFolder dir;
  // The pictures share a prefix and differ only in four final digits.
  auto picture = [](int n) {
    char end[12];
    std::snprintf(end, sizeof end, "%04d", n);
    return "/9j/4AAQSkZJRgABAQ" + std::string(end);
  };
  Chat c = make_chat("chat-long");
  for (int n = 0; n < 1000; ++n) c.items.push_back(glance_of(n, nullptr, picture(n), nullptr));
  ASSERT_TRUE(chats::save(dir.path(), kProject, c).ok());
  std::vector<json> page = as_marked(c.items);
  int next = 1000;
  for (int save = 0; save < 3; ++save) {
    SCOPED_TRACE(save);
    // Each round adds five new glances with real pictures and sends the page's whole growing list,
    // so the page holds more than the store keeps.
    for (int k = 0; k < 5; ++k, ++next) page.push_back(glance_of(next, nullptr, picture(next), nullptr));
    ASSERT_TRUE(chats::save_items(dir.path(), kProject, "chat-long", page).ok());
    std::vector<json> items = saved_items(dir, "chat-long");
    ASSERT_EQ(items.size(), chats::kMaxItems);
    // Every kept glance must carry the picture numbered by its verdict. The first kept item moves
    // up by five each round: v5, then v10, then v15.
    for (std::size_t i = 0; i < items.size(); ++i) {
      const int n = std::stoi(items[i]["verdict"].get<std::string>().substr(1));
      ASSERT_EQ(items[i]["after"], picture(n)) << "item " << i;
    }
    EXPECT_EQ(items.front()["verdict"], "v" + std::to_string(next - 1000));
  }
}

// The digest the page computes over its own strings (the page's test holds
// the same table). The pairs after the first rows differ only in their last
// one to three characters, as pictures made alike do: every digest is its own.
TEST(Chats, PictureDigestsAreTheOnesThePageComputes) {
  // Each text's digest must equal the table's value, and no two texts may share one. The set
  // insert catches any repeat.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d2822f785e75c3da:0"},
      {"a", "b5eb055d610fdde3:1"},
      {"abcd", "28cc9c78bebd559e:4"},
      {"abcde", "ac2da5c1dab566fc:5"},
      {"/9j/4AAQSkZJRgABAQ", "9aa8576a7bdf9a7f:18"},
      {"data:image/png;base64,iVBORw0KGgo=", "e8bb6eb6809ad964:34"},
      {"caf\xC3\xA9", "fbc92a887edf5c3b:4"},
      {"\xE2\x82\xAC" "1", "ac34cd3c1303e5b9:2"},
      {"x\xF0\x9F\x98\x80y", "1b8e9e1b1e8d90c3:4"},
      {"ab\xF0\x9F\x98\x80" "cd\xC3\xA9\xE2\x80\xA6!", "3343c7857c99780a:9"},
      {"data:image/png;base64,iVBORw0KGgoA", "b742fa3eac41ffc0:34"},
      {"data:image/png;base64,iVBORw0KGgoB", "9ea3b0be8c6e9906:34"},
      {"/9j/4AAQSkZJRgABAQ0025", "4ab69802d7b9e00d:22"},
      {"/9j/4AAQSkZJRgABAQ0034", "6c2a7e9a61d3ffda:22"},
      {"data:image/jpeg;base64,A710", "2417785e83e4eab1:27"},
      {"data:image/jpeg;base64,A170", "ec889a218a463256:27"},
      {"data:image/jpeg;base64,A090", "81acfc60784b0505:27"},
      {"data:image/jpeg;base64,A180", "0d92cf5571600513:27"},
  };
  std::set<std::string> digests;
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(chats::picture_digest(text), digest) << text;
    EXPECT_TRUE(digests.insert(chats::picture_digest(text)).second) << "a second text with the digest of " << text;
  }
}

// A page of the previous version marks a picture `true`, naming none: the
// mark takes the stored picture at its place only while the page's list is
// the stored one item for item (apart from pictures, with new items after
// it); once an item has moved it is lost rather than taking another's.
TEST(Chats, BareMarksTakeAPictureOnlyWhileTheItemsLineUp) {
  rectest::TempFolder dir;
  Chat c = make_chat("chat-bare");
  c.items = {glance_of(1, nullptr, "/9j/A1", nullptr), user_of("k1", "data:T1", "data:F1"),
             glance_of(2, "/9j/B2", "/9j/A2", nullptr)};
  ASSERT_TRUE(chats::save(dir.path(), kProject, c).ok());
  // Replaces every picture string with true, the mark that names no picture. Attachment thumb and
  // full fields become true whenever they are present.
  auto bare = [](std::vector<json> items) {
    for (json& item : items) {
      for (const char* k : {"before", "after", "phone"})
        if (item.contains(k) && item[k].is_string()) item[k] = true;
      if (item.contains("attachments"))
        for (json& a : item["attachments"])
          for (const char* k : {"thumb", "full"})
            if (a.contains(k)) a[k] = true;
    }
    return items;
  };
  // The sent list matches the stored one item for item, with one new glance after it, so every
  // bare mark takes the picture at its own place.
  std::vector<json> sent = bare(c.items);
  sent.push_back(glance_of(3, nullptr, "/9j/A3", nullptr));
  ASSERT_TRUE(chats::save_items(dir.path(), kProject, "chat-bare", sent).ok());
  std::vector<json> expected = c.items;
  expected.push_back(glance_of(3, nullptr, "/9j/A3", nullptr));
  EXPECT_EQ(json(saved_items(dir, "chat-bare")), json(expected));

  // The first glance removed: the others stand one place earlier.
  sent = bare(expected);
  // Once the first glance is removed, no stored item lines up with the sent one at its place.
  // Every bare mark is lost: the attachment drops its picture keys and the glance fields become
  // null.
  sent.erase(sent.begin());
  ASSERT_TRUE(chats::save_items(dir.path(), kProject, "chat-bare", sent).ok());
  const json lost_user = {{"kind", "user"},
                          {"text", "look at k1"},
                          {"attachments", json::array({{{"key", "k1"}, {"name", "k1.png"}, {"kind", "image"}}})}};
  expected = {lost_user, glance_of(2, nullptr, nullptr, nullptr), glance_of(3, nullptr, nullptr, nullptr)};
  EXPECT_EQ(json(saved_items(dir, "chat-bare")), json(expected));
}
