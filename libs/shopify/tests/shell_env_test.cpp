/*
 * Tests how a search PATH is built and merged, and how a login shell's PATH is read. The shell is
 * run with -ilc and a printf that wraps $PATH between start and end markers, and the output
 * between the markers is trimmed. Failures, hangs and missing programs all give no value.
 * LoginPathCell keeps the first successful capture, for later calls and for concurrent ones alike.
 * user_shell picks the SHELL variable, then the account's shell, then /bin/zsh if installed, else
 * /bin/sh.
 */
#include "shopify/shell_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillmark::shell_env {
namespace {

namespace stdfs = std::filesystem;

TEST(SearchPath, AddsTheUsualFoldersOnce) {
  // Folders already present are not added again, and "/opt/homebrew/bin/" matches
  // "/opt/homebrew/bin" despite the trailing slash. Without a home, the home folders appear as
  // bare relative names; without a PATH, only the added list remains.
  EXPECT_EQ(search_path(std::string("/usr/bin:/opt/homebrew/bin/"), std::string("/Users/m")),
            "/usr/bin:/opt/homebrew/bin/:/usr/local/bin:/Users/m/.local/bin:/Users/m/.npm-global/bin:"
            "/Users/m/.volta/bin:/Users/m/.bun/bin");
  EXPECT_EQ(search_path(std::string("/usr/bin"), std::nullopt),
            "/usr/bin:/opt/homebrew/bin:/usr/local/bin:.local/bin:.npm-global/bin:.volta/bin:.bun/bin");
  EXPECT_EQ(search_path(std::nullopt, std::string("/h")),
            "/opt/homebrew/bin:/usr/local/bin:/h/.local/bin:/h/.npm-global/bin:/h/.volta/bin:/h/.bun/bin");
  // The comparison normalises spelling: "/usr//local/./bin" counts as /usr/local/bin and
  // "/h/.bun/bin/" as /h/.bun/bin, so neither is added again, while the original spelling is kept.
  EXPECT_EQ(search_path(std::string("/usr//local/./bin:/h/.bun/bin/"), std::string("/h")),
            "/usr//local/./bin:/h/.bun/bin/:/opt/homebrew/bin:/h/.local/bin:/h/.npm-global/bin:/h/.volta/bin");
  // A home folder holding ":" cannot be joined.
  EXPECT_EQ(search_path(std::string("/usr/bin"), std::string("/we:ird")), "");
}

TEST(SearchPath, AppendMissingKeepsTheBaseOrder) {
  // The base keeps its order and spelling; only "/y" is new, because "/usr/local/bin" equals
  // "/usr/local/bin/".
  EXPECT_EQ(append_missing("/x/bin:/usr/local/bin/", "/usr/local/bin:/y:/x/bin"), "/x/bin:/usr/local/bin/:/y");
  EXPECT_EQ(login_path_value(std::nullopt, "/a:/b"), "/a:/b");
  // The login path comes first, then the default's missing entries: "/z" then "/a", with the
  // duplicate "/z" dropped.
  EXPECT_EQ(login_path_value(std::string("/z"), "/a:/z"), "/z:/a");
}

class LoginShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qm-shell-env-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { stdfs::remove_all(dir); }

