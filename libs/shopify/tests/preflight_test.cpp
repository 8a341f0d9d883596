// The theme's files and large files, and the findings of one destination.
#include "shopify/preflight.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace quillmark::deploy {
namespace {

namespace stdfs = std::filesystem;
using testing_support::TempDir;

// A sparse file of `size` bytes: no data is written.
void sparse(const stdfs::path& p, std::uint64_t size) {
  // ftruncate extends the file without writing data, so the multi-megabyte files below take almost
  // no disk space.
  stdfs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST(ThemeFiles, CountsEverythingButFoldersAndListsLargeOnes) {
  TempDir t;
  const stdfs::path p = t.path();
  // 5,242,880 bytes is the limit: a file of exactly that size is counted but not listed as large,
  // while one byte more is large.
  sparse(p / "assets" / "exact.png", 5'242'880);        // counted, not large
  sparse(p / "assets" / "over.png", 5'242'881);         // large
  sparse(p / "assets" / "b" / "deep.mp4", 6'000'000);   // large, in a sub-folder
  sparse(p / "templates" / "index.json", 10);
  sparse(p / "layout" / "theme.liquid", 10);
  sparse(p / "notes" / "huge.bin", 50'000'000);         // outside the theme folders
  sparse(t.path() / "outside.bin", 9'000'000);
  stdfs::create_symlink(t.path() / "outside.bin", p / "assets" / "link.bin");  // its own size, not followed
  stdfs::create_directories(p / "snippets" / "empty");
  // No blocks folder at all.
  ThemeFiles files = theme_files(p);
  // Six files are counted: the three assets files, the link, index.json and theme.liquid. notes/
  // is not a theme folder, and the empty snippets/empty folder counts nothing.
  EXPECT_EQ(files.count, 6u);
  // The 9,000,000-byte target of the link would be large, but the link is measured by its own
  // size.
  EXPECT_EQ(files.large, (std::vector<LargeFile>{{"assets/b/deep.mp4", 6'000'000}, {"assets/over.png", 5'242'881}}));
}

// Counts of new errors and of known older problems, in that order.
CheckCounts counts(std::uint64_t errors, std::uint64_t known) { return {errors, known}; }

// A live store theme with the given id and name, whose two optional fields are empty.
StoreTheme theme(std::uint64_t id, const std::string& name) { return {id, name, "live", std::nullopt, std::nullopt}; }

// The last live deploy of the given theme id; "ours" cases compare this id with the store's live
// theme.
DeployRecord live_record(std::uint64_t id) { return {Destination::Live, id, "Main", "abc1234", 1}; }

// One "id|status|text" line per item, so a whole summary compares as a single string.
std::string render(const std::vector<PreflightItem>& items) {
  std::string out;
  for (const auto& i : items) out += i.id + "|" + i.status + "|" + i.text + "\n";
  return out;
}

TEST(PublishSummary, Table) {
  using Files = std::vector<std::string>;
  const std::vector<std::string> none;
  const std::optional<StoreTheme> no_live;
  const Fact<Files> no_changes = Files{};
  struct Case {
    const char* what;
    Destination destination;
    Fact<CheckCounts> check;
    std::vector<LargeFile> large;
    Fact<std::optional<StoreTheme>> store;
    std::optional<DeployRecord> last_live;
    Fact<Files> editor;
    std::string expected;
  };
  // A Fact built from a string stands for a failed lookup, as the "check error", "store error" and
  // "editor error" cases show.
  const std::string no_live_line = "editor|ok|The store has no live theme yet\n";
  const std::string clean = "check|ok|Theme health: nothing blocks publishing\n";
  // Lines come out as check, then store or editor, then one line per large file in input order.
  // New errors block while known ones don't. Editor changes are compared only when the live
  // theme's id matches the last live deploy. At most three changed files are named, but the full
  // count is given. Another live theme draws a warning only for Live. Videos warn up to 20 MB
  // (edge.mov is exactly 20), and big.png at 25 MB blocks. Sizes show 6.5 MiB as 6 MB and 7.5 MiB
  // as 8 MB.
  const Case cases[] = {
      {"minimal", Destination::Unpublished, counts(0, 0), {}, no_live, std::nullopt, no_changes,
       clean + no_live_line},
      {"one new error", Destination::Share, counts(1, 4), {}, no_live, std::nullopt, no_changes,
       "check|block|1 theme problem to fix first (see Theme health)\n" + no_live_line},
      {"two new errors", Destination::Share, counts(2, 0), {}, no_live, std::nullopt, no_changes,
       "check|block|2 theme problems to fix first (see Theme health)\n" + no_live_line},
      {"known only", Destination::Existing, counts(0, 1), {}, no_live, std::nullopt, no_changes,
       "check|ok|Theme health: nothing new blocks publishing (1 older problem came with your theme)\n" +
           no_live_line},
      {"check error", Destination::Live, std::string("Theme Check timed out"), {}, no_live, std::nullopt, no_changes,
       "check|block|The theme couldn't be checked: Theme Check timed out\n" + no_live_line},
      {"store error", Destination::Unpublished, counts(0, 0), {}, std::string("The Shopify CLI timed out"),
       std::nullopt, no_changes, clean + "store|block|Couldn't reach the store: The Shopify CLI timed out\n"},
      {"ours, editor error", Destination::Live, counts(0, 0), {}, theme(15, "Main"), live_record(15),
       std::string("shopify: gone"), clean + "editor|warn|Couldn't compare theme editor changes: shopify: gone\n"},
      {"ours, five changes", Destination::Unpublished, counts(0, 0), {}, theme(15, "Main"), live_record(15),
       Files{"templates/index.json", "sections/header-group.json", "config/settings_data.json", "templates/a.json",
             "templates/b.json"},
       clean +
           "editor|warn|5 files changed in Shopify's theme editor that Quillmark doesn't have yet "
           "(templates/index.json, sections/header-group.json, config/settings_data.json). Sending now replaces "
           "those changes\n"},
      {"ours, one change", Destination::Live, counts(0, 0), {}, theme(15, "Main"), live_record(15),
       Files{"templates/index.json"},
       clean + "editor|warn|1 file changed in Shopify's theme editor that Quillmark doesn't have yet "
               "(templates/index.json). Sending now replaces those changes\n"},
      {"ours, none", Destination::Share, counts(0, 0), {}, theme(15, "Main"), live_record(15), no_changes,
       clean + "editor|ok|No new theme editor changes on \u201cMain\u201d\n"},
      {"another live, live", Destination::Live, counts(0, 0), {}, theme(16, "Dawn"), live_record(15), no_changes,
       clean + "editor|warn|Your live theme is \u201c" "Dawn\u201d. Publishing replaces it for customers. It stays "
               "in your theme library, but changes made to it in the theme editor don't carry over\n"},
      {"another live, unpublished", Destination::Unpublished, counts(0, 0), {}, theme(16, "Dawn"), std::nullopt,
       no_changes, clean + "editor|ok|Your live theme \u201c" "Dawn\u201d stays as it is; this saves a separate theme\n"},
      {"another live, share", Destination::Share, counts(0, 0), {}, theme(16, "Dawn"), live_record(15), no_changes,
       clean + "editor|ok|Your live theme \u201c" "Dawn\u201d stays as it is; this saves a separate theme\n"},
      {"another live, existing", Destination::Existing, counts(0, 0), {}, theme(16, "Dawn"), live_record(15),
       no_changes,
       clean + "editor|ok|Your live theme \u201c" "Dawn\u201d stays as it is; this saves a separate theme\n"},
      {"large files", Destination::Unpublished, counts(0, 0),
       {{"assets/hero-loop.mp4", 18'874'368},
        {"assets/big.png", 25 * 1048576ull},
        {"assets/photo.png", 7 * 1048576ull},
        {"assets/edge.mov", 20 * 1048576ull},
        {"assets/half.webm", 6 * 1048576ull + 524288},
        {"assets/half.jpg", 7 * 1048576ull + 524288}},
       no_live, std::nullopt, no_changes,
       clean + no_live_line +
           "asset|warn|assets/hero-loop.mp4 is 18 MB. Videos load faster from Shopify Files\n"
           "asset|block|assets/big.png is 25 MB, which is over Shopify's 20 MB limit\n"
           "asset|warn|assets/photo.png is 7 MB, which can slow down your store\n"
           "asset|warn|assets/edge.mov is 20 MB. Videos load faster from Shopify Files\n"
           "asset|warn|assets/half.webm is 6 MB. Videos load faster from Shopify Files\n"
           "asset|warn|assets/half.jpg is 8 MB, which can slow down your store\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render(publish_summary(c.destination, c.check, c.large, c.store, c.last_live, c.editor)), c.expected)
        << c.what;

  PreflightItem item{"check", "ok", "x"};
  // Serialises to the keys id, status and text.
  EXPECT_EQ(item.serialize().dump(), R"({"id":"check","status":"ok","text":"x"})");
}

}  // namespace
}  // namespace quillmark::deploy
