// deploys.json: reading, the 50-record cap, atomic writes under the lock, the
// newest live record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "shopify/deploy_records.hpp"

using namespace quillmark;
using namespace quillmark::deploy;
namespace stdfs = std::filesystem;

namespace {

// Each test gets its own mkdtemp folder under /tmp; the file sits inside a "data" folder that is
// not created, so the first write has to create it.
class DeployRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-deploys-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl itself, which is why tmpl is a writable array and not a
    // string literal.
    dir = ::mkdtemp(tmpl);
    file = dir / "data" / "deploys.json";
  }
  void TearDown() override { stdfs::remove_all(dir); }
  void write(const std::string& text) {
    stdfs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // An absent inner value, as for a file not yet written, reads as an empty string.
  std::string read() { return fs::read_file(file).value().value_or(""); }
  stdfs::path dir, file;
};

// Builds a record whose name follows from its id (id 42 gives "Theme 42") with a fixed sha; the
// ledger comparisons rely on equal records having all fields equal.
DeployRecord rec(Destination d, std::uint64_t id, std::uint64_t at = 1700000000) {
  return DeployRecord{d, id, "Theme " + std::to_string(id), "abc1234", at};
}

}  // namespace

TEST_F(DeployRecords, FirstRecordCreatesFolderAndFile) {
  EXPECT_TRUE(load_deploys(file).empty());
  ASSERT_TRUE(record_deploy(file, "shop-1", rec(Destination::Share, 42)).ok());
  // The expected text pins the on-disk form: two-space indents, fields in this order, and no
  // trailing newline.
  EXPECT_EQ(read(),
            "{\n  \"shop-1\": [\n    {\n      \"destination\": \"share\",\n      \"themeId\": 42,\n"
            "      \"themeName\": \"Theme 42\",\n      \"sha\": \"abc1234\",\n      \"at\": 1700000000\n"
            "    }\n  ]\n}");
  auto ledger = load_deploys(file);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger["shop-1"], std::vector<DeployRecord>{rec(Destination::Share, 42)});
}

TEST_F(DeployRecords, InvalidFilesReadEmpty) {
  // Each text breaks one rule: bad JSON, a missing sha, a destination outside the accepted
  // lowercase names, a negative or string themeId, a project mapped to an object, or a top level
  // that is not an object; any one makes the whole file read as empty.
  const std::string bad[] = {
      "{not json",
      R"({"p":[{"destination":"live","themeId":1,"themeName":"x","at":1}]})",  // no sha
      R"({"p":[{"destination":"Live","themeId":1,"themeName":"x","sha":"a","at":1}]})",
      R"({"p":[{"destination":"draft","themeId":1,"themeName":"x","sha":"a","at":1}]})",
      R"({"p":[{"destination":"live","themeId":-1,"themeName":"x","sha":"a","at":1}]})",
      R"({"p":[{"destination":"live","themeId":"1","themeName":"x","sha":"a","at":1}]})",
      R"({"p":{}})",
      R"([])",
  };
  for (const auto& text : bad) {
    write(text);
    EXPECT_TRUE(load_deploys(file).empty()) << text;
  }
  // The largest std::uint64_t id still loads exactly, and "existing" is an accepted destination.
  write(R"({"p":[{"destination":"existing","themeId":18446744073709551615,"themeName":"x","sha":"a","at":1}]})");
  EXPECT_EQ(load_deploys(file)["p"][0].theme_id, 18446744073709551615ull);
}

TEST_F(DeployRecords, DamagedFileIsKeptAsideBeforeTheNextWrite) {
  // The torn file is moved aside under a deploys.json.unreadable- prefix with its text unchanged,
  // and exactly one such copy is found once the new record is written.
  write("{\"p\": [ torn");
  ASSERT_TRUE(record_deploy(file, "p", rec(Destination::Live, 1)).ok());
  EXPECT_EQ(load_deploys(file)["p"].size(), 1u);
  int kept = 0;
  for (const auto& e : stdfs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().rfind("deploys.json.unreadable-", 0) == 0) {
      ++kept;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "{\"p\": [ torn");
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(DeployRecords, FiftyNewestPerProjectOthersUntouched) {
  ASSERT_TRUE(record_deploy(file, "other", rec(Destination::Live, 7)).ok());
  // After 51 records to "p" the list holds 50, newest first: id 51 at the front and id 2 at the
  // back, so id 1 was dropped, while "other" stays as it was.
  for (std::uint64_t i = 1; i <= 51; ++i) ASSERT_TRUE(record_deploy(file, "p", rec(Destination::Share, i)).ok());
  auto ledger = load_deploys(file);
  ASSERT_EQ(ledger["p"].size(), 50u);
  EXPECT_EQ(ledger["p"].front().theme_id, 51u);
  EXPECT_EQ(ledger["p"].back().theme_id, 2u);
  EXPECT_EQ(ledger["other"], std::vector<DeployRecord>{rec(Destination::Live, 7)});
}

// 8 threads each write 5 records to their own project; every project must end with all 5, so no
// writer's read-modify-write overwrites another's.
TEST_F(DeployRecords, WritersAtTheSameMomentLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(record_deploy(file, "p" + std::to_string(t), rec(Destination::Share, t * 10 + i)).ok());
    });
  for (auto& th : threads) th.join();
  auto ledger = load_deploys(file);
  ASSERT_EQ(ledger.size(), 8u);
  for (const auto& [project, list] : ledger) EXPECT_EQ(list.size(), 5u) << project;
}

TEST_F(DeployRecords, UnwritableFolderIsAnError) {
  // A regular file stands where a folder is needed, so the parent path cannot be created and
  // record_deploy must return a non-empty error.
  stdfs::create_directories(dir / "blocker");
  std::ofstream(dir / "blocker" / "file") << "x";
  auto s = record_deploy(dir / "blocker" / "file" / "deploys.json", "p", rec(Destination::Live, 1));
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
}

// Lists are newest first, so the first live record (id 2) wins over the older live id 1; an
// unknown project, or one with only share records, gives no value.
TEST(LastLiveDeploy, NewestLiveFromTheFront) {
  DeployLedger ledger;
  ledger["p"] = {rec(Destination::Share, 3, 30), rec(Destination::Live, 2, 20), rec(Destination::Live, 1, 10)};
  auto live = last_live_deploy(ledger, "p");
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->theme_id, 2u);
  EXPECT_FALSE(last_live_deploy(ledger, "q").has_value());
  ledger["s"] = {rec(Destination::Share, 3)};
  EXPECT_FALSE(last_live_deploy(ledger, "s").has_value());
}
