// Files of the working folder the program cannot read (no permission, a
// folder it cannot search, a pipe where a tracked file was): every commit
// saves the rest and names them, a tracked one keeps its committed version,
// and the changed files leave them out. The jobs run on this thread with the
// capabilities that let root read anything taken away.
#include <sys/stat.h>

#include "base/tests/support/permissions_hold.hpp"
#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using quillmark::testing::PermissionsHold;
using testing::git_line;
using testing::git_out;
using testing::GitTest;
using testing::write_file;
namespace stdfs = std::filesystem;

using Why = UnsavedFile::Why;

class GitUnreadable : public GitTest {
 protected:
  // A committed theme, then the merchant's changes: two tracked files made
  // unreadable (one of them edited first), an unreadable new file, a tracked
  // file in a folder nobody may search, a tracked file replaced by a pipe and a
  // new pipe; beside them one edited and one new file that can be read.
  void SetUp() override {
    GitTest::SetUp();
    write_file(repo, "layout/theme.liquid", "<html></html>\n");
    write_file(repo, "snippets/price.liquid", "{{ price }}\n");
    write_file(repo, "snippets/sale.liquid", "{{ sale }}\n");
    write_file(repo, "blocks/kept/card.liquid", "<div class=\"card\"></div>\n");
    write_file(repo, "sections/pipe.liquid", "<section></section>\n");
    commit("Start");
    committed = git_out(repo, {"ls-files", "-s"});

    write_file(repo, "layout/theme.liquid", "<html lang=\"en\"></html>\n");
    write_file(repo, "templates/page.json", "{}\n");
    write_file(repo, "snippets/sale.liquid", "{{ sale | money }}\n");
    write_file(repo, "assets/mine.css", "body { color: red }\n");
    for (const char* path : {"snippets/price.liquid", "snippets/sale.liquid", "assets/mine.css"})
      stdfs::permissions(repo / path, stdfs::perms::none);
    stdfs::permissions(repo / "blocks/kept", stdfs::perms::none);
    stdfs::remove(repo / "sections/pipe.liquid");
    ASSERT_EQ(::mkfifo((repo / "sections/pipe.liquid").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((repo / "assets/live.css").c_str(), 0644), 0);
  }

  // What every commit names, in byte order of the paths.
  const std::vector<UnsavedFile> kLeftOut = {
      {"assets/mine.css", Why::Unreadable, "permission denied"},
      {"blocks/kept/card.liquid", Why::Unreadable, "permission denied"},
      {"sections/pipe.liquid", Why::NotAFile, "a named pipe"},
      {"snippets/price.liquid", Why::Unreadable, "permission denied"},
      {"snippets/sale.liquid", Why::Unreadable, "permission denied"},
  };
  std::string committed;  // `git ls-files -s` after the first commit
};

TEST_F(GitUnreadable, CommitsSaveTheRestKeepTheCommittedVersionsAndNameThem) {
  // The tracked files left out keep their committed version, in HEAD and in
  // the index; the new ones stay out of both.
  auto expect_kept = [&] {
    const std::string index = git_out(repo, {"ls-files", "-s"});
    for (const char* path : {"blocks/kept/card.liquid", "sections/pipe.liquid", "snippets/price.liquid",
                             "snippets/sale.liquid"}) {
      const std::size_t at = committed.find(path);
      ASSERT_NE(at, std::string::npos) << path;
      const std::size_t start = committed.rfind('\n', at) + 1;
      EXPECT_NE(index.find(committed.substr(start, committed.find('\n', at) + 1 - start)), std::string::npos)
          << path << "\n" << index;
    }
    EXPECT_EQ(index.find("assets/"), std::string::npos) << index;
    EXPECT_EQ(git_out(repo, {"ls-tree", "-r", "--name-only", "HEAD"}),
              "blocks/kept/card.liquid\nlayout/theme.liquid\nsections/pipe.liquid\nsnippets/price.liquid\n"
              "snippets/sale.liquid\ntemplates/page.json\n");
    EXPECT_EQ(git_out(repo, {"show", "HEAD:snippets/price.liquid"}), "{{ price }}\n");
    EXPECT_EQ(git_out(repo, {"show", "HEAD:snippets/sale.liquid"}), "{{ sale }}\n");
    EXPECT_EQ(git_out(repo, {"show", "HEAD:blocks/kept/card.liquid"}), "<div class=\"card\"></div>\n");
    EXPECT_EQ(git_out(repo, {"show", "HEAD:sections/pipe.liquid"}), "<section></section>\n");
    expect_fsck_clean();
  };

  std::vector<UnsavedFile> unsaved;
  Result<std::optional<std::string>> all = err(std::string("not run"));
  {
    PermissionsHold hold;
    ASSERT_TRUE(hold.held()) << "this thread could not be refused a read";
    all = commit_all_job(repo, "Changes made outside Quillmark", &unsaved);
  }
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_TRUE(all->has_value());
  EXPECT_EQ(unsaved, kLeftOut);
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "layout/theme.liquid\ntemplates/page.json\n");
  expect_kept();

