#pragma once
// An agent::ToolsAndChecks for engine tests. It offers the real definitions,
// answers each tool and check call from what the test scripted, and records
// every call with the cancel token it was given. In file mode, read_file,
// edit_file, write_file and delete_file act on the project folder for real
// (each path through git::contained_path, each change through
// guard::check_edit, whose sentence is the refusal), update_plan closes
// the item, sends plan_item and saves the plan, and remember keeps its note in
// the project's store notes.
//
//   quillmark::fakes::FakeToolsAndChecks tools;
//   tools.file_mode = true;
//   tools.script("theme_check", {"Theme Check: 0 errors, 0 warnings, 0 suggestions.\n", {}, true});
//   tools.script_check("[Quillmark] Theme Check found 1 error ...");
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/planning/plan.hpp"
#include "agent/planning/plan_update.hpp"
#include "agent/tools/output.hpp"
#include "agent/tools/remember.hpp"
#include "agent/tools/tools_and_checks.hpp"
#include "agent/turn/request_state.hpp"
#include "base/atomic_file.hpp"
#include "base/cancel.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/edit_guard.hpp"
#include "workspace/git.hpp"

namespace quillmark::fakes {

class FakeToolsAndChecks : public agent::ToolsAndChecks {
 public:
  // One call as it reached the double.
  struct Call {
    std::string name;  // the tool name, or "run_after_answer"
    json::Json args;   // null for the checks
    std::filesystem::path folder;
    std::optional<CancelToken> cancel;  // execute's token (it shares the turn's flag)
    bool cancelled = false;             // whether that token was cancelled when the call came
    std::uint64_t step = 0;             // the checks' step
    planning::RequestLimits limits;     // the request's limits when the checks ran
    std::set<std::string> changed;      // the request's changed files when the checks ran
  };

  bool file_mode = false;
  // Tools whose definition is withheld (as if not offered).
  std::set<std::string> hidden;
  // Tools whose calls run until their cancel token is cancelled (a long Theme
  // Check), then answer that they stopped.
  std::set<std::string> hold_until_cancelled;
  // Called while the checks run (before their answer), with the step: the
  // merchant acting meanwhile.
  std::function<void(std::uint64_t)> while_checking;

  // Waits until a held call has started (bounded, for a test that never hangs).
  bool wait_for_hold(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock l(mutex_);
    return hold_cv_.wait_for(l, bound, [&] { return holding_; });
  }

  // The next answer of a call to `name` (a tool name, or "update_plan",
  // "remember", "save_image"). Scripted answers come before file mode.
  void script(const std::string& name, tools::ToolOutput output) {
    std::lock_guard l(mutex_);
    scripted_[name].push_back(std::move(output));
  }
  // The next answer of the checks; none means they all pass.
  void script_check(std::optional<std::string> reply) {
    std::lock_guard l(mutex_);
    checks_.push_back(std::move(reply));
  }
  std::vector<Call> calls() const {
    std::lock_guard l(mutex_);
    return calls_;
  }
  std::vector<std::string> call_names() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (const Call& c : calls_) out.push_back(c.name);
    return out;
  }

  std::optional<json::Json> definition(std::string_view name) override {
    if (hidden.count(std::string(name))) return std::nullopt;
    return agent::ToolsAndChecks::definition(name);
  }

