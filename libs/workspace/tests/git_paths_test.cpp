// The input rules for paths and commit ids from outside, and the containment
// check for writers.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>

#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using testing::git_line;
using testing::git_out;
using testing::make_temp_dir;
using testing::run_git;
using testing::write_file;
namespace stdfs = std::filesystem;

TEST(GitSafePath, Table) {
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"sections/header.liquid", true},
      {"a", true},
      {"assets/theme.min.js", true},
      {"..a/b..", true},  // dots beside other characters are fine
      {"a\\b", true},     // "\" separates parts too, both parts fine
      {std::string(511, 'a'), true},
      {"", false},
      {std::string(512, 'a'), false},
      {"/etc/passwd", false},
      {"\\server\\x", false},
      {"-rf", false},
      {"../x", false},
      {"a/../b", false},
      {"..", false},
      {".", false},
      {"./a", false},
      {"a/./b", false},
      {"a//b", false},
      {"a/", false},
      {"a\\", false},
      {"a\\..\\b", false},
      {"C:/x", false},
      {"a:b", false},
      {std::string("a\0b", 3), false},
      {std::string("a/b\0", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_relative_path(c.path), c.ok) << "path: " << c.path << " (" << c.path.size() << " bytes)";
  }
}

TEST(GitCommitId, Table) {
  struct Case {
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"abcd", true},
      {"ABCD", true},
      {"0123456789abcdefABCDEF", true},
      {std::string(40, 'f'), true},
      {"abc", false},
      {std::string(41, 'a'), false},
      {"abcg", false},
      {"HEAD", false},
      {"main", false},
      {"abcd~1", false},
      {"-abcd", false},
      {"", false},
      {std::string("abcd\0", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_commit_id(c.id), c.ok) << "id: " << c.id;
}

TEST(GitMessages, ShortIdAndRevertText) {
  EXPECT_EQ(short_id("0123456789abcdef0123456789abcdef01234567"), "0123456");
  EXPECT_EQ(revert_message("Agent: make it blue", std::string(40, 'a')),
            "Revert \"Agent: make it blue\"\n\nThis reverts commit " + std::string(40, 'a') + ".");
  EXPECT_EQ(revert_message("", "b"), "Revert \"\"\n\nThis reverts commit b.");
}

class GitContained : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = make_temp_dir("contained");
    project_ = tmp_ / "project";
    stdfs::create_directories(project_ / "sections");
    stdfs::create_directories(project_ / ".git");
    stdfs::create_directories(tmp_ / "outside");
  }
  void TearDown() override { stdfs::remove_all(tmp_); }
  stdfs::path tmp_, project_;
};

TEST_F(GitContained, ResolvesInsideAndRefusesEscapes) {
  const stdfs::path root = stdfs::canonical(project_);
  auto ok = contained_path(project_, "sections/new/file.liquid");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, root / "sections/new/file.liquid");

  // A link that stays inside is followed.
  stdfs::create_directory_symlink(project_ / "sections", project_ / "alias");
  auto via_alias = contained_path(project_, "alias/x.liquid");
  ASSERT_TRUE(via_alias.ok()) << via_alias.error();
  EXPECT_EQ(*via_alias, root / "sections/x.liquid");
  stdfs::create_symlink("sections", project_ / "alias2");
  EXPECT_EQ(*contained_path(project_, "alias2"), root / "sections");

  // Links that lead out, at any depth or as the last part.
  stdfs::create_directory_symlink(tmp_ / "outside", project_ / "sections/out");
  stdfs::create_symlink(tmp_ / "outside/secret", project_ / "snippet-link");
  stdfs::create_directory_symlink("/", project_ / "rootlink");
  stdfs::create_symlink("../../outside/new-dir/x", project_ / "sections/dangling");
  stdfs::create_symlink("loop-b", project_ / "loop-a");
  stdfs::create_symlink("loop-a", project_ / "loop-b");
  for (const char* p : {"sections/out/x.liquid", "snippet-link", "rootlink/etc/passwd", "sections/dangling"}) {
    auto r = contained_path(project_, p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), std::string("path leaves the project folder: ") + p);
  }
  EXPECT_FALSE(contained_path(project_, "loop-a/x").ok());
  // A link to the project folder itself resolves to the folder, not a file in it.
  stdfs::create_directory_symlink(project_, project_ / "self");
  EXPECT_TRUE(contained_path(project_, "self/sections/a").ok());

  // The repository's own folder, in any case, at any depth, directly or by a link.
  stdfs::create_directory_symlink(project_ / ".git", project_ / "gitlink");
  for (const char* p : {".git/config", ".GIT/hooks/pre-commit", "sections/.git/x", ".git", "gitlink/HEAD"}) {
    auto r = contained_path(project_, p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), std::string("path inside .git: ") + p);
  }
  // The shared rule comes first.
  auto bad = contained_path(project_, "../outside/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid path ../outside/x");
}

