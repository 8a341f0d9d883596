// A new user's first command, as the README gives it: after scripts/build.sh
// the program it names exists and opens its window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/harness.hpp"
#include "support/program.hpp"

namespace {

namespace fs = std::filesystem;

// The README's first command: its first indented (code) line.
std::string first_command(const std::string& readme) {
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos) return line.substr(4);
  return {};
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(Readme, TheFirstCommandStartsTheProgramTheBuildMakes) {
  std::string command = first_command(qmtest::read_text(fs::path(QM_SOURCE_ROOT) / "README.md"));
  ASSERT_NE(command.find("bash scripts/build.sh"), std::string::npos) << command;
  // The program is what the command runs last.
  std::string program = trim(command.substr(command.rfind("&&") + 2));
  ASSERT_EQ(program.rfind("./build/", 0), 0u) << program;

  // scripts/build.sh builds into build/; this build stands for it, wherever it lies.
  std::string build_script = qmtest::read_text(fs::path(QM_SOURCE_ROOT) / "scripts" / "build.sh");
  ASSERT_NE(build_script.find("cmake -S . -B build "), std::string::npos);
  fs::path in_build = fs::path(program.substr(std::string("./build/").size()));
  fs::path path = fs::path(QM_BUILD_ROOT) / in_build;
  ASSERT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
  EXPECT_TRUE(fs::equivalent(path, QM_QUILLMARK_BIN)) << path << " is not the program the build makes";

  auto home = qmtest::temp_dir("readme");
  qmtest::Program run({}, home, {}, {}, path.string());
  EXPECT_TRUE(run.wait_for("[shell] main page loaded from app://localhost")) << run.err();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
}

}  // namespace
