// The CLI runner: its search PATH, program lookup, runs of the fake CLI, and
// the readers of the CLI's output.
#include "shopify/cli.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/temp_dir.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"
#include "base/text.hpp"
#include "shopify/runtime_ready.hpp"
#include "shopify/shell_env.hpp"

namespace quillmark {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::TempDir;

void touch(const stdfs::path& p, const std::string& text = "") {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A ready runtime in `root` (the files is_ready tests).
void make_ready(const stdfs::path& root) {
  touch(runtime::node_folder(root) / "bin" / "node");
  touch(runtime::cli_folder(root) / "node_modules" / ".bin" / "shopify");
  touch(runtime::cli_folder(root) / ".ready", std::string(runtime::CLI_VERSION));
}

TEST(CliSearchPath, RuntimeFirstWhileReadyAndOnlyAbsoluteFolders) {
  TempDir t;
  const stdfs::path root = t.path() / "runtime";
  const std::string node_bin = (root / "node-22.23.3" / "bin").string();
  const std::string cli_bin = (root / "shopify-cli-4.8.2" / "node_modules" / ".bin").string();

  // Not ready: the base alone, with relative and empty entries dropped.
  EXPECT_EQ(runtime::cli_search_path("/usr/bin::.:bin:/opt/x/", &root), "/usr/bin:/opt/x/");
  EXPECT_EQ(runtime::cli_search_path("/usr/bin", nullptr), "/usr/bin");
  make_ready(root);
  // Ready: both bin folders first, even when the base holds them (no de-duplication).
  EXPECT_EQ(runtime::cli_search_path("/usr/bin:" + node_bin, &root),
            node_bin + ":" + cli_bin + ":/usr/bin:" + node_bin);
  // The readiness is checked on every call.
  stdfs::remove(root / "shopify-cli-4.8.2" / ".ready");
  EXPECT_EQ(runtime::cli_search_path("/usr/bin", &root), "/usr/bin");

  // A runtime folder holding ":" is never put on the PATH.
  const stdfs::path odd = t.path() / "run:time";
  make_ready(odd);
  EXPECT_EQ(runtime::cli_search_path("/usr/bin", &odd), "/usr/bin");
}

TEST(CliSearchPath, WithoutHomeTheHomeFoldersDoNotReachTheChild) {
  // search_path keeps its text (relative home folders); the CLI's PATH does not.
  const std::string base = shell_env::search_path(std::string("/usr/bin/"), std::nullopt);
  EXPECT_NE(base.find(".local/bin"), std::string::npos);
  EXPECT_EQ(runtime::cli_search_path(base, nullptr), "/usr/bin/:/opt/homebrew/bin:/usr/local/bin");
}

TEST(FindProgram, FirstRegularFileOnAnAbsoluteFolder) {
  TempDir t;
  const stdfs::path a = t.path() / "a", b = t.path() / "b", c = t.path() / "c";
  stdfs::create_directories(a / "shopify");   // a folder of that name is skipped
  touch(b / "shopify");                      // not executable: still found
  touch(c / "shopify");
  EXPECT_EQ(runtime::find_program("shopify", a.string() + ":" + b.string() + ":" + c.string()), b / "shopify");
  // A link to a regular file counts; a dangling one does not.
  stdfs::create_directories(t.path() / "l");
  stdfs::create_symlink(c / "shopify", t.path() / "l" / "shopify");
  EXPECT_EQ(runtime::find_program("shopify", (t.path() / "l").string()), t.path() / "l" / "shopify");
  stdfs::create_directories(t.path() / "d");
  stdfs::create_symlink(t.path() / "nowhere", t.path() / "d" / "shopify");
  EXPECT_EQ(runtime::find_program("shopify", (t.path() / "d").string()), std::nullopt);

  // A relative or empty folder is never looked in, though the working folder holds the name.
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path(b);
  EXPECT_EQ(runtime::find_program("shopify", ".::"), std::nullopt);
  EXPECT_EQ(runtime::find_program("shopify", "."), std::nullopt);
  stdfs::current_path(cwd);
}

class RunCli : public ::testing::Test {
 protected:
  RunCli() : cli(t.path() / "fake") {
    bin = t.path() / "bin";
    cli.write_program(bin / "shopify");
    project = t.path() / "project";
    stdfs::create_directories(project);
  }
  std::string search() const { return bin.string() + ":/usr/bin:/bin"; }

  TempDir t;
  fakes::FakeCli cli;
  stdfs::path bin, project;
};

TEST_F(RunCli, ChildSeesItsArgumentsFolderAndFixedEnvironment) {
  cli.answer("theme list", {{"stdout", "[]"}, {"stdoutBase64", "/w=="}, {"stderr", "warn\n"}});
  ::setenv("CI", "false", 1);
  ::setenv("NO_COLOR", "0", 1);
  auto out = deploy::run_cli({"shop.myshopify.com", std::nullopt}, {"theme", "list", "--store", "shop.myshopify.com"},
                             project, 20s, nullptr, search());
  ::unsetenv("CI");
  ::unsetenv("NO_COLOR");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->success);
  EXPECT_EQ(out->stdout_text, "[]\xef\xbf\xbd");
  EXPECT_EQ(out->stderr_text, "warn\n");

  auto calls = cli.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& c = calls[0];
  EXPECT_EQ(c["argv"], json::Json({"theme", "list", "--store", "shop.myshopify.com"}));
  EXPECT_EQ(c["cwd"], project.string());
  EXPECT_EQ(c["CI"], "1");
  EXPECT_EQ(c["NO_COLOR"], "1");
  EXPECT_EQ(c["PATH"], search());
  EXPECT_TRUE(c["token"].is_null());  // no password, no token
  EXPECT_EQ(c["stdin"], "");          // the null device: at its end at once
}

TEST_F(RunCli, PasswordReachesTheChildAsTheToken) {
  cli.answer("theme list", {{"stdout", "[]"}});
  auto out = deploy::run_cli({"shop.myshopify.com", "shptka_secret"}, {"theme", "list"}, project, 20s, nullptr,
                             search());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(cli.calls()[0]["token"], "shptka_secret");
}

TEST_F(RunCli, RuntimeFoldersComeFirstOnceReady) {
  const stdfs::path root = t.path() / "runtime";
  fakes::FakeCli seeded = fakes::FakeCli::seed(t.path());
  ASSERT_TRUE(runtime::is_ready(root));
  seeded.answer("version", {{"stdout", "seeded\n"}});
  // The PATH's own `shopify` (bin) comes after the runtime's.
  auto out = deploy::run_cli({}, {"version"}, project, 20s, nullptr, runtime::cli_search_path(search(), &root));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_text, "seeded\n");
  const std::string path = seeded.calls()[0]["PATH"];
  EXPECT_EQ(path.rfind((root / "node-22.23.3" / "bin").string() + ":" +
                           (root / "shopify-cli-4.8.2" / "node_modules" / ".bin").string() + ":",
                       0),
            0u)
      << path;
}