  // A checkpoint of given paths leaves them out the same way and saves the
  // rest; one of nothing but such paths makes no commit. The next commit of
  // everything finds nothing new and names them again.
  write_file(repo, "layout/theme.liquid", "<html lang=\"fr\"></html>\n");
  Result<PathsCommit> paths = err(std::string("not run"));
  Result<PathsCommit> none = err(std::string("not run"));
  Result<std::optional<std::string>> again = err(std::string("not run"));
  unsaved.clear();
  {
    PermissionsHold hold;
    paths = commit_paths_job(repo, {"layout/theme.liquid", "snippets/sale.liquid", "blocks/kept/card.liquid"},
                             "Agent: French");
    none = commit_paths_job(repo, {"sections/pipe.liquid", "assets/mine.css"}, "Agent: nothing");
    again = commit_all_job(repo, "Changes made outside Quillmark", &unsaved);
  }
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_EQ(paths->sha, git_line(repo, {"rev-parse", "--short=7", "HEAD"}));
  EXPECT_EQ(paths->unsaved, (std::vector<UnsavedFile>{kLeftOut[4], kLeftOut[1]}));
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=%s", "HEAD"}), "Agent: French\n\nlayout/theme.liquid\n");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->sha.empty());
  EXPECT_EQ(none->unsaved, (std::vector<UnsavedFile>{kLeftOut[2], kLeftOut[0]}));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(unsaved, kLeftOut);
  expect_kept();
  stdfs::permissions(repo / "blocks/kept", stdfs::perms::owner_all);
}

TEST_F(GitUnreadable, ChangedFilesLeaveOutWhatCannotBeRead) {
  Result<ChangedFiles> changed = err(std::string("not run"));
  {
    PermissionsHold hold;
    ASSERT_TRUE(hold.held()) << "this thread could not be refused a read";
    changed = changed_files_job(repo);
  }
  ASSERT_TRUE(changed.ok()) << changed.error();
  auto hash = [&](const std::string& p) {
    return std::optional<std::string>(git_line(repo, {"hash-object", "--no-filters", p}));
  };
  EXPECT_EQ(*changed, (ChangedFiles{{"layout/theme.liquid", hash("layout/theme.liquid")},
                                    {"templates/page.json", hash("templates/page.json")}}));
  // Nothing was written: git sees the folder as before.
  EXPECT_EQ(git_out(repo, {"ls-files", "-s"}), committed);
  stdfs::permissions(repo / "blocks/kept", stdfs::perms::owner_all);
}


// A tracked file whose stat data git cannot trust alone (its time is not
// older than the index file's), made unreadable: writing the index looks at
// such entries again, and must neither stop at that file nor change it.
TEST_F(GitTest, AnUnreadableFileTheIndexMustLookAtAgainIsLeftOutToo) {
  write_file(repo, "layout/theme.liquid", "<html></html>\n");
  write_file(repo, "snippets/price.liquid", "{{ price }}\n");
  commit("Start");
  // Its time after the index file's, as a file saved in the same instant.
  const auto later = stdfs::last_write_time(repo / ".git/index") + std::chrono::hours(1);
  stdfs::last_write_time(repo / "snippets/price.liquid", later);
  git_out(repo, {"update-index", "--really-refresh"});
  const std::string committed = git_out(repo, {"ls-files", "-s"});
  stdfs::permissions(repo / "snippets/price.liquid", stdfs::perms::none);

  write_file(repo, "layout/theme.liquid", "<html lang=\"en\"></html>\n");
  std::vector<UnsavedFile> unsaved;
  Result<std::optional<std::string>> all = err(std::string("not run"));
  Result<PathsCommit> paths = err(std::string("not run"));
  Result<ChangedFiles> changed = err(std::string("not run"));
  {
    PermissionsHold hold;
    ASSERT_TRUE(hold.held()) << "this thread could not be refused a read";
    changed = changed_files_job(repo);
    all = commit_all_job(repo, "Changes made outside Quillmark", &unsaved);
  }
  ASSERT_TRUE(changed.ok()) << changed.error();
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_TRUE(all->has_value());
  const std::vector<UnsavedFile> left_out = {{"snippets/price.liquid", Why::Unreadable, "permission denied"}};
  EXPECT_EQ(unsaved, left_out);
  EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "layout/theme.liquid\n");
  EXPECT_EQ(git_out(repo, {"ls-files", "-s", "snippets/price.liquid"}),
            committed.substr(committed.find("100644", committed.find('\n'))));

  write_file(repo, "layout/theme.liquid", "<html lang=\"fr\"></html>\n");
  {
    PermissionsHold hold;
    paths = commit_paths_job(repo, {"layout/theme.liquid"}, "Agent: French");
  }
  ASSERT_TRUE(paths.ok()) << paths.error();
  EXPECT_FALSE(paths->sha.empty());
  stdfs::permissions(repo / "snippets/price.liquid", stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(git_out(repo, {"show", "HEAD:snippets/price.liquid"}), "{{ price }}\n");
  EXPECT_EQ(status(), "");
  expect_fsck_clean();
}