  // A stand-in login shell: a script that records its arguments, runs `body`,
  // and hands the command it was given to /bin/sh.
  LoginShell fake_shell(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The counter gives each script its own name, so several shells in one test don't overwrite
    // each other.
    stdfs::path script = dir / ("shell" + std::to_string(count++));
    // The script writes its arguments one per line to dir/argv before running the body; argv()
    // reads that file back.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "argv").string() << "'\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
    LoginShell s;
    s.program = script.string();
    s.env = {{"PATH", "/usr/bin:/bin"}};
    s.limit = limit;
    // The short grace keeps the hang test quick after the limit is reached.
    s.kill_grace = std::chrono::milliseconds(100);
    return s;
  }
  std::string argv() {
    std::ifstream in(dir / "argv");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  stdfs::path dir;
  int count = 0;
};

TEST_F(LoginShellTest, TextBetweenTheMarkersTrimmed) {
  // Greeting text, spaces around the value, words after the end marker and exit code 3 all still
  // give the trimmed PATH.
  LoginShell s = fake_shell(
      "echo 'Welcome back!'\n"
      "PATH='  /opt/tools/bin:/usr/bin  ' /bin/sh -c \"$2\"\n"
      "echo ' trailing words __QUILLMARK_PATH_END__'\n"
      "exit 3");
  EXPECT_EQ(read_login_path(s), "/opt/tools/bin:/usr/bin");
  // The shell gets two arguments: "-ilc" and the printf command, which the body runs as "$2".
  EXPECT_EQ(argv(), "-ilc\nprintf '%s%s%s' '__QUILLMARK_PATH_START__' \"$PATH\" '__QUILLMARK_PATH_END__'\n");
}

TEST_F(LoginShellTest, NoPathInEveryFailure) {
  struct Case {
    const char* what;
    std::string body;
  };
  std::vector<Case> cases = {
      {"no markers", "echo /usr/bin"},
      {"no end marker", "printf '__QUILLMARK_PATH_START__/usr/bin'"},
      {"end before start", "printf '__QUILLMARK_PATH_END__/usr/bin__QUILLMARK_PATH_START__'"},
      {"empty PATH", "printf '__QUILLMARK_PATH_START__  \\n __QUILLMARK_PATH_END__'"},
  };
  // Each malformed output gives no value; so does a whitespace-only PATH.
  for (const auto& c : cases) EXPECT_FALSE(read_login_path(fake_shell(c.body))) << c.what;
  LoginShell missing;
  missing.program = (dir / "no-such-shell").string();
  EXPECT_FALSE(read_login_path(missing));
}

TEST_F(LoginShellTest, AHangingShellIsGivenUpAtTheLimit) {
  LoginShell s = fake_shell("exec sleep 30", std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_login_path(s));
  // The 200 ms limit ends the 30 s sleep well before ten seconds have passed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  LoginPathCell cell;
  // When reading fails, capture returns the default it was given.
  EXPECT_EQ(cell.capture(s, "/default:/bin"), "/default:/bin");
}

TEST_F(LoginShellTest, FirstCaptureWins) {
  LoginPathCell cell;
  EXPECT_FALSE(cell.get());
  LoginShell first = fake_shell("PATH=/first/bin /bin/sh -c \"$2\"");
  LoginShell second = fake_shell("PATH=/second/bin /bin/sh -c \"$2\"");
  // The login "/first/bin" comes first; "/first/bin/" in the default is its duplicate, so only
  // "/usr/bin" follows.
  EXPECT_EQ(cell.capture(first, "/usr/bin:/first/bin/"), "/first/bin:/usr/bin");
  // A later capture returns the stored value, ignoring the new shell and the new default.
  EXPECT_EQ(cell.capture(second, "/usr/bin"), "/first/bin:/usr/bin");
  EXPECT_EQ(cell.get(), "/first/bin:/usr/bin");

  // Two captures at once: one value, whichever finished first, for both.
  LoginPathCell shared;
  std::string a, b;
  std::thread ta([&] { a = shared.capture(first, "/usr/bin"); });
  std::thread tb([&] { b = shared.capture(second, "/usr/bin"); });
  ta.join();
  tb.join();
  // Whichever thread stored first, both threads must see the same value.
  EXPECT_TRUE(a == "/first/bin:/usr/bin" || a == "/second/bin:/usr/bin") << a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(shared.get(), a);
}

TEST(UserShell, VariableThenAccountThenAnInstalledFallback) {
  struct Case {
    std::optional<std::string> variable, account;
    bool zsh_installed;
    std::string shell;
  };
  // An empty value or one holding byte \xff is skipped like an unset one, in the variable and in
  // the account field alike.
  const Case cases[] = {
      {"/usr/bin/fish", "/bin/bash", true, "/usr/bin/fish"},
      {"", "/bin/bash", true, "/bin/bash"},
      {"/bin/\xff", "/bin/bash", true, "/bin/bash"},
      {std::nullopt, "/bin/bash", false, "/bin/bash"},
      {std::nullopt, "", true, "/bin/zsh"},
      {std::nullopt, "/bin/\xfe", false, "/bin/sh"},
      {std::nullopt, std::nullopt, true, "/bin/zsh"},
      {std::nullopt, std::nullopt, false, "/bin/sh"},
  };
  for (const auto& c : cases) {
    ShellSources sources;
    sources.variable = c.variable;
    sources.account = c.account;
    // Only /bin/zsh counts as installed, and only in cases that say so.
    sources.installed = [&](const std::string& path) { return c.zsh_installed && path == "/bin/zsh"; };
    EXPECT_EQ(user_shell(sources), c.shell) << c.variable.value_or("(unset)") << " / " << c.account.value_or("(none)");
  }
}

TEST(UserShell, OfThisProcess) {
  const char* saved = std::getenv("SHELL");
  // The saved value is restored at the end only if SHELL was set at the start.
  std::string keep = saved ? saved : "";
  ::setenv("SHELL", "/usr/bin/fish", 1);
  EXPECT_EQ(user_shell(), "/usr/bin/fish");
  EXPECT_EQ(default_login_shell().program, "/usr/bin/fish");
  EXPECT_FALSE(default_login_shell().env.empty());
  // Without SHELL: the account's shell, which this machine's user database has.
  ::unsetenv("SHELL");
  ShellSources sources = current_shell_sources();
  EXPECT_FALSE(sources.variable);
  ASSERT_TRUE(sources.account);
  // An empty account shell falls through to the same fallback that user_shell(sources) applies.
  EXPECT_EQ(user_shell(), sources.account->empty() ? user_shell(sources) : *sources.account);
  EXPECT_TRUE(sources.installed("/bin/sh"));
  // The real installed check rejects /etc/passwd and the /bin directory but accepts /bin/sh.
  EXPECT_FALSE(sources.installed("/etc/passwd"));
  EXPECT_FALSE(sources.installed("/bin"));
  if (saved) ::setenv("SHELL", keep.c_str(), 1);
}

}  // namespace
}  // namespace quillmark::shell_env
