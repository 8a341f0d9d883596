#pragma once
// Runs command bodies through the real dispatcher over fresh shared state, a
// data folder of its own (one per test process: the cell is set once) and a
// fake shell port that records what would have been opened or notified.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/json.hpp"
#include "context/context.hpp"
#include "dispatch/dispatcher.hpp"
#include "ports/shell_port.hpp"
#include "protocol/cells.hpp"
#include "workspace/projects.hpp"

namespace quillmark::testing_support {

namespace stdfs = std::filesystem;

class FakeShellPort : public app::ShellPort {
 public:
  Status open_url(const std::string& url) override {
    std::lock_guard l(m);
    opened.push_back(url);
    if (!opener_error.empty()) return err(opener_error);
    return {};
  }
  Status view_file(const stdfs::path& file) override {
    std::lock_guard l(m);
    viewed.push_back(file);
    if (!opener_error.empty()) return err(opener_error);
    return {};
  }
  app::WindowFocus main_window_focus() override {
    std::lock_guard l(m);
    ++focus_questions;
    return focus;
  }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard l(m);
    notifications.push_back({title, body});
  }

  std::mutex m;
  std::string opener_error;
  app::WindowFocus focus = app::WindowFocus::Focused;
  int focus_questions = 0;
  std::vector<std::string> opened;
  std::vector<stdfs::path> viewed;
  std::vector<std::pair<std::string, std::string>> notifications;
};

struct Answer {
  bool ok = false;
  json::OrderedJson value;
  std::string error;
};

// Runs one command from the main view (or the view `view_label` at `origin`)
// through `dispatcher` and keeps its answer (the dispatcher runs tasks inline,
// so it has answered on return). `channels` resolves the call's channel
// arguments (none: no channel is valid).
inline Answer call_command(dispatch::Dispatcher& dispatcher, const std::string& name,
                           json::Json args = json::Json::object(),
                           std::shared_ptr<dispatch::ChannelResolver> channels = nullptr,
                           const std::string& view_label = "main", const std::string& origin = "app://localhost") {
  Answer a;
  dispatch::Call c;
  c.name = name;
  c.payload = std::move(args);
  c.view_label = view_label;
  c.origin = origin;
  c.responder = std::make_shared<dispatch::FunctionResponder>(
      [&](const json::OrderedJson& v) {
        a.ok = true;
        a.value = v;
      },
      [&](std::string e) { a.error = std::move(e); });
  c.channels = std::move(channels);
  dispatcher.handle(std::move(c));
  return a;
}

// <tmp>/data is the data folder of this process; <tmp>/work holds projects.
// Removed when the test process ends.
inline const stdfs::path& test_root() {
  struct Root {
    stdfs::path dir;
    ~Root() {
      std::error_code ec;
      stdfs::remove_all(dir, ec);
    }
  };
  static const Root root = [] {
    char tmpl[] = "/tmp/qm-commands-XXXXXX";
    stdfs::path d = ::mkdtemp(tmpl);
    secrets::DATA_DIR.set(d / "data");
    return Root{d};
  }();
  return root.dir;
}

inline void write_file(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::remove_all(test_root() / "data");
    stdfs::remove_all(test_root() / "work");
    stdfs::create_directories(test_root() / "data");
    stdfs::create_directories(test_root() / "work");
    context = std::make_shared<const context::Context>(context::generate_context().value());
    state = std::make_shared<app::AppState>();
    app::register_shared_state(*state);
    state->manage(std::shared_ptr<app::ShellPort>(shell));
    dispatch::Dispatcher::Options opts;
    opts.spawn = [](std::function<void()> task) { task(); };
    opts.log_line = [this](std::string_view line) {
      std::lock_guard l(log_mutex);
      log_lines.emplace_back(line);
    };
    dispatcher = std::make_unique<dispatch::Dispatcher>(state, context, opts);
    ASSERT_TRUE(dispatch::register_modules(*dispatcher).ok());
    dispatcher->seal();
  }

  Answer call(const std::string& name, json::Json args = json::Json::object()) {
    return call_command(*dispatcher, name, std::move(args));
  }

  stdfs::path data() const { return test_root() / "data"; }
  stdfs::path work() const { return test_root() / "work"; }

  // A project folder under work/ recorded in projects.json.
  projects::Project add_project(const std::string& id, std::optional<std::string> store = std::nullopt) {
    projects::Project p{id, id, (work() / id).string(), std::move(store), 1700000000};
    stdfs::create_directories(p.path);
    EXPECT_TRUE(projects::upsert(data() / "projects.json", p).ok());
    return p;
  }

  std::shared_ptr<const context::Context> context;
  std::shared_ptr<app::AppState> state;
  std::shared_ptr<FakeShellPort> shell = std::make_shared<FakeShellPort>();
  std::unique_ptr<dispatch::Dispatcher> dispatcher;
  // The dispatcher's diagnostic lines.
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
};

}  // namespace quillmark::testing_support
