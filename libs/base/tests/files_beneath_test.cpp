/*
 * Checks the fs operations on a Beneath, a root folder plus a relative path inside it. Read,
 * atomic write, append, remove, listing and keep-aside copy all work on real files and create the
 * folders on the way. A symbolic link at any component of the path is reported as missing on read,
 * refused on change, and never followed out of the root. Paths that climb out, contain empty
 * components or name a FIFO are refused, and a missing root is never created.
 */
#include "base/files_beneath.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

using namespace quillmark;
namespace stdfs = std::filesystem;

namespace {

using quillmark::testing::TempDir;

// Reads the whole file as raw bytes.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders first, so a file can be placed at any depth.
void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// Each place a link can stand on the way to root/.q/sub/f.json: every
// operation treats it as missing and changes nothing through it.
TEST(FilesBeneath, ALinkAnywhereOnTheWayIsNeverFollowed) {
  struct Case {
    const char* link;    // the entry made a link
    const char* target;  // what it points at, outside the root
    const char* refused; // the part named in a write's refusal
  };
  // The link stands at the top folder, the subfolder or the file itself. The last case uses a
  // dangling link. refused is the component the error message must name.
  for (const Case& c : {Case{".q", "folder", ".q"}, Case{".q/sub", "folder/sub", ".q/sub"},
                        Case{".q/sub/f.json", "folder/sub/f.json", ".q/sub/f.json"},
                        Case{".q/sub/f.json", "nowhere", ".q/sub/f.json"}}) {
    SCOPED_TRACE(c.link);
    TempDir dir;
    const stdfs::path root = dir.path / "root";
    const stdfs::path outside = dir.path / "outside";
    put(outside / "folder/sub/f.json", "secret");
    stdfs::create_directories(root / ".q/sub");
    // Removes the real entry before making the link, because create_symlink does not overwrite.
    stdfs::remove_all(root / c.link);
    stdfs::create_symlink(outside / c.target, root / c.link);
    const fs::Beneath file{root, ".q/sub/f.json"};

    auto read = fs::read_file(file);
    ASSERT_TRUE(read.ok()) << read.error();
    // The read succeeds with no value, just as for a file that does not exist.
    EXPECT_FALSE(read->has_value());
    const std::string refusal = std::string(".q/sub/f.json was not saved: ") + c.refused + " is a link" +
                                std::string(fs::kLinkRefusal);
    auto written = fs::write_atomic(file, "new");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), refusal);
    auto appended = fs::append_once(file, "line\n");
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error(), refusal);
    auto removed = fs::remove_file(file);
    ASSERT_FALSE(removed.ok());
    EXPECT_NE(removed.error().find(" is a link"), std::string::npos);
    // Listing through a linked folder yields nothing. When only the file is a link, the folder is
    // real and may list entries.
    EXPECT_TRUE(fs::list_folder(root, ".q/sub").empty() || std::string(c.link) == ".q/sub/f.json");

    EXPECT_EQ(slurp(outside / "folder/sub/f.json"), "secret");
    EXPECT_EQ(stdfs::read_symlink(root / c.link), outside / c.target);
    // The outside tree must still hold exactly its three original entries, so nothing was created
    // through the link.
    for (const auto& e : stdfs::recursive_directory_iterator(outside))
      EXPECT_TRUE(e.path() == outside / "folder" || e.path() == outside / "folder/sub" ||
                  e.path() == outside / "folder/sub/f.json")
          << e.path();
  }
}

TEST(FilesBeneath, RealFilesAreReadWrittenAppendedListedAndRemoved) {
  TempDir dir;
  const stdfs::path root = dir.path / "root";
  stdfs::create_directories(root);
  const fs::Beneath file{root, ".q/sub/f.json"};
  // A missing file is a successful read with an empty optional.
  EXPECT_FALSE(fs::read_file(file)->has_value());
  ASSERT_TRUE(fs::write_atomic(file, "one").ok());  // the folders made on the way
  EXPECT_EQ(**fs::read_file(file), "one");
  ASSERT_TRUE(fs::append_once(file, "+two").ok());
  EXPECT_EQ(slurp(root / ".q/sub/f.json"), "one+two");
  put(root / ".q/sub/other", "x");
  stdfs::create_symlink(root / ".q/sub/other", root / ".q/sub/linked");
  std::vector<std::string> names;
  // A "?" would mark an entry that is not regular. The expected names contain neither "linked" nor
  // any "?", so links are left out of the listing.
  for (const auto& e : fs::list_folder(root, ".q/sub")) names.push_back(e.name + (e.regular ? "" : "?"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.json", "other"}));
  // keep_aside returns the path of a copy that holds the current contents.
  auto copy = fs::keep_aside(file);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(slurp(*copy), "one+two");
  ASSERT_TRUE(fs::remove_file(file).ok());
  EXPECT_FALSE(stdfs::exists(root / ".q/sub/f.json"));
  EXPECT_TRUE(fs::remove_file(file).ok());  // already gone

  // No way out through the text, and no wait on a pipe.
  EXPECT_FALSE(fs::read_file(fs::Beneath{root, "../root/.q/sub/other"}).ok());
  // An empty path component is refused.
  EXPECT_FALSE(fs::write_atomic(fs::Beneath{root, ".q//x"}, "x").ok());
  ASSERT_EQ(::mkfifo((root / ".q/pipe").c_str(), 0600), 0);
  // The FIFO is refused instead of being opened and waited on.
  EXPECT_FALSE(fs::read_file(fs::Beneath{root, ".q/pipe"}).ok());
  EXPECT_FALSE(fs::append_once(fs::Beneath{root, ".q/pipe"}, "x").ok());
  // The root itself is never made.
  EXPECT_FALSE(fs::write_atomic(fs::Beneath{dir.path / "gone", ".q/f"}, "x").ok());
  EXPECT_FALSE(stdfs::exists(dir.path / "gone"));
}
