#pragma once
// A theme-sized git repository for the benchmarks that time git work (about
// 600 text files of about 10 KB, 6 MB), and running the `git` command beside
// it with the machine's configuration kept out.
#include <git2.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_theme.hpp"
#include "workspace/git.hpp"
#include "workspace/git_internal.hpp"

extern char** environ;

namespace quillmark::bench {

namespace stdfs = std::filesystem;

inline stdfs::path temp_dir(const char* tag) {
  std::string templ = (stdfs::temp_directory_path() / (std::string("qm-bench-") + tag + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// About 600 text files of about 10 KB in a theme's folders.
inline void generate_theme(const stdfs::path& root) {
  struct Folder {
    const char* name;
    const char* ext;
    int count;
  };
  const Folder folders[] = {{"sections", ".liquid", 120}, {"snippets", ".liquid", 150}, {"blocks", ".liquid", 30},
                            {"templates", ".json", 60},   {"locales", ".json", 40},     {"assets", ".css", 110},
                            {"assets", ".js", 80},        {"config", ".json", 4},       {"layout", ".liquid", 6}};
  for (const auto& f : folders) {
    for (int i = 0; i < f.count; ++i) {
      std::string body;
      for (int line = 0; body.size() < 10'000; ++line) {
        body += "<div class=\"" + std::string(f.name) + "-" + std::to_string(i) + "\">{{ section.settings.heading_" +
                std::to_string(line) + " | escape }}</div>\n";
      }
      put(root / f.name / (std::string(f.name) + "-" + std::to_string(i) + f.ext), body);
    }
  }
}

// The regular files under `root` (its .git left out) relative to it, in the
// walk's order, at most `limit`.
inline std::vector<std::string> files_of(const stdfs::path& root, std::size_t limit = SIZE_MAX) {
  std::vector<std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator(); ++it) {
    if (out.size() >= limit) break;
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(stdfs::relative(it->path(), root).generic_string());
  }
  return out;
}

// Keeps the machine's git configuration out of libgit2 and the `git` command:
// HOME and XDG_CONFIG_HOME become `tmp`, the system file is skipped.
inline void isolate_git(const stdfs::path& tmp) {
  ::setenv("HOME", tmp.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", tmp.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  (void)git::api();  // opens and initialises libgit2, or ends with the loader's message
  for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG}) {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, tmp.c_str());
  }
}

// Runs `git -C repo <args>` (automatic gc off: it would run detached, beside
// the timing) with its output to `out` when given, else discarded; the exit code.
inline int run_git(const stdfs::path& repo, std::vector<std::string> args, std::string* out = nullptr) {
  std::vector<std::string> argv = {"git", "-C", repo.string(), "-c", "user.name=Bench", "-c",
                                   "user.email=bench@localhost", "-c", "gc.auto=0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buf[65536];
  for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    if (out) out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quillmark::bench
