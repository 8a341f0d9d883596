// The asynchronous forms run their jobs on the executor's pool and carry the
// jobs' results and failures as texts.
#include <thread>

#include "git_fixture.hpp"

namespace quillmark::git {
namespace {

using testing::GitTest;
using testing::write_file;

TEST_F(GitTest, AsyncOperationsRunTheJobsOnThePool) {
  const Path other = tmp_ / "other";
  // init is only awaited at the later made.get(), after commit_all has run, so the two jobs are in
  // flight at the same time.
  auto made = init(other);
  write_file(repo, "sections/header.liquid", "a\nb\n");
  auto first = commit_all(repo, "Initial theme").get();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(made.get().ok());
  EXPECT_TRUE(std::filesystem::is_directory(other / ".git"));

  write_file(repo, "sections/header.liquid", "a\nB\n");
  auto changed = changed_files(repo).get();
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->size(), 1u);
  auto checkpoint = commit_paths(repo, {"sections/header.liquid"}, "Agent: capital B").get();
  ASSERT_TRUE(checkpoint.ok()) << checkpoint.error();
  // Replacing "b" with "B" counts as one line in and one line out for the one file that the
  // checkpoint commits.
  EXPECT_EQ(checkpoint->files, (std::vector<FileStat>{{"sections/header.liquid", 1, 1}}));
  // The checkpoint is now the newest commit, so head_commit returns the same sha that commit_paths
  // returned.
  EXPECT_EQ(*head_commit(repo).get(), checkpoint->sha);

  // Several at once, from several threads.
  std::vector<Task<std::vector<LogEntry>>> logs;
  // All eight log tasks are queued before any is awaited; each must still see exactly two commits,
  // the initial theme and the checkpoint.
  for (int i = 0; i < 8; ++i) logs.push_back(log(repo, 10));
  auto change = last_agent_change(repo);
  auto names = root_tree_names(repo, "sections");
  // Reads the header as it stood in the initial commit, before the capital B.
  auto before = file_at_commit(repo, **first, "sections/header.liquid");
  for (auto& l : logs) {
    auto r = l.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), 2u);
  }
  EXPECT_EQ(change.get()->value().subject, "capital B");
  EXPECT_EQ(*names.get(), std::vector<std::string>{"header.liquid"});
  EXPECT_EQ(*before.get(), std::optional<std::string>("a\nb\n"));

  auto undo = revert(repo, checkpoint->sha).get();
  ASSERT_TRUE(undo.ok()) << undo.error();
  EXPECT_EQ(testing::read_file(repo / "sections/header.liquid"), "a\nb\n");

  // Failures come back as the jobs' texts.
  auto nothing = head_commit(tmp_ / "missing").get();
  EXPECT_FALSE(nothing.ok());
  // The arguments are refused when the task is made, so wait_for with a zero timeout already finds
  // the result there.
  auto refused = file_at_commit(tmp_ / "missing", "abc", "x");
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // no job started
  EXPECT_EQ(refused.get().error(), "invalid file");
}

// Task turns a future whose promise died unset into a cancellation text, and a stored exception
// into a failure text that carries what().
TEST(GitTask, AJobThatThrowsOrNeverRunsIsAnErrorText) {
  std::future<Result<int>> dropped;
  {
    // p is destroyed without a value, so the future it handed out ends as a broken promise.
    std::promise<Result<int>> p;
    dropped = p.get_future();
  }
  auto cancelled = Task<int>(std::move(dropped)).get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "the git task was cancelled before it finished");

  std::promise<Result<int>> p;
  p.set_exception(std::make_exception_ptr(std::runtime_error("out of memory")));
  auto failed = Task<int>(p.get_future()).get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the git task failed: out of memory");
}

}  // namespace
}  // namespace quillmark::git
