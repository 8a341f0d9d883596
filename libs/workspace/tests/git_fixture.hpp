#pragma once
// Shared by the git tests: temporary repositories, isolation from the machine's
// git configuration (for libgit2 and for the `git` command), and a small runner
// for the `git` command that checks what the module made.
#include <git2.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "workspace/git.hpp"
#include "workspace/git_internal.hpp"

namespace quillmark::git {

// How gtest shows a file a commit left out.
inline void PrintTo(const UnsavedFile& file, std::ostream* out) {
  static constexpr const char* kWhy[] = {"name", "unreadable", "not a file"};
  *out << '{' << file.path << ", " << kWhy[static_cast<int>(file.why)];
  if (!file.detail.empty()) *out << ", " << file.detail;
  *out << '}';
}

}  // namespace quillmark::git

namespace quillmark::git::testing {

namespace stdfs = std::filesystem;

inline stdfs::path make_temp_dir(const char* tag) {
  std::string templ = (stdfs::temp_directory_path() / (std::string("qm-") + tag + "-XXXXXX")).string();
  char* made = ::mkdtemp(templ.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return stdfs::path(made);
}

// Points libgit2's system, global and XDG configuration at an empty folder and
// does the same for the `git` command through its environment. Once per process.
inline void isolate_git_config() {
  // The empty folder goes when the test process ends.
  struct Empty {
    stdfs::path dir = make_temp_dir("gitcfg");
    ~Empty() {
      std::error_code ec;
      stdfs::remove_all(dir, ec);
    }
  };
  static const Empty folder;
  static const bool done = [] {
    const stdfs::path& empty = folder.dir;
    ::setenv("HOME", empty.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", empty.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    ::unsetenv("GIT_INDEX_FILE");
    (void)api();  // opens and initialises libgit2, or ends with the loader's message
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG,
                      GIT_CONFIG_LEVEL_PROGRAMDATA}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
    }
    return true;
  }();
  (void)done;
}

struct GitRun {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // standard error, or why git could not start
};

// Runs `git -C <dir> args...` as a child process (argv, no shell) with this
// process's (isolated) environment.
inline GitRun run_git(const stdfs::path& dir, std::vector<std::string> args) {
  process::Spec spec;
  spec.argv = {"git", "-C", dir.string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = process::current_env();
  auto ran = process::run(spec);
  if (!ran.ok()) return {-1, "", ran.error()};
  return {ran->success() ? 0 : (ran->exit_code == 0 ? -1 : ran->exit_code), ran->out, ran->err};
}

// run_git as the merchant, with a name of their own (for commits).
inline GitRun run_git_as_merchant(const stdfs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "user.name=Ada", "-c", "user.email=ada@example.com"});
  return run_git(dir, std::move(args));
}

// Output of a git command that must succeed.
inline std::string git_out(const stdfs::path& dir, std::vector<std::string> args) {
  GitRun r = run_git(dir, args);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

// The output of a git command that must succeed, without its closing line end.
inline std::string git_line(const stdfs::path& dir, std::vector<std::string> args) {
  std::string out = git_out(dir, std::move(args));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline void write_file(const stdfs::path& root, const std::string& rel, const std::string& content) {
  const stdfs::path p = root / rel;
  stdfs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

inline std::string read_file(const stdfs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The merchant's branch `branch`, made from HEAD, changed `path` to `theirs`
// while the branch checked out changed it to `ours`, one commit each ("On
// <branch>"): a merge, rebase or cherry-pick of one onto the other stops on a
// conflict in `path`. The branch checked out stays so.
inline void diverge(const stdfs::path& dir, const std::string& branch, const std::string& path,
                    const std::string& theirs, const std::string& ours) {
  const std::string here = git_line(dir, {"branch", "--show-current"});
  EXPECT_EQ(run_git_as_merchant(dir, {"checkout", "-q", "-b", branch}).code, 0);
  write_file(dir, path, theirs);
  EXPECT_EQ(run_git_as_merchant(dir, {"commit", "-q", "-am", "On " + branch}).code, 0);
  EXPECT_EQ(run_git_as_merchant(dir, {"checkout", "-q", here}).code, 0);
  write_file(dir, path, ours);
  EXPECT_EQ(run_git_as_merchant(dir, {"commit", "-q", "-am", "On " + here}).code, 0);
}

// The three jobs that write a project: a commit of everything, a checkpoint
// of `paths` and an undo of `revision`. Each run answers the job's error, or
// "" when it worked.
struct Write {
  const char* name;
  std::function<std::string()> run;
};
inline std::vector<Write> every_write(const stdfs::path& repo, std::vector<std::string> paths, std::string revision) {
  return {
      {"commit_all",
       [=] {
         auto r = commit_all_job(repo, "Changes made outside Quillmark");
         return r ? std::string() : r.error();
       }},
      {"commit_paths",
       [=] {
         auto r = commit_paths_job(repo, paths, "Agent: bigger");
         return r ? std::string() : r.error();
       }},
      {"revert",
       [=] {
         auto r = revert_job(repo, revision);
         return r ? std::string() : r.error();
       }},
  };
}

// A fresh folder per test, removed afterwards; `repo` is a repository made by
// init_job.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_git_config();
    tmp_ = make_temp_dir("git");
    repo = tmp_ / "project";
    ASSERT_TRUE(init_job(repo).ok());
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(tmp_, ec);
  }

  // Commits everything and returns the new short id.
  std::string commit(const std::string& message) {
    auto r = commit_all_job(repo, message);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : std::string();
  }
  std::string full_id(const std::string& rev) { return git_line(repo, {"rev-parse", rev}); }
  // `git fsck --strict` finds nothing wrong.
  void expect_fsck_clean() {
    GitRun r = run_git(repo, {"fsck", "--strict", "--no-dangling"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
  }
  // `git status --porcelain` output (empty when clean).
  std::string status() { return git_out(repo, {"status", "--porcelain", "--untracked-files=all"}); }

  stdfs::path tmp_;
  stdfs::path repo;
};

}  // namespace quillmark::git::testing
