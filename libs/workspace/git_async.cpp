// The asynchronous forms: each copies its inputs and runs the job on the
// executor's blocking pool.
#include "base/executor.hpp"
#include "workspace/git.hpp"

namespace quillmark::git {

namespace {

// Maps a job's return type `Result<T>` to `T`; only that specialisation is defined, so `on_pool`
// will not compile for a job that returns anything other than a `Result`.
template <class R>
struct ValueOf;
template <class T>
struct ValueOf<Result<T>> {
  using type = T;
};

// The `Task`'s value type comes from what the job returns: a lambda returning `Result<AllCommit>`
// gives `Task<AllCommit>`. The job is moved into the global executor's `submit`, and the `Task`
// wraps the future that `submit` returns.
template <class F>
auto on_pool(F job) -> Task<typename ValueOf<decltype(job())>::type> {
  return Task<typename ValueOf<decltype(job())>::type>(Executor::global().submit(std::move(job)));
}

// Builds a `Task` whose future is already satisfied, so `get()` returns at once and nothing
// reaches the pool; the future keeps the shared state alive after the promise goes out of scope.
template <class T>
Task<T> ready(Result<T> value) {
  std::promise<Result<T>> p;
  p.set_value(std::move(value));
  return Task<T>(p.get_future());
}

}  // namespace

Task<void> init(Path folder) {
  // Each closure owns moved copies of its inputs, so the job still has them after the caller's
  // arguments are gone.
  return on_pool([folder = std::move(folder)] { return init_job(folder); });
}

Task<std::optional<std::string>> commit_all(Path folder, std::string message) {
  return on_pool([folder = std::move(folder), message = std::move(message)] {
    return commit_all_job(folder, message);
  });
}

// The job writes the left-out files straight into `out.unsaved`; on failure that list is dropped
// and only the error text is returned.
Task<AllCommit> commit_all_saving_what_it_can(Path folder, std::string message) {
  return on_pool([folder = std::move(folder), message = std::move(message)]() -> Result<AllCommit> {
    AllCommit out;
    auto made = commit_all_job(folder, message, &out.unsaved);
    if (!made) return err(std::move(made).error());
    out.sha = std::move(*made);
    return out;
  });
}

Task<PathsCommit> commit_paths(Path folder, std::vector<std::string> paths, std::string message) {
  return on_pool([folder = std::move(folder), paths = std::move(paths), message = std::move(message)] {
    return commit_paths_job(folder, paths, message);
  });
}

Task<std::string> head_commit(Path folder) {
  return on_pool([folder = std::move(folder)] { return head_commit_job(folder); });
}

Task<std::optional<std::string>> file_at_commit(Path folder, std::string revision, std::string path) {
  // Refused before any job starts.
  if (!is_commit_id(revision) || !is_safe_relative_path(path)) {
    // The template argument is spelled out because `T` cannot be deduced from the error value.
    return ready<std::optional<std::string>>(err(std::string(kInvalidFile)));
  }
  return on_pool([folder = std::move(folder), revision = std::move(revision), path = std::move(path)] {
    return file_at_commit_job(folder, revision, path);
  });
}

Task<std::vector<LogEntry>> log(Path folder, std::size_t limit) {
  // `limit` is captured by value; it is a plain count.
  return on_pool([folder = std::move(folder), limit] { return log_job(folder, limit); });
}

Task<std::string> revert(Path folder, std::string commit_id) {
  return on_pool([folder = std::move(folder), commit_id = std::move(commit_id)] {
    return revert_job(folder, commit_id);
  });
}

Task<std::optional<AgentChange>> last_agent_change(Path folder) {
  return on_pool([folder = std::move(folder)] { return last_agent_change_job(folder); });
}

Task<ChangedFiles> changed_files(Path folder) {
  return on_pool([folder = std::move(folder)] { return changed_files_job(folder); });
}

Task<std::vector<std::string>> root_tree_names(Path folder, std::string subfolder) {
  return on_pool([folder = std::move(folder), subfolder = std::move(subfolder)] {
    return root_tree_names_job(folder, subfolder);
  });
}

}  // namespace quillmark::git
