#pragma once
// The desktop application's commands for benchmarks: a theme-sized project
// folder, and the real dispatcher over fresh shared state and a data folder of
// its own (the data folder is set once per process).
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/state.hpp"
#include "bench_repo.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "protocol/cells.hpp"
#include "workspace/projects.hpp"

namespace quillmark::bench {

// A copy of the folder QM_BENCH_REPO names (its .git left out), or the
// generated theme of about 600 files, at `folder`.
inline void make_theme(const stdfs::path& folder) {
  stdfs::create_directories(folder);
  const char* given = std::getenv("QM_BENCH_REPO");
  if (given == nullptr || *given == '\0') {
    generate_theme(folder);
    return;
  }
  for (const auto& entry : stdfs::directory_iterator(given)) {
    if (entry.path().filename() == ".git") continue;
    stdfs::copy(entry.path(), folder / entry.path().filename(),
                stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
  }
}

// A folder of one benchmark run, removed at exit.
struct ScratchFolder {
  explicit ScratchFolder(const char* tag) : path(temp_dir(tag)) {}
  ~ScratchFolder() {
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  stdfs::path path;
};

// The one T of the run, made on first use (the set-up of every benchmark of a program).
template <class T>
T& once() {
  static T t;
  return t;
}

class BenchApp {
 public:
  explicit BenchApp(const stdfs::path& data) : data_(data) {
    secrets::DATA_DIR.set(data);
    stdfs::create_directories(data);
    app::register_shared_state(*state);
    auto context = std::make_shared<const context::Context>(context::generate_context().value());
    dispatch::Dispatcher::Options options;
    options.spawn = [](std::function<void()> task) { task(); };
    options.log_line = [](std::string_view) {};
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(state, context, options);
    if (!dispatch::register_modules(*dispatcher_).ok()) throw std::runtime_error("command modules");
    dispatcher_->seal();
  }

  void add_project(const std::string& id, const stdfs::path& folder) {
    projects::Project p{id, id, folder.string(), std::nullopt, 1700000000};
    if (!projects::upsert(data_ / "projects.json", p).ok()) throw std::runtime_error("could not list " + id);
  }

  // One call of `name`; its answer, or an exception with its failure text.
  json::OrderedJson call(const std::string& name, json::Json args = json::Json::object()) {
    json::OrderedJson answer;
    std::optional<std::string> error;
    dispatch::Call c;
    c.name = name;
    c.payload = std::move(args);
    c.view_label = "main";
    c.origin = "app://localhost";
    c.responder = std::make_shared<dispatch::FunctionResponder>(
        [&](const json::OrderedJson& v) { answer = v; }, [&](std::string e) { error = std::move(e); });
    dispatcher_->handle(std::move(c));
    if (error) throw std::runtime_error(name + ": " + *error);
    return answer;
  }

  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();

 private:
  stdfs::path data_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

}  // namespace quillmark::bench
