// store_notes_save and store_summary through the dispatcher, in real
// repositories checked with the `git` command and against the fake storefront.
#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "../../../tests/fakes/storefront.hpp"
#include "client/api.hpp"
#include "commands/agent/state.hpp"
#include "commands/store/storefront.hpp"
#include "protocol/preview_port.hpp"
#include "pty/pty_manager.hpp"
#include "support/command_harness.hpp"
#include "support/dev_server_session.hpp"
#include "support/fake_preview_port.hpp"
#include "workspace/notes.hpp"
#include "workspace/store_profile.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using git::testing::git_line;
using git::testing::git_out;
using json::Json;

namespace {

// One note of each kind. SetUp saves them, and every merge case saves them again before it runs.
const std::vector<notes::Note> kOnDisk = {
    {"a1", "Warm tone", "brand", "ai", 100},
    {"b2", "No pop-ups", "preference", "you", 200},
    {"c3", "Added a banner", "built", "ai", 300},
};

// Uses the same key order as the command's answer, so whole objects can be compared with
// EXPECT_EQ.
Json note_json(const notes::Note& n) {
  return {{"id", n.id}, {"text", n.text}, {"kind", n.kind}, {"by", n.by}, {"at", n.at}};
}

// Project "p" is a git repository whose first and only commit, "Start", holds the notes, the brief
// and one theme file. Later tests count on that single starting commit.
class StoreNotesSave : public CommandTest {
 protected:
  void SetUp() override {
    // Git configuration is isolated before the base SetUp, so every git command in the test runs
    // under it.
    git::testing::isolate_git_config();
    CommandTest::SetUp();
    folder = add_project("p").path;
    ASSERT_TRUE(git::init_job(folder).ok());
    ASSERT_TRUE(notes::save(folder, kOnDisk).ok());
    write_file(folder / ".quillmark/brief.md", "Handmade linen.");
    write_file(folder / "layout/theme.liquid", "<html></html>\n");
    ASSERT_TRUE(git::commit_all_job(folder, "Start").ok());
  }
  // The brief defaults to the one on disk, so a case changes the brief only when it passes one.
  Answer save(const Json& list, const std::string& brief = "Handmade linen.") {
    return call("store_notes_save", {{"projectId", "p"}, {"notes", {{"brief", brief}, {"notes", list}}}});
  }
  // The notes exactly as a client would have loaded them, which the command should treat as
  // unchanged.
  Json as_loaded() const {
    Json list = Json::array();
    for (const auto& n : kOnDisk) list.push_back(note_json(n));
    return list;
  }
  // The number of commits reachable from HEAD, as text; it is "1" right after SetUp.
  std::string commits() const { return git_line(folder, {"rev-list", "--count", "HEAD"}); }