// A folder the program may search but not list, or list but not search: its
// tracked files keep their committed version, and a request's commit and its
// changed files go on past it.
TEST_F(GitTest, AFolderThatCannotBeListedOrSearchedKeepsItsTrackedFiles) {
  write_file(repo, "layout/theme.liquid", "<html></html>\n");
  write_file(repo, "blocks/card.liquid", "<div></div>\n");
  const std::string start = commit("Start");
  const std::string committed = git_out(repo, {"ls-files", "-s"});
  struct Row {
    stdfs::perms mode;
    const char* name;
  };
  int n = 0;
  for (const Row row : {Row{stdfs::perms::owner_write | stdfs::perms::owner_exec, "search only"},
                        Row{stdfs::perms::owner_read, "list only"}, Row{stdfs::perms::none, "neither"}}) {
    SCOPED_TRACE(row.name);
    write_file(repo, "blocks/new.liquid", "<p></p>\n");
    write_file(repo, "layout/theme.liquid", "<html>" + std::to_string(++n) + "</html>\n");
    stdfs::permissions(repo / "blocks", row.mode);
    std::vector<UnsavedFile> unsaved;
    Result<std::optional<std::string>> all = err(std::string("not run"));
    Result<ChangedFiles> changed = err(std::string("not run"));
    {
      PermissionsHold hold;
      ASSERT_TRUE(hold.held()) << "this thread could not be refused a read";
      changed = changed_files_job(repo);
      all = commit_all_job(repo, "Changes made outside Quillmark", &unsaved);
    }
    stdfs::permissions(repo / "blocks", stdfs::perms::owner_all);
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(changed->count("blocks/card.liquid"), 0u);
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(git_out(repo, {"show", "--name-only", "--format=", "HEAD"}), "layout/theme.liquid\n");
    EXPECT_EQ(git_out(repo, {"show", "HEAD:blocks/card.liquid"}), "<div></div>\n");
    EXPECT_EQ(git_out(repo, {"ls-files", "-s", "blocks"}), committed.substr(0, committed.find('\n') + 1));
    EXPECT_EQ(unsaved, (std::vector<UnsavedFile>{{"blocks/card.liquid", Why::Unreadable, "permission denied"}}));
    expect_fsck_clean();
    stdfs::remove(repo / "blocks/new.liquid");
    git_out(repo, {"reset", "-q", "--hard", start});
  }
}


// An undo goes on past a folder of tracked files the program cannot list or
// search, and past unreadable files, when the change it undoes lies
// elsewhere: what it cannot read keeps its committed version.
TEST_F(GitTest, AnUndoGoesOnPastWhatCannotBeRead) {
  write_file(repo, "templates/page.json", "{}\n");
  write_file(repo, "snippets/price.liquid", "{{ price }}\n");
  write_file(repo, "blocks/card.liquid", "<div></div>\n");
  commit("Start");
  write_file(repo, "templates/page.json", "{\"sections\": {}}\n");
  std::string change = full_id(commit("Agent: page"));
  stdfs::permissions(repo / "snippets/price.liquid", stdfs::perms::none);
  write_file(repo, "assets/mine.css", "body {}\n");
  stdfs::permissions(repo / "assets/mine.css", stdfs::perms::none);
  const std::string indexed = git_out(repo, {"ls-files", "-s", "blocks", "snippets"});
  for (const auto& [mode, name] : {std::pair{stdfs::perms::none, "neither"},
                                   std::pair{stdfs::perms::owner_write | stdfs::perms::owner_exec, "search only"}}) {
    SCOPED_TRACE(name);
    stdfs::permissions(repo / "blocks", mode);
    Result<std::string> undone = err(std::string("not run"));
    {
      PermissionsHold hold;
      ASSERT_TRUE(hold.held()) << "this thread could not be refused a read";
      undone = revert_job(repo, change);
    }
    stdfs::permissions(repo / "blocks", stdfs::perms::owner_all);
    ASSERT_TRUE(undone.ok()) << undone.error();
    EXPECT_EQ(testing::read_file(repo / "templates/page.json"), git_out(repo, {"show", change + "~1:templates/page.json"}));
    EXPECT_EQ(git_out(repo, {"ls-files", "-s", "blocks", "snippets"}), indexed);
    EXPECT_EQ(status(), "?? assets/mine.css\n");
    expect_fsck_clean();
    change = full_id("HEAD");
  }
}

}  // namespace
}  // namespace quillmark::git
