#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "support/records_support.hpp"
#include "workspace/notes.hpp"

using namespace quillmark;
using notes::Note;
using rectest::slurp;
using rectest::spit;

namespace quillmark::notes {
void PrintTo(const Note& n, std::ostream* os) { *os << n.id << " \"" << n.text << "\""; }
}  // namespace quillmark::notes

namespace {

Note note(std::string text, std::string kind = "brand", std::uint64_t at = 1) {
  return Note{notes::new_id(), std::move(text), std::move(kind), "you", at};
}

std::vector<std::string> texts(const std::vector<Note>& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n.text);
  return out;
}

}  // namespace

TEST(Notes, WritesTheExactFormatAndReadsItBack) {
  rectest::TempFolder dir;
  std::vector<Note> list = {{"abcdefghij", "Uses \"warm\" tones", "brand", "you", 1700000000},
                            {"K-_0123456", "Caf\xC3\xA9 banner", "built", "ai", 5}};
  ASSERT_TRUE(notes::save(dir.path(), list).ok());
  EXPECT_EQ(slurp(dir / ".quillmark/notes.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"abcdefghij\",\n"
            "    \"text\": \"Uses \\\"warm\\\" tones\",\n"
            "    \"kind\": \"brand\",\n"
            "    \"by\": \"you\",\n"
            "    \"at\": 1700000000\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"K-_0123456\",\n"
            "    \"text\": \"Caf\xC3\xA9 banner\",\n"
            "    \"kind\": \"built\",\n"
            "    \"by\": \"ai\",\n"
            "    \"at\": 5\n"
            "  }\n"
            "]");
  EXPECT_EQ(notes::load(dir.path()).notes, list);
  ASSERT_TRUE(notes::save(dir.path(), {}).ok());
  EXPECT_EQ(slurp(dir / ".quillmark/notes.json"), "[]");
}

TEST(Notes, InvalidNotesFilesLoadAsNoNotes) {
  const char* cases[] = {
      R"([{"id":"a","text":"t","kind":"brand","at":1}])",  // no "by"
      R"([{"id":"a","text":"t","kind":"brand","by":"you","at":1.5}])",
      R"([{"id":"a","text":"t","kind":"brand","by":"you","at":1,"at":2}])",
      R"({"notes":[]})",
      "[",
  };
  rectest::TempFolder dir;
  spit(dir / ".quillmark/brief.md", "brief");
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    spit(dir / ".quillmark/notes.json", text);
    auto loaded = notes::load(dir.path());
    EXPECT_TRUE(loaded.notes.empty());
    EXPECT_EQ(loaded.brief, "brief");
  }
  spit(dir / ".quillmark/notes.json", R"([{"at":3,"by":"ai","kind":"x","text":"t","id":"i","more":null}])");
  EXPECT_EQ(notes::load(dir.path()).notes, (std::vector<Note>{{"i", "t", "x", "ai", 3}}));
}

TEST(Notes, BriefIsTrimmedAndCutTo2000Characters) {
  rectest::TempFolder dir;
  EXPECT_EQ(notes::load(dir.path()).brief, "") << "no brief file";
  std::string body;
  for (int i = 0; i < 2500; ++i) body += i % 2 ? "\xC3\xA9" : "a";
  spit(dir / ".quillmark/brief.md", "\n\n  \n" + body + "\n\n");
  auto brief = notes::load(dir.path()).brief;
  EXPECT_EQ(brief, body.substr(0, 3000));  // 1000 one-byte and 1000 two-byte characters
  spit(dir / ".quillmark/brief.md", std::string(2000, 'x') + " ");
  EXPECT_EQ(notes::load(dir.path()).brief, std::string(2000, 'x'));
  spit(dir / ".quillmark/brief.md", "bad \xFF bytes");
  EXPECT_EQ(notes::load(dir.path()).brief, "");
}

TEST(Notes, PruneKeepsTheNewestOfEachGroup) {
  std::vector<Note> brand;
  for (int i = 0; i < 40; ++i) brand.push_back(note("b" + std::to_string(i)));
  notes::prune(brand);
  ASSERT_EQ(brand.size(), 30u);
  EXPECT_EQ(brand.front().text, "b10");
  EXPECT_EQ(brand.back().text, "b39");

  std::vector<Note> mixed;
  for (int i = 0; i < 13; ++i) {
    mixed.push_back(note("built" + std::to_string(i), "built"));
    mixed.push_back(note("pref" + std::to_string(i), i % 2 ? "preference" : "other"));
  }
  for (int i = 13; i < 31; ++i) mixed.push_back(note("pref" + std::to_string(i), "preference"));
  notes::prune(mixed);  // 13 built, 31 others: the oldest of each goes
  auto t = texts(mixed);
  EXPECT_EQ(t.size(), 42u);
  EXPECT_EQ(t[0], "built1");
  EXPECT_EQ(t[1], "pref1");
  EXPECT_EQ(std::count(t.begin(), t.end(), "built0") + std::count(t.begin(), t.end(), "pref0"), 0);
}

