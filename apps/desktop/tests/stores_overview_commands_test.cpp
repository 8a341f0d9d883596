// stores_overview and store_thumbnail_save through the dispatcher, over
// histories made in real repositories (commit times set through the git
// command) and a fake preview port.
#include <sys/stat.h>

#include <cstdlib>

#include "../../../libs/workspace/tests/git_fixture.hpp"
#include "commands/project/thumbnails.hpp"
#include "support/command_harness.hpp"
#include "support/fake_preview_port.hpp"
#include "workspace/git.hpp"

using namespace quillmark;
using namespace quillmark::testing_support;
using git::testing::git_line;
using git::testing::git_out;
using json::Json;

namespace {

// A minimal picture that the thumbnail checks accept: four leading marker bytes and then a short
// body. Later cases pad it with 'x' to reach or pass the 600,000-byte limit.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";

// Command harness plus git isolation and a fake preview port. The fixture keeps its own pointer to
// the port, so tests can script the picture it returns and read the widths it was asked for.
class StoresOverview : public CommandTest {
 protected:
  void SetUp() override {
    // Runs before the harness SetUp, so every repository made later sees the isolated git
    // configuration.
    git::testing::isolate_git_config();
    CommandTest::SetUp();
    // Registers the shared fake as the preview port that the thumbnail command looks up.
    state->manage(std::shared_ptr<preview::PreviewPort>(port));
  }
  // A project with a repository holding one commit per subject, committed at
  // the given Unix seconds.
  stdfs::path project(const std::string& id, const std::vector<std::pair<std::string, long>>& commits,
                      const std::string& theme = "") {
    stdfs::path folder = add_project(id).path;
    // Only a non-empty theme writes the settings schema; with none, the card reports an empty
    // theme, as the bare project's card shows.
    if (!theme.empty())
      write_file(folder / "config/settings_schema.json", R"([{"name":"theme_info","theme_name":")" + theme + R"("}])");
    git_out(folder, {"init", "-q"});
    int n = 0;
    for (const auto& [subject, at] : commits) {
      // Each commit adds a new section file named by its index, so every commit has something to
      // stage.
      write_file(folder / "sections" / ("s" + std::to_string(n++) + ".liquid"), subject + "\n");
      // Git reads "@<seconds> +0000" as a raw Unix time, so a commit given 1600 is dated 1600
      // seconds after the epoch and editedAt reads back 1600.
      const std::string date = "@" + std::to_string(at) + " +0000";
      ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
      ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
      git_out(folder, {"add", "-A"});
      git_out(folder, {"-c", "user.name=Test", "-c", "user.email=test@localhost", "commit", "-q", "-m", subject});
    }
    ::unsetenv("GIT_COMMITTER_DATE");
    ::unsetenv("GIT_AUTHOR_DATE");
    return folder;
  }
  // Flags a failed answer without stopping the test and returns whatever value came back.
  json::OrderedJson overview() {
    Answer a = call("stores_overview");
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  Answer save_thumbnail(const std::string& id) { return call("store_thumbnail_save", {{"projectId", id}}); }

  // Starts closed, with its picture set to the "preview isn't open" error.
  std::shared_ptr<FakePreviewPort> port = std::make_shared<FakePreviewPort>();
};

// The card lists the three newest agent requests, newest first. Each has the "Agent:" prefix
// dropped, runs of spaces collapsed, a trailing period removed and the first letter capitalized.
// Commits without the prefix are not changes, yet the newest of them still sets editedAt to 1600.
TEST_F(StoresOverview, CardsAndRecentChanges) {
  project("shop",
          {{"Theme as copied", 1000},
           {"Agent: make the header sticky", 1100},
           {"Agent: add a banner", 1200},
           {"Agent:   bigger   logo.", 1300},
           {"Changes made outside Quillmark", 1350},
           {"Agent: new footer", 1400},
           {"Agent: warmer colors", 1500},
           {"Updated store notes", 1600}},
          "Dawn");
  // A project folder with no repository still gets a card, with nulls and no changes.
  add_project("bare");  // no repository
  json::OrderedJson o = overview();
  ASSERT_EQ(o["cards"].size(), 2u);
  const auto& card = o["cards"][0];
  EXPECT_EQ(json::compact(card),
            R"({"id":"shop","theme":"Dawn","editedAt":1600,"lastChange":"Warmer colors","changes":[)"
            R"({"projectId":"shop","request":"Warmer colors","at":1500,"undone":false},)"
            R"({"projectId":"shop","request":"New footer","at":1400,"undone":false},)"
            R"({"projectId":"shop","request":"Bigger logo","at":1300,"undone":false}],"thumbnail":null})");
  EXPECT_EQ(json::compact(o["cards"][1]),
            R"({"id":"bare","theme":"","editedAt":null,"lastChange":null,"changes":[],"thumbnail":null})");
  // Recent holds all five agent commits of this project, oldest last.
  ASSERT_EQ(o["recent"].size(), 5u);
  EXPECT_EQ(o["recent"][4]["request"], "Make the header sticky");
}

TEST_F(StoresOverview, RecentHoldsTheSixNewestAcrossProjects) {
  // Projects listed oldest change first; two share one time and keep list order.
  const long times[] = {2001, 2005, 2003, 2007, 2005, 2002, 2006};
  // Newest first gives p3 at 2007 and p6 at 2006, then p1 and p4 (both 2005) in list order, then
  // p2 at 2003 and p5 at 2002. p0 at 2001 is the seventh and falls off.
  for (int i = 0; i < 7; ++i) project("p" + std::to_string(i), {{"Agent: change " + std::to_string(i), times[i]}});
  std::vector<std::string> order;
  const json::OrderedJson o = overview();
  for (const auto& c : o["recent"]) order.push_back(c["projectId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"p3", "p6", "p1", "p4", "p2", "p5"}));
}

TEST_F(StoresOverview, AnUndoneChangeIsFlaggedAndItsRevertIsNoChange) {
  const stdfs::path folder = project("shop", {{"Theme as copied", 1000}, {"Agent: add a banner", 1100}});
  const std::string banner = git_line(folder, {"rev-parse", "HEAD"});
  // The revert is committed after the fixed dates are unset, so it carries the real clock's time;
  // that is why editedAt is only checked as greater than 1100.
  ASSERT_TRUE(git::revert_job(folder, banner).ok());
  json::OrderedJson o = overview();
  const auto& card = o["cards"][0];
  ASSERT_EQ(card["changes"].size(), 1u);
  EXPECT_EQ(card["changes"][0]["undone"], true);
  EXPECT_EQ(card["lastChange"], "Add a banner");
  EXPECT_GT(card["editedAt"].get<std::int64_t>(), 1100);  // the revert is the newest commit
  // The undone change still counts in recent, while the revert commit adds nothing.
  EXPECT_EQ(o["recent"].size(), 1u);
}

TEST_F(StoresOverview, ThumbnailsAreSavedWholeAndNamedByAnAddressThatChangesWithThem) {
  project("shop", {{"Agent: add a banner", 1100}});
  add_project("a.b");
  // While the port holds its initial error, the command passes that sentence through.
  EXPECT_EQ(save_thumbnail("shop").error, "The preview isn't open");

  port->picture = kJpeg;
  Answer saved = save_thumbnail("shop");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_TRUE(saved.value.is_null());
  // The snapshot is requested 1024 points wide.
  EXPECT_EQ(port->snapshot_widths.back(), 1024);
  const std::string url = overview()["cards"][0]["thumbnail"];
  EXPECT_TRUE(url.starts_with("/thumbnails/shop.jpg?v=")) << url;
  // The version query is not needed to fetch the picture; the bare path serves the saved bytes.
  EXPECT_EQ(commands::thumbnail_for_request("/thumbnails/shop.jpg")->bytes, kJpeg);

  // Refused pictures leave the saved one in place.
  std::string big = kJpeg + std::string(600'001 - kJpeg.size(), 'x');
  // The refused cases are another format's eight-byte header, one byte over 600,000, a lone first
  // marker byte, and an empty picture.
  for (const std::string& bad : {std::string("\x89PNG\r\n\x1a\n", 8), big, std::string("\xFF", 1), std::string()}) {
    port->picture = bad;
    EXPECT_EQ(save_thumbnail("shop").error, "not a usable picture") << bad.size();
  }
  EXPECT_EQ(overview()["cards"][0]["thumbnail"], url);
  // Exactly 600,000 bytes is accepted, so the limit is inclusive.
  port->picture = kJpeg + std::string(600'000 - kJpeg.size(), 'x');
  EXPECT_TRUE(save_thumbnail("shop").ok);
  const std::string replaced = overview()["cards"][0]["thumbnail"];
  EXPECT_NE(replaced, url);
  EXPECT_TRUE(replaced.starts_with("/thumbnails/shop.jpg?v=")) << replaced;
  EXPECT_EQ(commands::thumbnail_for_request("/thumbnails/shop.jpg")->bytes.size(), 600'000u);

  port->picture = kJpeg;
  // These ids are refused even when, like "a.b", the id names a listed project.
  for (const char* id : {"a.b", "a/b", "..", ""}) EXPECT_EQ(save_thumbnail(id).error, "invalid project") << id;
  // cards[1] is "a.b", listed after shop.
  EXPECT_TRUE(overview()["cards"][1]["thumbnail"].is_null());
  EXPECT_EQ(overview()["cards"][1]["id"], "a.b");
  // A failing snapshot passes its own error sentence through.
  port->picture = err("The preview didn't answer");
  EXPECT_EQ(save_thumbnail("shop").error, "The preview didn't answer");
}

// Only a regular file named <id>.jpg directly in data/thumbnails, within the size limit and with
// the expected leading bytes, is served.
TEST_F(StoresOverview, OnlyUsablePicturesInTheThumbnailFolderAreServed) {
  const stdfs::path folder = data() / "thumbnails";
  write_file(folder / "shop.jpg", kJpeg);
  write_file(data() / "outside.jpg", kJpeg);
  write_file(folder / "big.jpg", kJpeg + std::string(600'001 - kJpeg.size(), 'x'));
  write_file(folder / "png.jpg", std::string("\x89PNG\r\n\x1a\n", 8));
  write_file(folder / "empty.jpg", "");
  stdfs::create_directories(folder / "dir.jpg");
  // A link out of the folder is not followed, and a pipe is never waited on.
  stdfs::create_symlink(data() / "outside.jpg", folder / "link.jpg");
  ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
  // Each odd file gets a project, so the overview's thumbnail check runs on it too.
  for (const char* id : {"shop", "big", "png", "empty", "dir", "link", "pipe"}) add_project(id);

  auto served = commands::thumbnail_for_request("/thumbnails/shop.jpg");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "image/jpeg");
  EXPECT_EQ(served->bytes, kJpeg);
  for (const char* path :
       {"/thumbnails/../outside.jpg", "/thumbnails/..%2Foutside.jpg", "/thumbnails/%2e%2e/outside.jpg",
        "/thumbnails//outside.jpg", "/thumbnails/./shop.jpg", "/thumbnails/sub/../shop.jpg", "/outside.jpg",
        "thumbnails/shop.jpg", "/Thumbnails/shop.jpg", "/thumbnails/shop.JPG", "/thumbnails/shop.jpg/",
        "/thumbnails/shop", "/thumbnails/.jpg", "/thumbnails/", "/thumbnails/shop.jpg.jpg", "/thumbnails/big.jpg",
        "/thumbnails/png.jpg", "/thumbnails/empty.jpg", "/thumbnails/dir.jpg", "/thumbnails/absent.jpg",
        "/thumbnails/link.jpg", "/thumbnails/pipe.jpg"})
    EXPECT_FALSE(commands::thumbnail_for_request(path)) << path;

  // The overview names only what would be served.
  const json::OrderedJson cards = overview()["cards"];
  // cards[0] is shop, whose file is the only usable one.
  EXPECT_TRUE(cards[0]["thumbnail"].is_string());
  for (std::size_t i = 1; i < cards.size(); ++i) EXPECT_TRUE(cards[i]["thumbnail"].is_null()) << cards[i]["id"];
}

}  // namespace
