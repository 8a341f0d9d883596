// The tool check: version lines read, tools run through the fake CLI and a
// fake node, and env_check with a tool only on the login shell's PATH.
#include "shopify/toolchain.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"

namespace quillmark::toolchain {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::TempDir;

// The cases show which token counts: it must start at the line's start, after a non-letter, or
// after a 'v' or 'V' that follows no letter; it needs at least major.minor, a missing patch
// becomes 0, extra parts are dropped, and a part too large for 32 bits makes the token skipped.
TEST(ParseVersion, Lines) {
  struct Case {
    std::string line;
    std::optional<Version> expected;
  };
  const Case cases[] = {
      {"v22.23.3", Version{22, 23, 3}},
      {"V4.0", Version{4, 0, 0}},
      {"@shopify/cli/3.58.2 linux-x64 node-v22.23.3", Version{3, 58, 2}},
      {"18", std::nullopt},
      {"4.0", Version{4, 0, 0}},
      {"1.2.3.4", Version{1, 2, 3}},
      {"abc1.2 then 5.6", Version{5, 6, 0}},    // "c1" is no start
      {"xv1.2 v3.4", Version{3, 4, 0}},         // "xv1" is no start
      {"99999999999.1 7.8", Version{7, 8, 0}},  // too large for 32 bits
      {"1..2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.line), c.expected) << c.line;
}

// Both tools are fake programs in t/bin; node is written from node.py and its version text is set
// with cli.set("node", ...).
class ToolCheck : public ::testing::Test {
 protected:
  ToolCheck() : cli(t.path() / "fake") {
    bin = t.path() / "bin";
    cli.write_program(bin / "shopify");
    cli.write_program(bin / "node", "node.py");
  }
  // Row 0 of tool_table is node and row 1 shopify; bin is the whole search path.
  ToolStatus check(int row, std::chrono::milliseconds limit = 20s) {
    return check_toolchain(tool_table()[row], bin.string(), limit);
  }

  TempDir t;
  fakes::FakeCli cli;
  stdfs::path bin;
};

TEST_F(ToolCheck, VersionsAndStates) {
  struct Case {
    int row;
    nlohmann::json answer;  // node: its version text; shopify: the `version` answer
    std::string state;
    std::optional<std::string> version;
  };
  // Node's minimum is 22.12, so 20.18.1 is outdated and 22.12.0 exactly is ready; shopify's is
  // 4.0, so 3.58.2 is outdated. A version on stderr is read too, and output with no version leaves
  // the tool ready with none.
  const Case cases[] = {
      {0, "v22.23.3", "ready", "22.23.3"},
      {0, "v20.18.1", "outdated", "20.18.1"},
      {0, "v22.12.0", "ready", "22.12.0"},
      {1, {{"stderr", "4.9.4\n"}}, "ready", "4.9.4"},
      {1, {{"stdout", "\n  @shopify/cli/3.58.2 linux-x64 node-v22.23.3\n"}}, "outdated", "3.58.2"},
      {1, {{"stdout", "18\n"}}, "ready", std::nullopt},
      {1, {{"stdout", "4.0"}, {"exit", 1}}, "ready", "4.0.0"},  // the exit status is not looked at
  };
  for (const auto& c : cases) {
    if (c.row == 0)
      cli.set("node", {{"version", c.answer}});
    else
      cli.answer("version", c.answer);
    ToolStatus s = check(c.row);
    EXPECT_EQ(s.state, c.state) << c.answer;
    EXPECT_EQ(s.version, c.version) << c.answer;
    EXPECT_EQ(s.path, (bin / (c.row == 0 ? "node" : "shopify")).string());
  }
}

TEST_F(ToolCheck, AHangingToolIsReadyWithoutVersionAtTheLimit) {
  cli.answer("version", {{"hang", true}});
  // The 300 ms limit ends the hanging version call; the tool was found, so it stays ready with no
  // version.
  ToolStatus s = check(1, 300ms);
  EXPECT_EQ(s.state, "ready");
  EXPECT_EQ(s.version, std::nullopt);
}

TEST_F(ToolCheck, MissingToolAndTheJsonForm) {
  // An empty search folder finds no node: state missing, null version and path, yet the minimum
  // and an empty install list are still filled in.
  ToolStatus node = check_toolchain(tool_table()[0], (t.path() / "empty").string(), 20s);
  EXPECT_EQ(nlohmann::ordered_json(node.to_json()).dump(),
            R"({"id":"node","name":"Node.js","purpose":"Runs the Shopify CLI","state":"missing","version":null,)"
            R"("path":null,"minimum":"22.12","install":[]})");
  cli.answer("version", {{"stdout", "4.8.2\n"}});
  // The JSON keys come out in a fixed order, and the found path is the fake in bin.
  EXPECT_EQ(nlohmann::ordered_json(check(1).to_json()).dump(),
            "{\"id\":\"shopify\",\"name\":\"Shopify CLI\",\"purpose\":\"@shopify/cli \u2014 theme init, dev, check, push\","
            R"("state":"ready","version":"4.8.2","path":")" + (bin / "shopify").string() +
                R"(","minimum":"4.0","install":["npm install -g @shopify/cli@latest"]})");
}

// The one test in this program that captures the login PATH (once per process).
TEST_F(ToolCheck, EnvCheckFindsAToolOnlyOnTheLoginShellsPath) {
  cli.set("node", {{"version", "v22.23.3"}});
  cli.answer("version", {{"stdout", "4.8.2"}});
  ::setenv("SHELL", fakes::FakeCli::source("login_shell").c_str(), 1);
  ::setenv("QM_FAKE_LOGIN_PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("PATH", (t.path() / "nothing").c_str(), 1);
  ::setenv("HOME", (t.path() / "home").c_str(), 1);
  // SHELL points at a fake login shell that reports QM_FAKE_LOGIN_PATH as its PATH, while the
  // process PATH names an empty folder, so the tools can only be found through the login shell.
  auto both = env_check(20s);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].id, "node");
  EXPECT_EQ(both[0].path, (bin / "node").string());
  EXPECT_EQ(both[0].state, "ready");
  EXPECT_EQ(both[1].id, "shopify");
  EXPECT_EQ(both[1].version, "4.8.2");
}

}  // namespace
}  // namespace quillmark::toolchain