TEST_F(RunCli, FailedExitIsOutputAndASignalledChildNoSuccess) {
  cli.answer("theme push", {{"stdout", "out"}, {"stderr", "err"}, {"exit", 3}});
  auto failed = deploy::run_cli({}, {"theme", "push"}, project, 20s, nullptr, search());
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->stdout_text, "out");
  EXPECT_EQ(failed->stderr_text, "err");

  cli.answer("theme push", {{"stdout", "partial"}, {"signal", SIGKILL}});
  auto killed = deploy::run_cli({}, {"theme", "push"}, project, 20s, nullptr, search());
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->success);
}

TEST_F(RunCli, PastItsLimitTheWholeGroupEnds) {
  // The fake starts a grandchild that holds standard output, then hangs.
  cli.answer("theme pull", {{"stdout", "partial output"}, {"hang", true}, {"grandchild", true}});
  auto out = deploy::run_cli({}, {"theme", "pull"}, project, 300ms, nullptr, search());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "The Shopify CLI timed out");
  // Nothing of the group is left: no process names this test's scenario.
  EXPECT_TRUE(cli.all_ended());
}

TEST_F(RunCli, CancelEndsTheRunAtOnce) {
  cli.answer("theme check", {{"hang", true}});
  CancelToken cancel;
  std::thread stopper([&] {
    while (cli.calls().empty()) std::this_thread::sleep_for(10ms);
    cancel.cancel();
  });
  auto out = deploy::run_cli({}, {"theme", "check"}, project, 600s, &cancel, search());
  stopper.join();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "The Shopify CLI was stopped");
}

TEST_F(RunCli, NoCliAnywhere) {
  auto out = deploy::run_cli({}, {"version"}, project, 20s, nullptr, (t.path() / "empty").string());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "shopify: No such file or directory");
}