TEST_F(GitContained, RefusingLinksRefusesThoseThatStayInsideToo) {
  const stdfs::path root = stdfs::canonical(project_);
  stdfs::create_directory_symlink(project_ / "sections", project_ / "alias");
  stdfs::create_symlink(project_ / "sections/a.liquid", project_ / "sections/b.liquid");
  for (const char* p : {"alias/x.liquid", "sections/b.liquid", "alias"}) {
    auto r = contained_in_resolved(root, p, Links::Refuse);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), std::string(kThroughLink) + p);
    EXPECT_TRUE(contained_in_resolved(root, p, Links::Follow).ok()) << p;
  }
  EXPECT_EQ(*contained_in_resolved(root, "sections/new/c.liquid", Links::Refuse), root / "sections/new/c.liquid");
  EXPECT_EQ(contained_in_resolved(root, "sections/.git/x", Links::Refuse).error(), "path inside .git: sections/.git/x");
}

TEST_F(GitContained, WalksLinksAsTheKernelDoes) {
  const stdfs::path root = stdfs::canonical(project_);
  const stdfs::path outside = stdfs::canonical(tmp_ / "outside");
  stdfs::create_directories(project_ / "templates");
  stdfs::create_directories(project_ / "..foo");
  stdfs::create_directory_symlink(outside, project_ / "sections/out");
  // ".." after a link is taken from where the link leads: out/.. is the
  // folder holding `outside`, not `sections`.
  stdfs::create_symlink("sections/out/../../x", project_ / "b");
  stdfs::create_symlink("sections/out/../project/templates", project_ / "back-in");
  // Chains: each step inside, the last one out.
  stdfs::create_symlink("chain2", project_ / "chain1");
  stdfs::create_symlink("sections/chain3", project_ / "chain2");
  stdfs::create_symlink("../../outside", project_ / "sections/chain3");
  stdfs::create_symlink("sections/../templates", project_ / "up");
  stdfs::create_symlink("../templates", project_ / "sections/sideways");
  stdfs::create_symlink(root / "templates", project_ / "absolute-inside");
  stdfs::create_symlink(".git/hooks", project_ / "hooks");
  stdfs::create_symlink(".GIT", project_ / "gitcase");
  stdfs::create_symlink("self-loop", project_ / "self-loop");
  std::string long_target;
  while (long_target.size() < 4090) long_target += "d/";
  stdfs::create_symlink(long_target, project_ / "long");

  struct Case {
    std::string path;
    std::string error;  // empty: accepted, resolving to `resolved`
    stdfs::path resolved;
  };
  const std::string leaves = "path leaves the project folder: ";
  const std::string in_git = "path inside .git: ";
  const std::vector<Case> cases = {
      {"b", leaves + "b"},
      {"b/y", leaves + "b/y"},
      {"chain1/secret", leaves + "chain1/secret"},
      {"hooks/pre-commit", in_git + "hooks/pre-commit"},
      {"gitcase/config", in_git + "gitcase/config"},
      {"Sections/.GIT/x", in_git + "Sections/.GIT/x"},
      {"self-loop/x", "Too many levels of symbolic links"},
      {"long/x", "File name too long"},
      {std::string(4096, 'a'), "invalid path " + std::string(4096, 'a')},
      {std::string("sections/a\0b", 12), "invalid path " + std::string("sections/a\0b", 12)},
      {"back-in/x.liquid", "", root / "templates/x.liquid"},
      {"up/page.json", "", root / "templates/page.json"},
      {"sections/sideways/a.json", "", root / "templates/a.json"},
      {"absolute-inside/a.json", "", root / "templates/a.json"},
      {"..foo/bar", "", root / "..foo/bar"},
      {"new/..x/y", "", root / "new/..x/y"},
  };
  for (const auto& c : cases) {
    auto r = contained_path(project_, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
      EXPECT_EQ(*r, c.resolved) << c.path;
    } else {
      ASSERT_FALSE(r.ok()) << c.path << " resolved to " << r.value();
      EXPECT_EQ(r.error(), c.error) << c.path;
    }
  }
}


