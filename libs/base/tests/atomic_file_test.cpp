/*
 * Tests fs::write_atomic, fs::read_file and fs::remove_stale_temps in a fresh TempDir each. A
 * forked writer is killed with SIGKILL at random moments, and the target must then still parse as
 * one complete version, never older than the last one seen, beside only temporaries of the
 * expected name. A later write removes only stale temporaries named for its own target, never a
 * link or a file of another shape. The requested mode must survive a restrictive umask, a failed
 * rename must leave no temporary, and target names up to 255 bytes must be writable.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "base/json.hpp"
#include "support/temp_dir.hpp"

using namespace quillmark;
namespace stdfs = std::filesystem;

namespace {

using quillmark::testing::TempDir;

// Version `v` of the file: JSON whose size changes from one version to the next,
// so a torn or mixed file cannot pass for a complete one.
std::string version_text(std::uint64_t v) {
  json::OrderedJson doc;
  doc["version"] = v;
  // Length is 1 + (v·7919) mod 6000: v=1 gives 1921 'b's, v=2 gives 3839 'c's, so neighbouring
  // versions differ in size and letter.
  doc["payload"] = std::string(1 + (v * 7919) % 6000, static_cast<char>('a' + v % 26));
  doc["tail"] = "end";
  return json::pretty(doc);
}

// Sorted, so comparisons do not depend on the order the folder is listed in.
std::vector<std::string> entries(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Checks the prefix, the ".tmp" suffix and a total length leaving exactly 12 characters between
// them; for "state.json" that is 22 + 12 + 4 = 38 bytes.
bool looks_like_temp_of(const std::string& entry, const std::string& target) {
  const std::string prefix = ".quillmark~" + target + ".";
  return entry.size() == prefix.size() + 12 + 4 && entry.rfind(prefix, 0) == 0 &&
         entry.compare(entry.size() - 4, 4, ".tmp") == 0;
}

// Both access and modification time move back; AT_SYMLINK_NOFOLLOW changes a link's own times, not
// its target's.
void set_mtime_ago(const stdfs::path& p, int seconds) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(AtomicFile, WriterKilledAtRandomMomentsNeverLeavesATornFile) {
  TempDir dir;
  const stdfs::path target = dir.path / "state.json";
  ASSERT_TRUE(fs::write_atomic(target, version_text(0)).ok());

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 6000);
  std::uint64_t last = 0;
  std::set<std::string> temps_seen;
  constexpr int kKills = 300;
  for (int round = 0; round < kKills; ++round) {
    // Each writer starts one past the newest version seen, so a later version on disk means a
    // later write.
    const std::uint64_t start = last + 1;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The writer: rewrites the file with ever newer versions until killed.
      for (std::uint64_t v = start;; ++v) {
        // A failed write exits with status 2, which the signal check below reports instead of
        // SIGKILL.
        if (!fs::write_atomic(target, version_text(v)).ok()) ::_exit(2);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer failed, status " << status;

    auto bytes = fs::read_file(target);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    // The outer Result is the read; an empty optional means the target was absent.
    ASSERT_TRUE(bytes->has_value()) << "the file vanished after kill " << round;
    auto doc = json::parse_strict(**bytes);
    ASSERT_TRUE(doc.ok()) << "kill " << round << ": " << doc.error();
    std::uint64_t v = (*doc)["version"].get<std::uint64_t>();
    // The file holds the previous complete version or a newer one, never an older one.
    ASSERT_GE(v, last);
    // Regenerating the text for the parsed version and comparing byte for byte catches a file that
    // parses yet mixes versions.
    ASSERT_EQ(**bytes, version_text(v)) << "kill " << round << " left a file that is no complete version";
    last = v;
    for (const auto& e : entries(dir.path)) {
      if (e == "state.json") continue;
      ASSERT_TRUE(looks_like_temp_of(e, "state.json")) << "unexpected leftover " << e;
      temps_seen.insert(e);
    }
  }
  EXPECT_GT(last, 0u) << "the writer never completed a write";
  std::cout << "[atomic] " << kKills << " kills, " << last << " versions written, " << temps_seen.size()
            << " temporary files left by killed writers\n";

  // What killed writers left goes once it is stale; nothing else is touched.
  fs::remove_stale_temps(target, std::chrono::seconds(0));
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"state.json"});
  auto final_bytes = fs::read_file(target);
  ASSERT_TRUE(final_bytes.ok() && final_bytes->has_value());
  EXPECT_EQ(**final_bytes, version_text(last));
}

TEST(AtomicFile, LaterWriteRemovesOnlyStaleTemporariesOfItsTarget) {
  TempDir dir;
  const stdfs::path target = dir.path / "data.json";
  auto make = [&](const std::string& name, int age_seconds) {
    std::ofstream(dir.path / name) << "partial";
    set_mtime_ago(dir.path / name, age_seconds);
  };
  make(".quillmark~data.json.AAAAAAAAAAAA.tmp", 120);   // a dead writer's, stale: goes
  make(".quillmark~data.json.BBBBBBBBBBBB.tmp", 5);     // could be a live writer's: stays
  make(".quillmark~other.json.CCCCCCCCCCCC.tmp", 120);  // another target's: stays
  make(".quillmark~data.json.short.tmp", 120);          // not a name write_atomic makes: stays
  // The shape writers once used, which a person may give a file too
  // (".data.json.before-sale1.tmp"): never the writer's to remove.
  make(".data.json.EEEEEEEEEEEE.tmp", 120);
  make(".data.json.before-sale1.tmp", 120);
  make("data.json.bak", 120);
  std::ofstream(dir.path / "outside") << "keep me";
  stdfs::create_symlink(dir.path / "outside", dir.path / ".quillmark~data.json.DDDDDDDDDDDD.tmp");
  set_mtime_ago(dir.path / ".quillmark~data.json.DDDDDDDDDDDD.tmp", 120);  // a link: never removed

  ASSERT_TRUE(fs::write_atomic(target, "{}").ok());
  // Only the 120-second-old temporary of data.json with a 12-character middle is gone.
  EXPECT_EQ(entries(dir.path),
            (std::vector<std::string>{".data.json.EEEEEEEEEEEE.tmp", ".data.json.before-sale1.tmp",
                                      ".quillmark~data.json.BBBBBBBBBBBB.tmp", ".quillmark~data.json.DDDDDDDDDDDD.tmp",
                                      ".quillmark~data.json.short.tmp", ".quillmark~other.json.CCCCCCCCCCCC.tmp",
                                      "data.json", "data.json.bak", "outside"}));
  auto outside = fs::read_file(dir.path / "outside");
  ASSERT_TRUE(outside.ok() && outside->has_value());
  EXPECT_EQ(**outside, "keep me");

  // The count removed; the 5-second temporary is stale at age zero, while the symlink still stays.
  EXPECT_EQ(fs::remove_stale_temps(target, std::chrono::seconds(0)), 1u);  // the fresh one now
  EXPECT_FALSE(stdfs::exists(dir.path / ".quillmark~data.json.BBBBBBBBBBBB.tmp"));
  EXPECT_TRUE(stdfs::exists(dir.path / ".data.json.before-sale1.tmp"));
}

TEST(AtomicFile, ModeOnTheDescriptorAndNoTemporaryAfterAFailure) {
  TempDir dir;
  const stdfs::path target = dir.path / "secret.json";
  // Under umask 0077 a mode given only at creation would come out 0600; getting 0644 needs the
  // mode set apart from the umask.
  mode_t old_mask = ::umask(0077);
  ASSERT_TRUE(fs::write_atomic(target, "x", fs::WriteOptions{0644}).ok());
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::umask(old_mask);

  // A target that is a folder: the rename fails and the temporary file goes.
  stdfs::create_directory(dir.path / "folder.json");
  EXPECT_FALSE(fs::write_atomic(dir.path / "folder.json", "x").ok());
  // Only the folder and the earlier file remain, so the failed write's temporary was removed.
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"folder.json", "secret.json"}));
}

TEST(AtomicFile, TargetNamesUpToTheFileSystemLimitAreWritten) {
  TempDir dir;
  const std::string two_byte = "\xC3\xA9";  // "é"
  std::string utf8_name;
  while (utf8_name.size() + two_byte.size() <= 249) utf8_name += two_byte;
  utf8_name += ".css";  // 252 bytes, the cut falls inside the repeated letter
  // Lengths 238, 250, 255 and 252; a prefix and suffix of 28 bytes in the temporary's shape would
  // take each past 255.
  const std::vector<std::string> names = {std::string(238, 'a'), std::string(243, 'b') + ".liquid",
                                          std::string(255, 'c'), utf8_name};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    const stdfs::path target = dir.path / name;
    auto written = fs::write_atomic(target, "{\"v\": 1}");
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_TRUE(fs::write_atomic(target, "{\"v\": 2}").ok());
    auto back = fs::read_file(target);
    ASSERT_TRUE(back.ok() && back->has_value());
    EXPECT_EQ(**back, "{\"v\": 2}");
    // After two writes only the target is left, with no temporary beside it.
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{name});
    // Removed so the next name's listing starts from an empty folder.
    stdfs::remove(target);
  }
}