TEST(Notes, ClipSameTextAndNewId) {
  EXPECT_EQ(notes::clip("  a\n\n b\tc  ", 200), "a b c");
  EXPECT_EQ(notes::clip("\xE3\x80\x80x\xC2\xA0y", 200), "x y");
  EXPECT_EQ(notes::clip("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(notes::clip(std::string(300, 'z'), 240).size(), 240u);
  EXPECT_TRUE(notes::same_text("Added a banner!", "added a  BANNER"));
  EXPECT_TRUE(notes::same_text("\xC3\x89t\xC3\xA9 2", "\xC3\xA9T\xC3\x89-2"));
  EXPECT_FALSE(notes::same_text("Added a banner", "Added a banners"));
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id = notes::new_id();
    ASSERT_EQ(id.size(), 10u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(Notes, BuiltTextFromAReply) {
  struct Case {
    std::string reply;
    std::optional<std::string> text;
  } cases[] = {
      {"All done \xE2\x80\x94 the banner is now on the home page.", "The banner is now on the home page."},
      {"Great news: your announcement bar now promotes free shipping!",
       "Your announcement bar now promotes free shipping!"},
      {"## Done. Your header now shows the menu.", std::nullopt},
      {"All set! I added a **size chart** to the product page.", "All set!"},
      {"- - -", std::nullopt},
      {"\n> **Added** a banner to the home page", "Added a banner to the home page"},
      {"Finished: the footer links work again", "The footer links work again"},
      {"Done: ok", "Done: ok"},
      {"Doneness matters here", "Doneness matters here"},
      {"   \n\t\n", std::nullopt},
      {"Short.", std::nullopt},
      {"Use `header.liquid` now.\nMore text", "Use header.liquid now."},
      {"Done \xE2\x80\x93 - \xC3\xA9" "clair section added", "\xC3\x89" "clair section added"},
      {"Version 2.0 is live. Next", "Version 2.0 is live."},
      {"good NEWS, the colours match the logo now", "The colours match the logo now"},
      {std::string(250, 'w') + " tail", std::string(200, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(notes::built_text(c.reply), c.text);
  }
}

TEST(Notes, RecordBuiltSkipsRepeatsOfRecentBuiltNotesAndPrunes) {
  rectest::TempFolder dir;
  notes::record_built(dir.path(), "Too short", 1);  // 9 characters: kept
  notes::record_built(dir.path(), "tiny", 2);
  auto first = notes::load(dir.path()).notes;
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "Too short");
  EXPECT_EQ(first[0].kind, "built");
  EXPECT_EQ(first[0].by, "ai");
  EXPECT_EQ(first[0].at, 1u);
  EXPECT_EQ(first[0].id.size(), 10u);

  // Repeat of a built note among the last three: nothing recorded.
  notes::record_built(dir.path(), "too   SHORT!", 3);
  EXPECT_EQ(notes::load(dir.path()).notes.size(), 1u);
  // The same text as a note of another kind is recorded.
  ASSERT_TRUE(notes::save(dir.path(), {note("Added a banner", "preference")}).ok());
  notes::record_built(dir.path(), "Added a banner.", 4);
  EXPECT_EQ(notes::load(dir.path()).notes.size(), 2u);
  // Four places back it is recorded again.
  for (const char* t : {"Second change", "Third change", "Fourth change"})
    notes::record_built(dir.path(), t, 5);
  notes::record_built(dir.path(), "added a banner", 6);
  auto list = notes::load(dir.path()).notes;
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back().text, "added a banner");

  // 12 built and 30 others: a new built note drops the oldest built one only.
  std::vector<Note> full;
  for (int i = 0; i < 12; ++i) full.push_back(note("built change " + std::to_string(i), "built"));
  for (int i = 0; i < 30; ++i) full.push_back(note("brand fact " + std::to_string(i)));
  ASSERT_TRUE(notes::save(dir.path(), full).ok());
  notes::record_built(dir.path(), "A brand new section", 9);
  list = notes::load(dir.path()).notes;
  ASSERT_EQ(list.size(), 42u);
  EXPECT_EQ(list.front().text, "built change 1");
  EXPECT_EQ(list.back().text, "A brand new section");
}

TEST(Notes, UnreadableNotesAreKeptAsideAndConcurrentWritersLoseNothing) {
  rectest::TempFolder dir;
  spit(dir / ".quillmark/notes.json", "[{\"id\":\"x\",\"text\":\"precious\"");
  notes::record_built(dir.path(), "Added a size chart", 7);
  auto kept = rectest::names_starting(dir / ".quillmark", "notes.json.unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(dir / ".quillmark" / kept[0]), "[{\"id\":\"x\",\"text\":\"precious\"");
  EXPECT_EQ(notes::load(dir.path()).notes.size(), 1u);

  constexpr int kThreads = 8, kEach = 3;  // 24 notes, under the prune limit
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(notes::update(dir.path(), [&](std::vector<Note>& list) {
                      list.push_back(note("t" + std::to_string(t) + "-" + std::to_string(i)));
                    }).ok());
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(notes::load(dir.path()).notes.size(), 1u + kThreads * kEach);
  EXPECT_EQ(rectest::names_starting(dir / ".quillmark", "notes.json.unreadable-").size(), 1u);
}

TEST(Notes, SaveReportsTheSystemError) {
  rectest::TempFolder dir;
  spit(dir / "file", "x");
  auto s = notes::save(dir / "file", {note("x")});
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
}

// Undoing a change to the notes, note by note: each case gives the notes
// before the change, after it, and now, by letter (a letter with primes is the
// same note edited), and what the undo leaves.
TEST(Notes, UndoingAChangeTakesOutOnlyWhatItDid) {
  const std::map<std::string, Note> all = {
      {"A", {"idA", "Warm tones", "brand", "you", 1}},      {"A'", {"idA", "Cool tones", "brand", "you", 2}},
      {"A''", {"idA", "Pastel tones", "brand", "you", 3}},  {"B", {"idB", "Added a banner", "built", "ai", 4}},
      {"B'", {"idB", "Added a big banner", "built", "you", 5}}, {"C", {"idC", "Serif headings", "brand", "ai", 6}},
      {"D", {"idD", "Added a footer line", "built", "ai", 7}},
      // Hand-copied notes: a second note of the id idB, the same or another.
      {"B2", {"idB", "Added a banner", "built", "ai", 4}},  {"X", {"idB", "Serif headings too", "brand", "you", 8}},
      {"X'", {"idB", "Sans headings", "brand", "you", 9}},
  };
  const auto list = [&](std::initializer_list<const char*> names) {
    std::vector<Note> out;
    for (const char* name : names) out.push_back(all.at(name));
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Note> before, after, now, undone;
  };
  const std::vector<Case> cases = {
      {"an added note goes, a later one stays", list({"A"}), list({"A", "B"}), list({"A", "B", "C"}), list({"A", "C"})},
      {"a removed note comes back at its place", list({"A", "B", "C"}), list({"A", "C"}), list({"A", "C", "D"}),
       list({"A", "B", "C", "D"})},
      {"a removed first note comes back first", list({"A", "B"}), list({"B"}), list({"B", "C"}), list({"A", "B", "C"})},
      {"an edit is taken back", list({"A", "C"}), list({"A'", "C"}), list({"A'", "C", "D"}), list({"A", "C", "D"})},
      {"an edit edited again stays", list({"A"}), list({"A'"}), list({"A''", "C"}), list({"A''", "C"})},
      {"an added note edited later stays", list({}), list({"B"}), list({"B'", "C"}), list({"B'", "C"})},
      {"a removed note added again stays", list({"A", "B"}), list({"A"}), list({"A", "B'"}), list({"A", "B'"})},
      {"an edited note removed later stays removed", list({"A", "C"}), list({"A'", "C"}), list({"C"}), list({"C"})},
      {"a note the change left alone stays as it is now", list({"A"}), list({"A", "B"}), list({"A'", "B"}),
       list({"A'"})},
      {"nothing changed since: the list before", list({"A", "B", "C"}), list({"B'", "D"}), list({"B'", "D"}),
       list({"A", "B", "C"})},
      {"a copy of a note the change added goes", list({"A", "B"}), list({"A", "B", "B2"}), list({"A", "B", "B2", "C"}),
       list({"A", "B", "C"})},
      {"the second note of an id the change removed comes back", list({"A", "B", "X"}), list({"A", "B"}),
       list({"A", "B", "C"}), list({"A", "B", "X", "C"})},
      {"the second note of an id edited is taken back", list({"B", "X"}), list({"B", "X'"}), list({"B", "X'", "D"}),
       list({"B", "X", "D"})},
      {"the first note of an id removed, the second kept", list({"X", "B"}), list({"B"}), list({"B"}),
       list({"X", "B"})},
  };
  for (const Case& c : cases) EXPECT_EQ(notes::undo_change(c.before, c.after, c.now), c.undone) << c.what;
}
