#pragma once
// A request as the checks after an answer see it: a real repository (a copy of
// the classic theme committed where the request began), a scripted host, a
// recording sink and the fake store-platform CLI for Theme Check, whose report
// is empty until the test sets one.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../../../../tests/fakes/fake_host.hpp"
#include "../../../../tests/fakes/recording_sink.hpp"
#include "../../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "agent/checks/after_answer.hpp"
#include "agent/turn/request_state.hpp"
#include "base/json.hpp"
#include "shopify/theme_check.hpp"
#include "theme_repo.hpp"

namespace quillmark::agent_testing {

struct CheckedRequest {
  CheckedRequest() {
    cli.write_program(repo.outside() / "bin" / "shopify");
    theme_check_report(json::Json::array());
    options.theme_check.limit = std::chrono::seconds(60);
    options.theme_check.search = (repo.outside() / "bin").string() + ":/usr/bin:/bin";
    state.project_folder = repo.dir;
    state.start_commit = repo.start;
    state.host = &host;
    state.sink = events.sink();
  }

  // What the fake CLI's Theme Check reports from now on (a list of {path, offenses}).
  void theme_check_report(json::Json files) {
    const int exit = files.empty() ? 0 : 1;
    cli.answer("theme check", {{"report", std::move(files)}, {"exit", exit}});
    // A fresh cache: the report changed, the theme may not have.
    cache = std::make_unique<theme_check::Cache>();
    options.theme_check.cache = cache.get();
  }
  // Writes the files and counts them as changed by the request.
  void change(const std::map<std::string, std::string>& files) {
    repo.write(files);
    for (const auto& [path, text] : files) state.changed_files.insert(path);
  }
  std::optional<std::string> check(std::uint64_t step) { return checks::run_after_answer(state, step, options); }

  ThemeRepo repo;
  fakes::FakeHost host;
  fakes::RecordingSink events{host.approvals};
  fakes::FakeCli cli{repo.outside() / "cli"};
  std::unique_ptr<theme_check::Cache> cache;
  checks::AfterAnswerOptions options;
  agent::RequestState state;
};

}  // namespace quillmark::agent_testing