// Names the repository cannot hold: the path rule refuses each of them, and
// libgit2 refuses to commit each of them, so none can ever stop a commit.
// The near misses are ordinary names both accept.
class GitReservedNames : public testing::GitTest {
 protected:
  // libgit2's own answer to adding `rel` to the index: its message, or empty
  // when the file was added.
  static std::string libgit2_add(const stdfs::path& folder, const std::string& rel) {
    git_repository* r = nullptr;
    if (git_repository_open(&r, folder.c_str()) < 0) return "cannot open the repository";
    git_index* index = nullptr;
    std::string out;
    if (git_repository_index(&index, r) < 0 || git_index_add_bypath(index, rel.c_str()) < 0)
      out = git_error_last() ? git_error_last()->message : "an unknown error";
    git_index_free(index);
    git_repository_free(r);
    return out;
  }
};

TEST_F(GitReservedNames, TheRuleRefusesWhatLibgit2CannotCommitAndNothingElse) {
  // libgit2 is asked with core.protectHFS on (as a merchant's ~/.gitconfig may
  // say); the rule refuses those names whatever the configuration.
  git_out(repo, {"config", "core.protectHFS", "true"});
  const std::vector<std::string> refused = {
      ".git",    ".GIT",  ".Git",   ".git.",  ".git ",  ".git...", ".git. .", ".GIT. ", ".git  ",
      "git~1",   "GIT~1", "Git~1",  "git~1.", "git~1 ", "GIT~1..", ".git\\x", "git~1\\x",
      // ".git" with code points HFS ignores, anywhere in the name.
      ".g\u200cit", ".\u200dgit", ".gi\u200et", ".git\u200f", "\u202a.git", ".G\u202bIT", ".g\u202cit",
      ".gi\u202dt", ".git\u202e", ".\u206agit", ".g\u206bi\u206ct", ".gi\u206dt\u206e", "\u206f.GiT",
      ".git\ufeff", "\ufeff.g\u200ci\u200dt\u200e",
  };
  const std::vector<std::string> near_misses = {
      ".github", ".gitkeep", "git~2", ".gitignore", ".git.x", "git~1x", "git~10", "x.git.", "gi t~1", ".gi",
      // Code points HFS keeps, and an ignored one where no ".git" remains.
      ".g\u200bit", ".gi\u2060t", ".git\u200c.", ".g\u00a0it", "\u200cgit~1", ".gi\u200ctx", ".\u2029git",
  };
  const stdfs::path root = stdfs::canonical(repo);
  for (const std::string& name : refused) {
    for (const std::string& rel : {"sections/" + name + "/config.txt", "sections/" + name}) {
      auto inside = contained_in_resolved(root, rel, Links::Refuse);
      EXPECT_FALSE(inside.ok()) << rel << " was accepted";
      if (!inside.ok()) {
        EXPECT_EQ(inside.error(), "path inside .git: " + rel);
      }
    }
    const std::string rel = "sections/" + name + "/config.txt";
    write_file(repo, rel, "x\n");
    const std::string refusal = libgit2_add(repo, rel);
    EXPECT_NE(refusal.find("invalid path"), std::string::npos) << rel << ": " << refusal;
    stdfs::remove_all(repo / "sections");
  }
  for (const std::string& name : near_misses) {
    for (const std::string& rel : {"sections/" + name + "/config.txt", "sections/" + name}) {
      auto inside = contained_in_resolved(root, rel, Links::Refuse);
      EXPECT_TRUE(inside.ok()) << rel << ": " << (inside.ok() ? "" : inside.error());
    }
    const std::string rel = "sections/" + name + "/config.txt";
    write_file(repo, rel, "x\n");
    auto made = commit_paths_job(repo, {rel}, "Agent: near miss");
    ASSERT_TRUE(made.ok()) << rel << ": " << made.error();
    EXPECT_EQ(git_out(repo, {"-c", "core.quotePath=false", "show", "--name-only", "--format=", "HEAD"}), rel + "\n");
  }
}

