#pragma once
// C++ handle of the fake store-platform CLI (tests/fakes/shopify_cli/): lays
// out a ready runtime with seed_runtime, or writes the fake `shopify` (or
// `node`) into any folder, scripts its answers and reads its log.
// Header-only, included as "../../../tests/fakes/shopify_cli/fake_cli.hpp".
//
//   quillmark::fakes::FakeCli cli(dir);             // scenario and log in dir
//   cli.write_program(dir / "bin" / "shopify");     // or FakeCli::seed(data)
//   cli.answer("theme list", {{"stdout", "[]"}});
//   cli.calls();                                    // the log, oldest first
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "base/process.hpp"

#ifndef QM_SOURCE_ROOT
#error "QM_SOURCE_ROOT must name the source tree"
#endif

namespace quillmark::fakes {

class FakeCli {
 public:
  // A fake whose scenario is `folder`/fake-shopify-cli.json (created empty
  // when missing) and whose log is beside it.
  explicit FakeCli(const std::filesystem::path& folder)
      : scenario_path_(std::filesystem::absolute(folder) / "fake-shopify-cli.json"),
        log_path_(std::filesystem::absolute(folder) / "fake-shopify-cli.log.jsonl") {
    std::filesystem::create_directories(folder);
    if (!std::filesystem::exists(scenario_path_)) {
      scenario_ = json::Json::object();
      scenario_["log"] = log_path_.string();
      scenario_["commands"] = json::Json::object();
      save();
    } else {
      scenario_ = json::Json::parse(read(scenario_path_));
    }
  }

  // Runs seed_runtime: a ready runtime in `data`/runtime with the fake as its
  // CLI; returns the fake of that runtime.
  static FakeCli seed(const std::filesystem::path& data) {
    process::Spec spec;
    spec.argv = {"/usr/bin/python3", source("seed_runtime"), std::filesystem::absolute(data).string()};
    spec.env = process::current_env();
    auto r = process::run(spec);
    if (!r || r->exit_code != 0) throw std::runtime_error("seed_runtime failed: " + (r ? r->err : r.error()));
    return FakeCli(data);
  }

  static std::string source(const std::string& name) {
    return std::string(QM_SOURCE_ROOT) + "/tests/fakes/shopify_cli/" + name;
  }

  // Writes the fake `shopify` (or, with "node.py", the fake node) at `file`.
  void write_program(const std::filesystem::path& file, const std::string& script = "main.py") const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\nexec /usr/bin/python3 '" << source(script) << "' '" << scenario_path_.string()
                        << "' \"$@\"\n";
    ::chmod(file.c_str(), 0755);
  }

  // The answer to the command `words` ("theme list", "version").
  void answer(const std::string& words, const json::Json& a) {
    scenario_["commands"][words] = a;
    save();
  }
  // Any other top-level key of the scenario ("npm", "node").
  void set(const std::string& key, const json::Json& value) {
    scenario_[key] = value;
    save();
  }

  // Every logged call, oldest first.
  json::Json calls() const {
    json::Json out = json::Json::array();
    std::ifstream in(log_path_);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(json::Json::parse(line));
    return out;
  }
  void clear_log() const { std::filesystem::remove(log_path_); }
  // Forgets every command family's count as well: a sequence of answers starts
  // again from its first.
  void clear_counts() const {
    const std::string prefix = log_path_.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(log_path_.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(".count")) std::filesystem::remove(entry.path());
    }
  }
  // How many calls a command family counted ("theme check"); 0 before any.
  int count(std::string words) const {
    for (char& c : words)
      if (c == ' ') c = '_';
    std::ifstream in(log_path_.string() + "." + words + ".count");
    int n = 0;
    in >> n;
    return n;
  }

  const std::filesystem::path& scenario_path() const { return scenario_path_; }

  // How many processes of this fake are alive: those with its scenario file on
  // their command line (children and grandchildren it started included).
  int running() const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find(scenario_path_.string()) != std::string::npos) ++n;
    }
    return n;
  }

  // Whether every process of this fake is gone within `limit`. A killed
  // process keeps its command line until the kernel has torn it down, which on
  // a loaded machine can be a moment after its killer returned; a process that
  // was never killed (a hanging scenario) is still there at the limit.
  bool all_ended(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() > 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void save() const { std::ofstream(scenario_path_) << scenario_.dump(); }

  std::filesystem::path scenario_path_;
  std::filesystem::path log_path_;
  json::Json scenario_;
};

}  // namespace quillmark::fakes
