#pragma once
// A project for the checks of a request's changes: a copy of the classic theme,
// completed by the test's own files, committed in a real repository whose
// first commit is where the request began; the test then changes files as
// the request would.
#include <filesystem>
#include <map>
#include <string>

#include "../../../workspace/tests/git_fixture.hpp"
#include "files.hpp"

namespace quillmark::agent_testing {

class ThemeRepo {
 public:
  explicit ThemeRepo(const std::map<std::string, std::string>& files = {}) {
    git::testing::isolate_git_config();
    tmp_ = git::testing::make_temp_dir("checks");
    dir = tmp_ / "shop";
    std::filesystem::copy(std::filesystem::path(QM_SOURCE_ROOT) / "tests/fixtures/themes/classic", dir,
                          std::filesystem::copy_options::recursive);
    write(files);
    start = commit();
  }
  ~ThemeRepo() {
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }
  ThemeRepo(const ThemeRepo&) = delete;
  ThemeRepo& operator=(const ThemeRepo&) = delete;

  void write(const std::map<std::string, std::string>& files) const {
    for (const auto& [path, text] : files) put(dir / path, text);
  }
  // Commits everything; the new commit's short id.
  std::string commit() const {
    EXPECT_TRUE(git::init_job(dir).ok());
    auto id = git::commit_all_job(dir, "start");
    EXPECT_TRUE(id.ok() && id->has_value());
    return id.ok() && id->has_value() ? **id : std::string();
  }
  // Where the project sits (outside it: the temporary folder around it).
  const std::filesystem::path& outside() const { return tmp_; }

  std::filesystem::path dir;
  std::string start;

 private:
  std::filesystem::path tmp_;
};

}  // namespace quillmark::agent_testing