// Should such a file be in the working folder anyway, the commits save every
// other change and go on.
TEST_F(GitReservedNames, CommitsSaveWhatTheyCanAroundAFileGitRefuses) {
  commit("Start");
  write_file(repo, "sections/.git./config.txt", "x\n");
  write_file(repo, "sections/GIT~1", "x\n");
  write_file(repo, "templates/page.json", "{}\n");
  std::vector<UnsavedFile> unsaved;
  auto all = commit_all_job(repo, "Changes made outside Quillmark", &unsaved);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_TRUE(all->has_value());
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "templates/page.json\n");
  EXPECT_EQ(unsaved, (std::vector<UnsavedFile>{{"sections/.git./config.txt"}, {"sections/GIT~1"}}));
  // Again: nothing new to save.
  auto again = commit_all_job(repo, "Changes made outside Quillmark");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->has_value());

  write_file(repo, "sections/header.liquid", "<header>\n");
  auto paths = commit_paths_job(repo, {"sections/.git./config.txt", "sections/header.liquid"}, "Agent: header");
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "sections/header.liquid\n");
  EXPECT_EQ(paths->unsaved, std::vector<UnsavedFile>{{"sections/.git./config.txt"}});
  // Nothing but refused paths: no commit at all.
  const std::string head = *head_commit_job(repo);
  auto none = commit_paths_job(repo, {"sections/GIT~1"}, "Agent: nothing");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->sha.empty());
  EXPECT_EQ(none->unsaved, std::vector<UnsavedFile>{{"sections/GIT~1"}});
  EXPECT_EQ(*head_commit_job(repo), head);
  expect_fsck_clean();
}

// A tracked file libgit2 will no longer take (".gitmodules" turned into a
// link): every write saves the rest, names it, and keeps its committed
// version in the history.
TEST_F(GitReservedNames, ATrackedFileGitRefusesNowKeepsItsVersionAndTheRestIsSaved) {
  write_file(repo, ".gitmodules", "[submodule \"x\"]\n");
  write_file(repo, "templates/page.json", "{}\n");
  commit("Start");
  write_file(repo, "templates/page.json", "{\"a\": 1}\n");
  const std::string page = commit("Page");
  stdfs::remove(repo / ".gitmodules");
  stdfs::create_symlink("templates/page.json", repo / ".gitmodules");
  write_file(repo, "sections/header.liquid", "<header>\n");

  std::vector<UnsavedFile> unsaved;
  auto all = commit_all_job(repo, "Changes made outside Quillmark", &unsaved);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_TRUE(all->has_value());
  EXPECT_EQ(unsaved, std::vector<UnsavedFile>{{".gitmodules"}});
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "sections/header.liquid\n");
  EXPECT_EQ(git_out(repo, {"show", "HEAD:.gitmodules"}), "[submodule \"x\"]\n");

  write_file(repo, "sections/header.liquid", "<header class=\"big\">\n");
  auto paths = commit_paths_job(repo, {"sections/header.liquid"}, "Agent: bigger header");
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_FALSE(paths->sha.empty());
  auto undone = revert_job(repo, page);
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(testing::read_file(repo / "templates/page.json"), "{}\n");
  EXPECT_EQ(git_out(repo, {"show", "HEAD:.gitmodules"}), "[submodule \"x\"]\n");
  EXPECT_TRUE(stdfs::is_symlink(repo / ".gitmodules"));
  expect_fsck_clean();
}

