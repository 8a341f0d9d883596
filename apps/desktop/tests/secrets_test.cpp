/*
 * Tests a secret store kept as one JSON object file in a data folder that a set-once cell names.
 * Each fixture test points the cell at the same nested path and then deletes the whole tree, so
 * the store itself has to create the folders, the file and its temporary file. Saves go through a
 * temporary named by the process id and are then renamed over the file. The tests check the file's
 * exact bytes and modes, and that corrupt files are refused. They also check concurrent writers,
 * failed saves and the cleanup of stale temporaries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "protocol/cells.hpp"
#include "secrets/file_secrets.hpp"

using namespace quillmark;
namespace fs = std::filesystem;

namespace {

// The data folder is a set-once cell: one per test process, emptied between tests.
struct DataDir {
  // The process id keeps parallel test processes apart, and the extra nesting means a save must
  // create missing parent folders.
  fs::path root = fs::temp_directory_path() / ("qm-secrets-test-" + std::to_string(::getpid()));
  fs::path dir = root / "nested" / "data";
  ~DataDir() {
    // The error_code overload keeps a failed removal from throwing while static objects are
    // destroyed at exit.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
DataDir& data() {
  // A function-local static is built on first use and shared by every test in the process.
  static DataDir d;
  return d;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

unsigned mode_of(const fs::path& p) {
  // lstat reports a symbolic link's own mode, not its target's; masking with 07777 drops the
  // file-type bits and keeps permission, setuid, setgid and sticky bits.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Deleting the root after setting the cell means each test starts with no data folder at all.
    secrets::DATA_DIR.set(data().dir);
    std::error_code ec;
    fs::remove_all(data().root, ec);
  }
  fs::path file() const { return data().dir / "secrets.json"; }
  // The name the store is expected to give its temporary file, built from this process's id.
  fs::path temp() const { return data().dir / (".secrets-" + std::to_string(::getpid()) + ".tmp"); }
};

}  // namespace

// Runs first: the data-folder cell is still unset.
TEST(SecretsNotReady, EveryOperationFailsAndNothingIsCreated) {
  // It holds only because gtest runs tests in the order they are defined, unless shuffled, so this
  // runs before any SetUp sets the cell.
  ASSERT_FALSE(secrets::DATA_DIR.is_set());
  secrets::FileSecrets store;
  EXPECT_EQ(store.get("refresh_token").error().text(), "the app's data folder isn't ready");
  EXPECT_EQ(store.set("refresh_token", "x").error().text(), "the app's data folder isn't ready");
  EXPECT_EQ(store.remove("refresh_token").error().text(), "the app's data folder isn't ready");
  EXPECT_EQ(secrets::secrets_path().error().text(), "the app's data folder isn't ready");
  EXPECT_FALSE(fs::exists(data().root));
}

TEST_F(SecretsTest, FileFormat) {
  secrets::FileSecrets store;
  ASSERT_TRUE(store.get("refresh_token").ok());
  EXPECT_EQ(*store.get("refresh_token"), std::nullopt);
  ASSERT_TRUE(store.remove("refresh_token").ok());
  // Removing a missing key succeeds without creating the file.
  EXPECT_FALSE(fs::exists(file()));

  ASSERT_TRUE(store.set("refresh_token", "r1").ok());
  EXPECT_EQ(read(file()), "{\n  \"refresh_token\": \"r1\"\n}");

  ASSERT_TRUE(store.set("b", "2").ok());
  ASSERT_TRUE(store.set("a", "1").ok());
  ASSERT_TRUE(store.set("refresh_token", "r2").ok());
  const std::string tricky = "quote \" backslash \\ line\nfeed é 日本 😀";
  ASSERT_TRUE(store.set("theme-access:shop.myshopify.com", tricky).ok());
  ASSERT_TRUE(store.set("Z", "upper sorts first").ok());
  // Keys sort bytewise, so "Z" (0x5A) comes before "a" (0x61); only the quote, backslash and
  // newline are escaped, non-ASCII is written raw, and the file has no trailing newline.
  EXPECT_EQ(read(file()),
            "{\n  \"Z\": \"upper sorts first\",\n  \"a\": \"1\",\n  \"b\": \"2\",\n  \"refresh_token\": \"r2\",\n"
            "  \"theme-access:shop.myshopify.com\": \"quote \\\" backslash \\\\ line\\nfeed é 日本 😀\"\n}");
  EXPECT_EQ(*store.get("theme-access:shop.myshopify.com"), tricky);
  EXPECT_EQ(*store.get("refresh_token"), "r2");

  // Another value reads the same file: there is no cache.
  write(file(), R"({"user_id": "u-9"})");
  // A fresh store sees a file written behind its back.
  EXPECT_EQ(*secrets::FileSecrets().get("user_id"), "u-9");

  for (auto k : {"user_id"}) ASSERT_TRUE(store.remove(k).ok());
  EXPECT_EQ(read(file()), "{}");
  // Bytes that are not valid UTF-8 are refused, and the file keeps its last good content.
  EXPECT_FALSE(store.set("bad", std::string("\xff\xfe", 2)).ok());
  EXPECT_EQ(read(file()), "{}");
}

TEST_F(SecretsTest, ModesAndTheTemporaryFile) {
  // With umask 0, any mode tighter than 0777 or 0644 below must come from the store itself.
  const mode_t old_umask = ::umask(0);
  fs::create_directories(data().dir);
  fs::permissions(data().dir, fs::perms(0777));
  // A stale temporary file, world-readable, and one planted as a symbolic link
  // on the next try: neither may pass its mode or its target to the new file.
  write(temp(), "stale");
  fs::permissions(temp(), fs::perms(0644));
  secrets::FileSecrets store;
  ASSERT_TRUE(store.set("refresh_token", "secret-1").ok());
  ::umask(old_umask);
  EXPECT_EQ(mode_of(data().dir), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));

  fs::path victim = data().root / "victim.txt";
  write(victim, "do not touch");
  fs::permissions(victim, fs::perms(0644));
  // A link planted at the temporary name must be replaced, not written through: the victim keeps
  // both its text and its 0644 mode.
  fs::create_symlink(victim, temp());
  fs::permissions(data().dir, fs::perms(0755));
  ASSERT_TRUE(store.set("user_id", "u1").ok());
  EXPECT_EQ(read(victim), "do not touch");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(data().dir), 0700u);
  EXPECT_EQ(read(file()), "{\n  \"refresh_token\": \"secret-1\",\n  \"user_id\": \"u1\"\n}");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));
}

TEST_F(SecretsTest, CorruptFileIsRefusedAndLeftAlone) {
  secrets::FileSecrets store;
  // An array, a non-string value, trailing text, non-JSON and a duplicate key are each refused by
  // get, set and remove, and the file stays byte for byte.
  const std::string cases[] = {"[]", "{\"k\": 1}", "{\"k\": \"v\"} trailing", "not json", "{\"k\": \"a\", \"k\": \"b\"}"};
  for (const auto& bytes : cases) {
    write(file(), bytes);
    auto g = store.get("k");
    ASSERT_FALSE(g.ok()) << bytes;
    EXPECT_FALSE(g.error().text().empty());
    EXPECT_FALSE(store.set("k", "v").ok()) << bytes;
    EXPECT_FALSE(store.remove("k").ok()) << bytes;
    EXPECT_EQ(read(file()), bytes);
  }
  write(file(), "[]");
  EXPECT_EQ(store.get("k").error().text(), "invalid type: sequence, expected a map");
  write(file(), "{\"k\": 1}");
  EXPECT_EQ(store.set("k", "v").error().text(), "invalid type: integer, expected a string");
  // No message quotes the file's text: a torn or odd file holds secrets.
  for (std::string bytes : {"{\"refresh_token\": \"tok-SECRET", "\"tok-SECRET\"", "{\"k\": \"tok-SECRET\"} x"}) {
    write(file(), bytes);
    auto g = store.get("k");
    ASSERT_FALSE(g.ok()) << bytes;
    EXPECT_EQ(g.error().text().find("SECRET"), std::string::npos) << g.error().text();
  }
}

TEST_F(SecretsTest, ConcurrentSettersLoseNothing) {
  constexpr int kThreads = 8, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own store, so nothing in one instance can serialize the writes: 8 × 25 =
    // 200 keys must all survive the read-modify-write of every set.
    threads.emplace_back([t] {
      secrets::FileSecrets store;
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "t" + std::to_string(t) + "-k" + std::to_string(k);
        ASSERT_TRUE(store.set(key, "v" + key).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto all = secrets::load();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), static_cast<std::size_t>(kThreads * kKeys));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "t" + std::to_string(t) + "-k" + std::to_string(k);
      EXPECT_EQ(all->count(key), 1u) << key;
    }
  }
}

TEST_F(SecretsTest, FailedSaveLeavesNoCopyOfTheSecrets) {
  // A folder where the file should be: the final rename fails after the
  // temporary file has been written in full.
  fs::create_directories(file() / "occupied");
  // A folder sits where the file should go, so the rename fails after the temporary file is
  // complete.
  auto saved = secrets::save({{"refresh_token", "tok-SECRET"}});
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));
  // Only the blocking folder may remain in the data folder: the temporary file must be gone.
  for (const auto& entry : fs::directory_iterator(data().dir)) {
    EXPECT_EQ(entry.path(), file()) << "left behind: " << entry.path();
  }
}

TEST_F(SecretsTest, StaleTemporaryFilesAreRemoved) {
  fs::create_directories(data().dir);
  // Only names with digits alone between ".secrets-" and ".tmp" count as a save's temporary,
  // including this process's own; an empty or mixed id, an extra suffix or a missing dot do not.
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".secrets-1.tmp", true},
      {".secrets-4194305.tmp", true},
      {".secrets-" + std::to_string(::getpid()) + ".tmp", true},
      {".secrets-.tmp", false},
      {".secrets-12a.tmp", false},
      {".secrets-12.tmp.bak", false},
      {"secrets-12.tmp", false},
      {"secrets.json", false},
  };
  for (const auto& c : cases) write(data().dir / c.name, "{\"refresh_token\": \"tok\"}");
  // A link under the name goes, never its target; a folder is not a save's.
  fs::path victim = data().root / "victim.txt";
  write(victim, "keep");
  fs::create_symlink(victim, data().dir / ".secrets-77.tmp");
  fs::create_directories(data().dir / ".secrets-78.tmp");

  secrets::remove_stale_temporaries();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(data().dir / c.name), !c.removed) << c.name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(data().dir / ".secrets-77.tmp")));
  EXPECT_EQ(read(victim), "keep");
  EXPECT_TRUE(fs::is_directory(data().dir / ".secrets-78.tmp"));
  // The real secrets.json survives the cleanup and still reads.
  EXPECT_EQ(*secrets::get_secret("refresh_token"), "tok");
}