  tools::ToolOutput execute(const std::filesystem::path& folder, std::string_view name, const json::Json& args,
                            const CancelToken& cancel) override {
    if (auto out = record({std::string(name), args, folder, cancel, cancel.cancelled()})) return *out;
    if (hold_until_cancelled.count(std::string(name))) {
      {
        std::lock_guard l(mutex_);
        holding_ = true;
      }
      hold_cv_.notify_all();
      // The token has no waiting of its own; a long tool reads it as often.
      while (!cancel.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return tools::ToolOutput::failed(std::string(name) + " stopped.");
    }
    if (file_mode) {
      if (name == "read_file") return read_file(folder, args);
      if (name == "write_file") return write_file(folder, args);
      if (name == "edit_file") return edit_file(folder, args);
      if (name == "delete_file") return delete_file(folder, args);
    }
    return unscripted(name);
  }

  tools::ToolOutput remember(const std::filesystem::path& folder, const json::Json& args, std::int64_t now) override {
    if (auto out = record({"remember", args, folder})) return *out;
    if (file_mode) return tools::remember::run(folder, args, now);
    return unscripted("remember");
  }

  tools::ToolOutput save_image(const std::filesystem::path& folder, const json::Json& args,
                               const std::vector<attachments::Attachment>&) override {
    if (auto out = record({"save_image", args, folder})) return *out;
    return unscripted("save_image");
  }

  tools::ToolOutput apply_update(const std::filesystem::path& folder, const json::Json& args,
                                 std::optional<std::vector<planning::PlanItem>>& plan,
                                 std::set<std::string>& nudges_given, bool design_attached,
                                 const turn::EventSink& emit) override {
    if (auto out = record({"update_plan", args, folder})) return *out;
    if (!file_mode) return unscripted("update_plan");
    return planning::plan::apply_update(folder, args, plan, nudges_given, design_attached, emit);
  }

  std::optional<std::string> run_after_answer(agent::RequestState& state, std::uint64_t step) override {
    if (while_checking) while_checking(step);
    std::lock_guard l(mutex_);
    Call call;
    call.name = "run_after_answer";
    call.step = step;
    call.limits = state.limits;
    call.changed = state.changed_files;
    calls_.push_back(std::move(call));
    if (checks_.empty()) return std::nullopt;
    std::optional<std::string> reply = std::move(checks_.front());
    checks_.pop_front();
    return reply;
  }

 private:
  // Records the call; its scripted answer, if one is queued.
  std::optional<tools::ToolOutput> record(Call call) {
    std::lock_guard l(mutex_);
    std::string name = call.name;
    calls_.push_back(std::move(call));
    auto it = scripted_.find(name);
    if (it == scripted_.end() || it->second.empty()) return std::nullopt;
    tools::ToolOutput out = std::move(it->second.front());
    it->second.pop_front();
    return out;
  }

  static tools::ToolOutput unscripted(std::string_view name) {
    return tools::ToolOutput::failed("FakeToolsAndChecks: nothing scripted for “" + std::string(name) + "”");
  }

  // The project file at the "path" argument, or the refusal.
  static Result<std::filesystem::path> file_at(const std::filesystem::path& folder, const json::Json& args,
                                               std::string& path) {
    auto arg = tools::required_str(args, "path");
    if (!arg) return err(arg.error());
    path = *arg;
    // Trimmed and without leading "./", as the tools take a path.
    std::string cleaned = text::trim(path);
    while (cleaned.starts_with("./")) cleaned.erase(0, 2);
    auto file = git::contained_path(folder, cleaned);
    if (!file) return err(file.error());
    return *file;
  }

  // The file's text; none when missing, unreadable or not UTF-8.
  static std::optional<std::string> text_of(const std::filesystem::path& file) {
    auto read = fs::read_file(file);
    if (!read || !*read || !text::is_valid_utf8(**read)) return std::nullopt;
    return **read;
  }

  static tools::ToolOutput read_file(const std::filesystem::path& folder, const json::Json& args) {
    std::string path;
    auto file = file_at(folder, args, path);
    if (!file) return tools::ToolOutput::failed(file.error());
    auto content = text_of(*file);
    if (!content) return tools::ToolOutput::failed(path + " doesn't exist");
    return {tools::cut_output(*content), {}, true};
  }

  // Writes `content` over the file when the edit guard lets it.
  static tools::ToolOutput write_checked(const std::filesystem::path& file, const std::string& path,
                                         const std::string& content, std::string message) {
    std::optional<std::string> old = text_of(file);
    if (auto refusal = guard::check_edit(path, old, std::string_view(content)))
      return tools::ToolOutput::failed(*refusal);
    if (auto written = fs::write_atomic(file, content); !written) return tools::ToolOutput::failed(written.error());
    return {std::move(message), {}, true};
  }

  static tools::ToolOutput write_file(const std::filesystem::path& folder, const json::Json& args) {
    std::string path;
    auto file = file_at(folder, args, path);
    if (!file) return tools::ToolOutput::failed(file.error());
    auto content = tools::required_str(args, "content");
    if (!content) return tools::ToolOutput::failed(content.error());
    std::error_code ec;
    std::string verb = std::filesystem::symlink_status(*file, ec).type() != std::filesystem::file_type::not_found
                           ? "Replaced"
                           : "Created";
    return write_checked(*file, path, *content, verb + " " + path + ".");
  }

  static tools::ToolOutput edit_file(const std::filesystem::path& folder, const json::Json& args) {
    auto path_arg = tools::required_str(args, "path");
    auto old_arg = tools::required_str(args, "old");
    auto new_arg = tools::required_str(args, "new");
    for (const auto* r : {&path_arg, &old_arg, &new_arg})
      if (!*r) return tools::ToolOutput::failed(r->error());
    if (old_arg->empty()) return tools::ToolOutput::failed("“old” is empty; use write_file to create files");
    std::string path;
    auto file = file_at(folder, args, path);
    if (!file) return tools::ToolOutput::failed(file.error());
    auto content = text_of(*file);
    if (!content) return tools::ToolOutput::failed(path + " doesn't exist or isn't text; read it first");
    std::size_t count = 0;
    for (auto at = content->find(*old_arg); at != std::string::npos; at = content->find(*old_arg, at + old_arg->size()))
      ++count;
    bool replace_all = args.is_object() && args.contains("replace_all") && args.at("replace_all") == true;
    if (count == 0)
      return tools::ToolOutput::failed("The text to replace wasn't found in " + path +
                                       ". Read the file again and copy it exactly.");
    if (count > 1 && !replace_all)
      return tools::ToolOutput::failed("The text appears " + std::to_string(count) + " times in " + path +
                                       ". Include more surrounding lines, or set replace_all.");
    std::string edited;
    std::size_t from = 0;
    for (auto at = content->find(*old_arg); at != std::string::npos; at = content->find(*old_arg, from)) {
      edited.append(*content, from, at - from).append(*new_arg);
      from = at + old_arg->size();
    }
    edited.append(*content, from);
    return write_checked(*file, path, edited,
                         "Edited " + path + " (" + std::to_string(count) + " replacement" + (count == 1 ? ")." : "s)."));
  }

  static tools::ToolOutput delete_file(const std::filesystem::path& folder, const json::Json& args) {
    std::string path;
    auto file = file_at(folder, args, path);
    if (!file) return tools::ToolOutput::failed(file.error());
    std::error_code ec;
    if (std::filesystem::symlink_status(*file, ec).type() == std::filesystem::file_type::not_found)
      return tools::ToolOutput::failed(path + " doesn't exist");
    std::optional<std::string> old = text_of(*file);
    std::optional<std::string_view> old_view;
    if (old) old_view = *old;
    if (auto refusal = guard::check_edit(path, old_view, std::nullopt)) return tools::ToolOutput::failed(*refusal);
    if (!std::filesystem::remove(*file, ec)) return tools::ToolOutput::failed(ec.message());
    return {"Deleted " + path + ".", {}, true};
  }

  mutable std::mutex mutex_;
  std::condition_variable hold_cv_;
  bool holding_ = false;
  std::map<std::string, std::deque<tools::ToolOutput>> scripted_;
  std::deque<std::optional<std::string>> checks_;
  std::vector<Call> calls_;
};

}  // namespace quillmark::fakes