TEST(CliCommand, EnvironmentAndProgram) {
  TempDir t;
  touch(t.path() / "shopify");
  ::setenv("CI", "true", 1);
  auto spec = runtime::cli_command("shopify", t.path().string() + ":rel");
  ::unsetenv("CI");
  EXPECT_EQ(spec.argv, std::vector<std::string>{(t.path() / "shopify").string()});
  ASSERT_GE(spec.env.size(), 3u);
  const auto n = spec.env.size();
  EXPECT_EQ(spec.env[n - 3], (std::pair<std::string, std::string>("PATH", t.path().string() + ":rel")));
  EXPECT_EQ(spec.env[n - 2], (std::pair<std::string, std::string>("CI", "1")));
  EXPECT_EQ(spec.env[n - 1], (std::pair<std::string, std::string>("NO_COLOR", "1")));
  for (std::size_t i = 0; i + 3 < n; ++i) EXPECT_NE(spec.env[i].first, "CI");
  EXPECT_FALSE(spec.stdin_data.has_value());
  // Not found: the bare name, searched on that PATH when started.
  EXPECT_EQ(runtime::cli_command("node", t.path().string()).argv, std::vector<std::string>{"node"});
}

TEST(FirstJsonValue, Cases) {
  auto value = [](std::string_view s) { return deploy::first_json_value(s); };
  EXPECT_EQ(value("Warning: old CLI\n[{\"id\": 1}] trailing text {"), nlohmann::json::parse(R"([{"id":1}])"));
  EXPECT_EQ(value("x {\"a\": [1, 2]}\n{\"b\": 2}"), nlohmann::json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(value("no json here"), std::nullopt);
  EXPECT_EQ(value("cut [1, 2"), std::nullopt);
  // Only the first "{" or "[" is tried, even when a later one would read.
  EXPECT_EQ(value("[oops] {\"a\": 1}"), std::nullopt);
  // Nesting up to 128 reads; 129 does not.
  EXPECT_TRUE(value(std::string(128, '[') + std::string(128, ']')).has_value());
  EXPECT_FALSE(value(std::string(129, '[') + std::string(129, ']')).has_value());
}

TEST(ParseCliFailure, Cases) {
  const std::string advice = " \u2014 Sign in with Shopify, or save a Theme Access password for this store.";
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      // A structured error with next steps.
      {"progress\n{\"error\": {\"message\": \"Theme not found\", \"nextSteps\": [\"Run theme list\", \"x\"]}}",
       "Theme not found Run theme list"},
      // A structured error without next steps, white space collapsed.
      {"{\"error\": {\"message\": \"  Upload   failed \\n now \"}}", "Upload failed now"},
      // A message that is not a string falls back to the framed text.
      {"{\"error\": {\"message\": 5}}\nplain words", "plain words"},
      // A framed box: borders, the word error and the investigation hint dropped.
      {"\u256d\u2500 error \u2500\u2500\u2500\u2500\u256e\n\u2502                 \u2502\n"
       "\u2502 You are not logged in \u2502\r\n\u2502 To investigate, run x \u2502\n"
       "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u256f",
       "You are not logged in" + advice},
      // JSON-looking and markup lines dropped, the rest joined.
      {"  [1,2]\n<html>\n\"quoted\"\n}\nfirst\n  second  ", "first second"},
      {"", "The Shopify CLI failed without a message"},
      {"\n   \n", "The Shopify CLI failed without a message"},
      {"{\"error\": {\"message\": \"\"}}", "The Shopify CLI failed without a message"},
      {"Unauthorized access to this store", "Unauthorized access to this store" + advice},
  };
  for (const auto& c : cases) EXPECT_EQ(deploy::parse_cli_failure(c.input), c.expected) << c.input;

  // 700 characters mentioning Unauthorized: cut to 600, the advice lost.
  std::string long_text = "Unauthorized " + std::string(687, 'x');
  std::string cut = deploy::parse_cli_failure(long_text);
  EXPECT_EQ(cut, long_text.substr(0, 600));
  // The cut counts characters, not bytes; the advice counts too.
  std::string wide;
  for (int i = 0; i < 580; ++i) wide += "\u00e9";
  std::string with_advice = deploy::parse_cli_failure("log in " + wide);
  EXPECT_EQ(text::char_count(with_advice), 600u);
  EXPECT_EQ(with_advice, text::take_chars("log in " + wide + advice, 600));
}

TEST(StripAnsi, Cases) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"\x1b[32mok\x1b[0m \x1b]0;title\x07link\x1b]2;other\x1b\\", "ok link"},
      {"end\x1b", "end"},
      {"a\x1b(Bb", "aBb"},
      {"keep\tcontrol\x01", "keep\tcontrol\x01"},
      {"\x1b]8;;x\x1b\x07" "after", "after"},  // ESC then BEL ends the command
      {"\x1b]unterminated", ""},
      {"\x1b\xc3\xa9rest", "rest"},         // ESC and a whole two-byte character
      {"\x1b[1;31", ""},                    // an unfinished sequence runs to the end
  };
  for (const auto& c : cases) EXPECT_EQ(shopify::strip_ansi(c.input), c.expected);
}

}  // namespace
}  // namespace quillmark