// A history that already holds a name libgit2 refuses (a teammate's commit
// made by a git that allowed it): every write is refused before anything is
// written, with the entry named and the way out; the history can still be
// listed, and once the merchant renames it with git, writes work again.
TEST_F(GitReservedNames, AHistoryHoldingANameGitRefusesStopsEveryWriteWithTheWayOut) {
  write_file(repo, "sections/header.liquid", "<header>\n");
  const std::string first = commit("Start");
  write_file(repo, "snippets/git~1/legacy.liquid", "legacy\n");
  const std::vector<std::string> as_teammate = {"-c", "core.protectNTFS=false", "-c", "user.name=Bo", "-c",
                                                "user.email=bo@example.com"};
  std::vector<std::string> add = as_teammate;
  add.insert(add.end(), {"add", "-A"});
  git_out(repo, add);
  std::vector<std::string> commit_by_hand = as_teammate;
  commit_by_hand.insert(commit_by_hand.end(), {"commit", "-q", "-m", "Legacy snippets"});
  git_out(repo, commit_by_hand);
  write_file(repo, "sections/header.liquid", "<header class=\"big\">\n");
  const std::string head = git_line(repo, {"rev-parse", "HEAD"});
  const std::string index_before = testing::read_file(repo / ".git/index");

  const std::string sentence =
      "This project's history holds snippets/git~1, a name git can't use, so no change to the project can be "
      "saved until it is renamed: rename it with git, for example `git mv snippets/git~1 snippets/git-1`, and "
      "commit.";
  for (const testing::Write& w : testing::every_write(repo, {"sections/header.liquid"}, first)) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.run(), sentence);
    EXPECT_EQ(git_line(repo, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(testing::read_file(repo / ".git/index"), index_before);
    EXPECT_EQ(testing::read_file(repo / "sections/header.liquid"), "<header class=\"big\">\n");
    EXPECT_FALSE(stdfs::exists(repo / ".git/index.lock"));
    EXPECT_FALSE(stdfs::exists(repo / ".git/quillmark-writing"));
  }
  auto log = log_job(repo, 10);
  ASSERT_TRUE(log.ok()) << log.error();
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].subject, "Legacy snippets");
  EXPECT_EQ((*log)[0].files, 1u);

  // The way out the sentence gives, with the merchant's git as it comes.
  git_out(repo, {"mv", "snippets/git~1", "snippets/git-1"});
  std::vector<std::string> renamed = {"-c", "user.name=Ada", "-c", "user.email=ada@example.com", "commit", "-q",
                                      "-m", "Renamed"};
  git_out(repo, renamed);
  auto saved = commit_all_job(repo, "Changes made outside Quillmark");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "sections/header.liquid\n");
  EXPECT_EQ(git_out(repo, {"show", "HEAD:snippets/git-1/legacy.liquid"}), "legacy\n");
  // The teammate's commit stays in the history (`git fsck --strict` would
  // always name it); nothing is broken.
  EXPECT_EQ(run_git(repo, {"fsck", "--no-dangling"}).code, 0);
}