  stdfs::path folder;
};

// Notes left out of the edit are dropped, and the kept notes follow the given order. An unchanged
// note keeps its "by" and "at", while any change sets "by" to "you" and "at" to now, whatever the
// client sent. A note with an empty id gets a fresh id, and its spaces are collapsed and trimmed.
// A blank note is dropped, and so is one that repeats another note's text; a repeat still counts
// when its case, punctuation or kind differ ("WARM tone", "free shipping!"). An unknown kind
// becomes "preference", and a 300-character text is clipped to 240.
TEST_F(StoreNotesSave, MergesTheEditWithTheNotesOnDisk) {
  // An expected note's "id" "new" stands for a fresh 10-character id, "at"
  // "now" for the moment of the save.
  const Json kept_a1 = note_json(kOnDisk[0]);
  const struct {
    const char* what;
    Json given;
    Json expected;
  } cases[] = {
      {"saved as loaded", as_loaded(), as_loaded()},
      {"edited text",
       {note_json(kOnDisk[0]), {{"id", "b2"}, {"text", "No pop-ups ever"}, {"kind", "preference"}, {"by", "ai"}, {"at", 1}}},
       {kept_a1, {{"id", "b2"}, {"text", "No pop-ups ever"}, {"kind", "preference"}, {"by", "you"}, {"at", "now"}}}},
      {"edited kind",
       {{{"id", "a1"}, {"text", "Warm tone"}, {"kind", "preference"}, {"by", "ai"}, {"at", 100}}},
       {{{"id", "a1"}, {"text", "Warm tone"}, {"kind", "preference"}, {"by", "you"}, {"at", "now"}}}},
      {"new, blank and duplicate notes",
       {{{"id", ""}, {"text", "  Free \n  shipping  "}, {"kind", "brand"}, {"by", "ai"}, {"at", 7}},
        {{"id", ""}, {"text", " \t "}, {"kind", "brand"}, {"by", ""}, {"at", 0}},
        note_json(kOnDisk[0]),
        {{"id", ""}, {"text", "WARM tone"}, {"kind", "brand"}, {"by", ""}, {"at", 0}},
        {{"id", ""}, {"text", "free shipping!"}, {"kind", "preference"}, {"by", ""}, {"at", 0}}},
       {{{"id", "new"}, {"text", "Free shipping"}, {"kind", "brand"}, {"by", "you"}, {"at", "now"}}, kept_a1}},
      {"unknown kind",
       {{{"id", "z9"}, {"text", "Idea: a lookbook"}, {"kind", "idea"}, {"by", "you"}, {"at", 5}}},
       {{{"id", "z9"}, {"text", "Idea: a lookbook"}, {"kind", "preference"}, {"by", "you"}, {"at", "now"}}}},
      {"long text clipped",
       {{{"id", "b2"}, {"text", std::string(300, 'x')}, {"kind", "preference"}, {"by", "you"}, {"at", 200}}},
       {{{"id", "b2"}, {"text", std::string(240, 'x')}, {"kind", "preference"}, {"by", "you"}, {"at", "now"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restoring the notes on disk before each case keeps the cases independent of one another.
    ASSERT_TRUE(notes::save(folder, kOnDisk).ok());
    // The two readings of the clock around the save set the range that an "at" of "now" must fall
    // within.
    const std::uint64_t before = client::unix_now();
    Answer a = save(c.given);
    const std::uint64_t after = client::unix_now();
    ASSERT_TRUE(a.ok) << a.error;
    const Json answer = a.value;
    EXPECT_EQ(answer["brief"], "Handmade linen.");
    ASSERT_EQ(answer["notes"].size(), c.expected.size()) << answer.dump();
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      Json got = answer["notes"][i];
      Json want = c.expected[i];
      // A "new" id cannot be predicted, so only its length of 10 is checked before the real id is
      // copied into the expected note.
      if (want["id"] == "new") {
        EXPECT_EQ(got["id"].get<std::string>().size(), 10u);
        EXPECT_NE(got["id"], "");
        want["id"] = got["id"];
      }
      if (want["at"] == "now") {
        EXPECT_GE(got["at"].get<std::uint64_t>(), before);
        EXPECT_LE(got["at"].get<std::uint64_t>(), after);
        want["at"] = got["at"];
      }
      EXPECT_EQ(got, want) << i;
    }
    // The answer is what is on disk now, in the file's key order.
    EXPECT_EQ(json::compact(a.value["notes"]), json::compact(notes::to_json(notes::load(folder).notes)));
  }
}

// Of the 40 numbered notes, even numbers are built (20 of them) and odd numbers are brand (20);
// the 15 unnamed notes add 35 other notes in all. Only the newest 12 built notes and 30 others are
// kept. For built notes that is at 16, 18 and so on up to 38. For the others it is the 15 new
// notes plus the odd notes from 11 to 39, which is another 15.
TEST_F(StoreNotesSave, PrunesToTwelveBuiltAndThirtyOthers) {
  Json list = Json::array();
  for (int i = 0; i < 40; ++i) {
    const bool built = i % 2 == 0;
    list.push_back({{"id", "n" + std::to_string(i)}, {"text", "Note number " + std::to_string(i)},
                    {"kind", built ? "built" : "brand"}, {"by", "you"}, {"at", i}});
  }
  for (int i = 40; i < 55; ++i)
    list.push_back({{"id", ""}, {"text", "Other " + std::to_string(i)}, {"kind", "preference"}, {"by", ""}, {"at", 0}});
  Answer a = save(list);
  ASSERT_TRUE(a.ok) << a.error;
  std::vector<std::string> built, others;
  // The kept notes stay in the order they were given, which is why front and back are the oldest
  // and newest kept.
  for (const auto& n : a.value["notes"]) (n["kind"] == "built" ? built : others).push_back(n["text"]);
  ASSERT_EQ(built.size(), 12u);
  ASSERT_EQ(others.size(), 30u);
  EXPECT_EQ(built.front(), "Note number 16");  // the newest twelve of twenty
  EXPECT_EQ(built.back(), "Note number 38");
  EXPECT_EQ(others.front(), "Note number 11");  // the newest thirty of thirty-five
  EXPECT_EQ(others.back(), "Other 54");
}

TEST_F(StoreNotesSave, BriefIsTrimmedCutOrRemoved) {
  // A brief that trims to nothing deletes brief.md instead of writing an empty file.
  Answer blank = save(as_loaded(), "   \n ");
  ASSERT_TRUE(blank.ok) << blank.error;
  EXPECT_EQ(blank.value["brief"], "");
  EXPECT_FALSE(stdfs::exists(folder / ".quillmark/brief.md"));
  // Removing it again (nothing there) is no failure.
  EXPECT_TRUE(save(as_loaded(), "").ok);

  std::string long_brief;
  // The text alternates "b" (1 byte) and "é" (2 bytes in UTF-8), giving 2500 characters and 3750
  // bytes. The cut is counted in characters: 2000 characters are 1000 pairs, which is 3000 bytes,
  // so no character is split.
  for (int i = 0; i < 2500; ++i) long_brief += (i % 2 ? "é" : "b");
  Answer cut = save(as_loaded(), "  " + long_brief + "  ");
  ASSERT_TRUE(cut.ok) << cut.error;
  EXPECT_EQ(cut.value["brief"], long_brief.substr(0, 1000 * (1 + 2)));  // 2000 characters, 3000 bytes
  EXPECT_EQ(read_file(folder / ".quillmark/brief.md"), long_brief.substr(0, 3000));
}

// The theme edit made outside the app is committed first, under its own message. The save then
// makes a second commit that holds only the two .quillmark files, giving three commits and a clean
// work tree.
TEST_F(StoreNotesSave, OneCommitForAChangeNoneForTheSameSave) {
  write_file(folder / "layout/theme.liquid", "<html>edited outside</html>\n");
  Json list = as_loaded();
  list.push_back({{"id", ""}, {"text", "Ships from Lyon"}, {"kind", "brand"}, {"by", ""}, {"at", 0}});
  Answer a = save(list, "A new brief.");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(commits(), "3");
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s", "HEAD~1"}), "Changes made outside Quillmark");
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Updated store notes");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), ".quillmark/brief.md\n.quillmark/notes.json\n");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "");

  // Sending back exactly what the first save returned changes nothing, so the answer is the same
  // and no commit is made.
  Answer again = save(a.value["notes"], "A new brief.");
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value, a.value);
  EXPECT_EQ(commits(), "3");
}

TEST_F(StoreNotesSave, RefusedDuringATurnAndFailuresCommitNothing) {
  const std::string notes_before = read_file(notes::notes_path(folder));
  write_file(folder / "layout/theme.liquid", "<html>agent half-way</html>\n");
  // While a turn runs for "p", the save is refused before anything happens. The notes are
  // untouched, the empty brief does not delete brief.md, and the pending theme edit gets no
  // commit.
  state->get<commands::agent::RunningTurns>().projects.with([](auto& s) { s.insert("p"); });
  Answer busy = save(Json::array(), "");
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.error, "Wait for the agent to finish this turn.");
  EXPECT_EQ(commits(), "1");
  EXPECT_EQ(read_file(notes::notes_path(folder)), notes_before);
  EXPECT_TRUE(stdfs::exists(folder / ".quillmark/brief.md"));
  state->get<commands::agent::RunningTurns>().projects.with([](auto& s) { s.clear(); });

  EXPECT_EQ(call("store_notes_save", {{"projectId", "nope"}, {"notes", {{"brief", ""}, {"notes", Json::array()}}}}).error,
            "unknown project");

  // A folder where notes.json belongs: its error, and no notes commit.
  ASSERT_TRUE(git::commit_all_job(folder, "Turn").ok());
  stdfs::remove(notes::notes_path(folder));
  // A directory stands where notes.json should be, so the notes cannot be read or kept. The save
  // fails before writing the brief, which still holds the old text.
  stdfs::create_directories(notes::notes_path(folder) / "x");
  write_file(notes::notes_path(folder) / "x" / "y", "z");
  ASSERT_TRUE(git::commit_all_job(folder, "Folder").ok());
  const std::string head = git_line(folder, {"rev-parse", "HEAD"});
  Answer failed = save(as_loaded(), "Another brief.");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error.rfind("couldn't keep a copy of the unreadable notes.json", 0), 0u) << failed.error;
  EXPECT_EQ(git_line(folder, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(read_file(folder / ".quillmark/brief.md"), "Handmade linen.");
}

// The notes are written, then the brief cannot be (a link stands in its
// place): the notes that were written are committed as the save, and the
// answer names the brief, which is left as it is.
TEST_F(StoreNotesSave, ABriefThatCannotBeWrittenStillCommitsTheWrittenNotes) {
  // The link points at a file outside the project, and that file must come out of the save
  // unchanged.
  const stdfs::path elsewhere = work() / "elsewhere.md";
  write_file(elsewhere, "Not the project's");
  stdfs::remove(folder / ".quillmark/brief.md");
  stdfs::create_symlink(elsewhere, folder / ".quillmark/brief.md");
  Json list = as_loaded();
  list.push_back({{"id", ""}, {"text", "Ships from Lyon"}, {"kind", "brand"}, {"by", ""}, {"at", 0}});
  Answer a = save(list, "A new brief.");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "The notes were saved. .quillmark/brief.md was not saved: .quillmark/brief.md is a link, and "
                     "the program never writes through a link.");
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s"}), "Updated store notes");
  // The outside edit still gets its own commit before the notes commit.
  EXPECT_EQ(git_line(folder, {"log", "-1", "--format=%s", "HEAD~1"}), "Changes made outside Quillmark");
  EXPECT_EQ(git_out(folder, {"show", "--name-only", "--format=", "HEAD"}), ".quillmark/notes.json\n");
  EXPECT_EQ(git_out(folder, {"status", "--porcelain"}), "");
  EXPECT_EQ(notes::load(folder).notes.back().text, "Ships from Lyon");
  EXPECT_TRUE(stdfs::is_symlink(folder / ".quillmark/brief.md"));
  EXPECT_EQ(read_file(elsewhere), "Not the project's");
}

// --- store_summary ---------------------------------------------------------


class StoreSummary : public CommandTest {
 protected:
  // The fake preview port is registered as shared state, so tests can open and close the preview
  // through port->open. The fake storefront serves files from store_dir and logs each request it
  // receives.
  void SetUp() override {
    CommandTest::SetUp();
    state->manage(std::shared_ptr<preview::PreviewPort>(port));
    store_dir = test_root() / "work" / "storefront";
    log = store_dir / "requests.log";
    write_store("T-Shirts");
  }
  // Two products of first_type and one of Mugs, so first_type is the most common type.
  void write_store(const std::string& first_type) {
    Json products = Json::array();
    for (const std::string type : {first_type, first_type, std::string("Mugs")})
      products.push_back({{"title", "A " + type}, {"product_type", type}, {"variants", Json::array({{{"price", "10"}}})}});
    write_file(store_dir / "products.json", Json{{"products", products}}.dump());
    write_file(store_dir / "meta.json", R"({"name":"Noir & Co","currency":"EUR","description":""})");
    write_file(store_dir / "collections.json", R"({"collections":[]})");
  }
  std::unique_ptr<fakes::Storefront> start_store() {
    auto s = std::make_unique<fakes::Storefront>(
        std::vector<std::string>{"--root", store_dir.string(), "--log", log.string()});
    // A port above zero shows that the fake storefront started.
    EXPECT_GT(s->port(), 0);
    return s;
  }
  // An absent log file means the fake storefront received no request.
  std::string requests() const { return stdfs::exists(log) ? read_file(log) : ""; }
  Answer summary(const std::string& id) { return call("store_summary", {{"projectId", id}}); }

  std::shared_ptr<FakePreviewPort> port = std::make_shared<FakePreviewPort>();
  stdfs::path store_dir, log;
};

// Only a development server session of this same project is read, and only while the preview is
// open. Each miss answers null and sends no request at all.
TEST_F(StoreSummary, ReadsThisProjectsDevelopmentServerOnlyWhileThePreviewIsOpen) {
  auto store = start_store();
  // While web exists, store web addresses resolve to the fake storefront; compare the addresses
  // checked at the end of the next test with those in StorefrontAddresses.
  commands::StoreWebAddressForTests web(store->base());
  add_project("p");
  add_project("other");

  // No store, preview closed: nothing to read, no profile.
  Answer none = summary("p");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(none.value.is_null());
  EXPECT_EQ(requests(), "");

  // Another project's server, or this one's with the preview closed, is not asked.
  state->get<pty::PtyManager>().add(std::make_shared<DevServerSession>("other", store->base()));
  port->open = true;
  EXPECT_TRUE(summary("p").value.is_null());
  EXPECT_EQ(requests(), "");

  state->get<pty::PtyManager>().add(std::make_shared<DevServerSession>("p", store->base()));
  port->open = false;
  EXPECT_TRUE(summary("p").value.is_null());
  EXPECT_EQ(requests(), "");

  port->open = true;
  Answer a = summary("p");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(json::compact(a.value), R"({"name":"Noir & Co","sells":"t-shirts"})");
  // A single fetch takes three requests: products, store details and collections, each with its
  // own limit.
  const std::string one_fetch = "GET /products.json?limit=250\nGET /meta.json\nGET /collections.json?limit=50\n";
  EXPECT_EQ(requests(), one_fetch);
  // Within the day the kept profile answers.
  EXPECT_EQ(json::compact(summary("p").value), R"({"name":"Noir & Co","sells":"t-shirts"})");
  EXPECT_EQ(requests(), one_fetch);
}

// The project has a store domain and no development server, so the fake storefront is reached
// through its web address. Types are trimmed and lower-cased, "É" included. A 24-character type is
// kept as it is, while a 30-character one gives a null "sells".
TEST_F(StoreSummary, StoreOnTheInternetAndWhatItSells) {
  auto store = start_store();
  commands::StoreWebAddressForTests web(store->base());
  const struct {
    std::string type;
    Json sells;
  } cases[] = {
      {" T-Shirts ", "t-shirts"},
      {std::string(30, 'x'), nullptr},
      {std::string(24, 'y'), std::string(24, 'y')},
      {"ÉCHARPES", "écharpes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    write_store(c.type);
    // A new project id for each case means no profile kept from an earlier case can answer for it.
    const std::string id = "shop" + std::to_string(n++);
    add_project(id, "noir.myshopify.com");
    Answer a = summary(id);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["name"], "Noir & Co");
    EXPECT_EQ(a.value["sells"], c.sells);
  }
  EXPECT_EQ(commands::storefront_addresses(*state, "x", std::string("noir.myshopify.com")),
            std::vector<std::string>{store->base()});
}

// Without the test override, a store domain becomes its https address, and a missing domain gives
// no addresses.
TEST(StorefrontAddresses, StoreDomainOnTheInternet) {
  app::AppState state;
  EXPECT_EQ(commands::storefront_addresses(state, "p", std::string("noir.myshopify.com")),
            std::vector<std::string>{"https://noir.myshopify.com"});
  EXPECT_TRUE(commands::storefront_addresses(state, "p", std::nullopt).empty());
}

}  // namespace