// The same name staged and not committed yet: libgit2 cannot load the index,
// whatever version git wrote it in, and the refusal still names the entry.
TEST_F(GitReservedNames, AnIndexHoldingANameGitRefusesStopsEveryWriteWithTheWayOut) {
  write_file(repo, "sections/header.liquid", "<header>\n");
  const std::string first = commit("Start");
  write_file(repo, "sections/footer.liquid", "<footer>\n");
  write_file(repo, "snippets/a-long-folder-name/x.liquid", "x\n");
  write_file(repo, "snippets/a-long-folder-name/GIT~1/legacy.liquid", "legacy\n");
  write_file(repo, "templates/page.json", "{}\n");
  const std::vector<std::string> as_teammate = {"-c", "core.protectNTFS=false"};
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    std::vector<std::string> add = as_teammate;
    add.insert(add.end(), {"add", "snippets", "sections/footer.liquid"});
    git_out(repo, add);
    // Version 3 is the one with extended flags (an intent to add sets one).
    if (std::string(version) == "3") git_out(repo, {"add", "-N", "templates/page.json"});
    git_out(repo, {"update-index", "--index-version", version});
    const std::string index_before = testing::read_file(repo / ".git/index");
    const std::string sentence = unusable_name_refusal("snippets/a-long-folder-name/GIT~1");
    auto all = commit_all_job(repo, "Changes made outside Quillmark");
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error(), sentence);
    auto paths = commit_paths_job(repo, {"sections/header.liquid"}, "Agent: x");
    ASSERT_FALSE(paths.ok());
    EXPECT_EQ(paths.error(), sentence);
    auto undone = revert_job(repo, first);
    ASSERT_FALSE(undone.ok());
    EXPECT_EQ(undone.error(), sentence);
    EXPECT_EQ(testing::read_file(repo / ".git/index"), index_before);
    EXPECT_EQ(git_line(repo, {"rev-list", "--count", "HEAD"}), "1");
    git_out(repo, {"reset", "-q"});
  }
}

// An index file made to cost the reader memory: version 4 entries that each
// keep the whole previous path and add a byte, so the paths grow with the
// file (a file of 4 MB holds paths of a total of about 2 GB). libgit2 takes no
// path of more than GIT_PATH_MAX bytes; the write answers libgit2's error about
// the index in bounded memory and changes nothing.
TEST_F(GitReservedNames, AnIndexOfEverLongerPathsIsAnErrorInBoundedMemory) {
  write_file(repo, "sections/header.liquid", "<header>\n");
  commit("Start");
  constexpr std::uint32_t kEntries = 64 * 1024;
  std::string index = "DIRC";
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) index += static_cast<char>((v >> shift) & 0xFF);
  };
  put32(4);
  put32(kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    index.append(24, '\0');  // times, device and inode
    put32(0100644);
    index.append(12, '\0');  // owner, group and size
    index.append(20, '\x11');
    index.append(2, '\0');  // flags
    index += '\0';          // keep the whole previous path...
    index += "x";           // ...and add a byte
    index += '\0';
  }
  index.append(20, '\0');
  write_file(repo, ".git/index", index);

  // A child with a cap on its memory: reading 2 GB of paths fails it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit cap {};
    cap.rlim_cur = cap.rlim_max = 1024ull * 1024 * 1024;
    std::string line;
    std::ifstream status("/proc/self/status");
    while (std::getline(status, line)) {
      if (line.starts_with("VmSize:")) cap.rlim_cur = cap.rlim_max += std::stoull(line.substr(7)) * 1024;
    }
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
    try {
      auto all = commit_all_job(repo, "Changes made outside Quillmark");
      ::_exit(all.ok() ? 2 : 0);
    } catch (const std::bad_alloc&) {
      ::_exit(4);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // 4: out of memory; 2: the write went through.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                              : "exit code " + std::to_string(WEXITSTATUS(status)));
  EXPECT_EQ(testing::read_file(repo / ".git/index"), index);
  EXPECT_EQ(git_line(repo, {"rev-list", "--count", "HEAD"}), "1");
}

TEST(GitUnusableNames, TheSentenceNamesTheEntryAndARenameGitTakes) {
  struct Case {
    std::string entry;
    std::string command;
  };
  const std::vector<Case> cases = {
      {"snippets/git~1", "git mv snippets/git~1 snippets/git-1"},
      {".GIT", "git mv .GIT GIT"},
      {"sections/.git. ", "git mv 'sections/.git. ' sections/git"},
      {"assets/.g\u200cit", "git mv 'assets/.g\u200cit' assets/git"},
      {"a/it's/.git", "git mv 'a/it'\\''s/.git' 'a/it'\\''s/git'"},
  };
  for (const Case& c : cases) {
    const std::string said = unusable_name_refusal(c.entry);
    EXPECT_NE(said.find("holds " + c.entry + ", "), std::string::npos) << said;
    EXPECT_NE(said.find("`" + c.command + "`"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace quillmark::git
