// The theme-editor pull through the fake CLI, the editor-owned files and the
// theme JSON comparison.
#include "shopify/editor_pull.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "../../../tests/fakes/shopify_cli/fake_cli.hpp"

namespace quillmark::deploy {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Writes "{}" so each file is valid JSON, creating its parent folders first.
void touch(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << "{}";
}

// Lists the entries in temp whose names start with quillmark-pull-, the prefix of the pull
// folders; an empty result shows that a failed pull removed its folder.
std::vector<std::string> pull_folders(const stdfs::path& temp) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(temp)) {
    const std::string name = e.path().filename();
    if (name.rfind("quillmark-pull-", 0) == 0) out.push_back(name);
  }
  return out;
}

// The fake CLI is written as bin/shopify and the project and temp folders are created; pull()
// searches bin before the system folders and passes theme 4242, a store and a password.
class EditorPull : public ::testing::Test {
 protected:
  EditorPull() : cli(t.path() / "fake") {
    cli.write_program(t.path() / "bin" / "shopify");
    stdfs::create_directories(project);
    stdfs::create_directories(temp);
  }
  Result<stdfs::path> pull(std::chrono::milliseconds limit = 20s) {
    return pull_editor_files(project, 4242, {"shop.myshopify.com", "shptka_x"}, limit,
                             (t.path() / "bin").string() + ":/usr/bin:/bin", temp);
  }
  TempDir t;
  fakes::FakeCli cli;
  stdfs::path project = t.path() / "project", temp = t.path() / "tmp";
};

TEST_F(EditorPull, PullsIntoAPrivateFolderWithTheExactArguments) {
  // The fake writes these two files into the --path folder it is given.
  cli.answer("theme pull", {{"files", {{"templates/index.json", "{\"sections\": {}}"},
                                       {"config/settings_data.json", "{}"}}}});
  auto folder = pull();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->parent_path(), temp);
  // The folder name is the prefix plus 12 more characters, and its mode 0700 lets only the owner
  // reach what was pulled.
  EXPECT_EQ(folder->filename().string().size(), std::string("quillmark-pull-").size() + 12);
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Paths come back relative to the folder, with / separators, in sorted order.
  EXPECT_EQ(editor_owned_files(*folder),
            (std::vector<std::string>{"config/settings_data.json", "templates/index.json"}));
  auto call = cli.calls().at(0);
  // The argument list must match exactly: --nodelete, the theme id as text, the private folder as
  // --path, and --only globs for templates, sections and settings_data. The CLI runs in the
  // project folder and receives the password as its token.
  EXPECT_EQ(call["argv"], nlohmann::json({"theme", "pull", "--no-color", "--nodelete", "--theme", "4242", "--store",
                                          "shop.myshopify.com", "--path", folder->string(), "--only",
                                          "templates/*.json", "--only", "sections/*.json", "--only",
                                          "config/settings_data.json"}));
  EXPECT_EQ(call["cwd"], project.string());
  EXPECT_EQ(call["token"], "shptka_x");
}

TEST_F(EditorPull, AFailedOrTimedOutPullLeavesNoFolder) {
  // A nonzero exit reports the CLI's stderr as the error even though the fake wrote files first,
  // and the folder is still removed.
  cli.answer("theme pull", {{"stderr", "Theme not found"}, {"exit", 1}, {"files", {{"templates/a.json", "{}"}}}});
  EXPECT_EQ(pull().error(), "Theme not found");
  EXPECT_TRUE(pull_folders(temp).empty());
  cli.answer("theme pull", {{"hang", true}});
  EXPECT_EQ(pull(300ms).error(), "The Shopify CLI timed out");
  EXPECT_TRUE(pull_folders(temp).empty());
  // A temporary folder that cannot be written to: the system's text, no CLI run.
  cli.clear_log();
  auto none = pull_editor_files(project, 1, {"s", std::nullopt}, 20s, (t.path() / "bin").string(), t.path() / "missing");
  EXPECT_EQ(none.error(), "No such file or directory");
  EXPECT_TRUE(cli.calls().empty());
}

TEST(EditorOwnedFiles, TheEditorsFilesOnly) {
  TempDir t;
  const stdfs::path r = t.path();
  // Only .json files directly in templates or sections, one folder down in templates/customers,
  // and config/settings_data.json count; deeper folders, .liquid files, settings_schema, snippets
  // and a file named json with no dot are left out, while templates/.json is kept.
  for (const char* f : {"templates/index.json", "templates/customers/login.json", "templates/product.liquid",
                        "sections/header-group.json", "config/settings_data.json", "config/settings_schema.json",
                        "templates/.json", "templates/customers/deeper/x.json", "sections/json", "snippets/a.json"})
    touch(r / f);
  // A folder named foo.json and a dangling link are skipped, a link to a regular file counts, and
  // a missing root gives an empty list.
  stdfs::create_directories(r / "templates" / "foo.json");  // a folder is no file
  stdfs::create_symlink(r / "templates" / "index.json", r / "sections" / "linked.json");
  stdfs::create_symlink(r / "nowhere.json", r / "sections" / "dangling.json");
  EXPECT_EQ(editor_owned_files(r),
            (std::vector<std::string>{"config/settings_data.json", "sections/header-group.json", "sections/linked.json",
                                      "templates/.json", "templates/customers/login.json", "templates/index.json"}));
  EXPECT_TRUE(editor_owned_files(r / "missing").empty());
}

TEST(SameThemeJson, Cases) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Text that parses compares by value, so white space, key order, comments and a byte-order mark
  // do not matter, while array order, an integer against a float (1 vs 1.0) and null against an
  // absent key do; 1.0 equals 1.00.
  const Case cases[] = {
      {"{\"a\": 1, \"b\": [1, 2]}", "{\n  \"b\": [1,2],\n  \"a\": 1\n}", true},  // white space and key order
      {"/* editor */ {\"a\": 1}", "{\"a\": 1} // note", true},                   // comments
      {"\xef\xbb\xbf{\"a\": \"x\"}", "{\"a\": \"x\"}", true},                     // a byte-order mark
      {"[1, 2]", "[2, 1]", false},
      {"{\"a\": 1}", "{\"a\": 1.0}", false},
      {"{\"a\": 1.0}", "{\"a\": 1.00}", true},
      {"{\"a\": -1}", "{\"a\": 18446744073709551615}", false},
      {"{\"a\": 5}", "{\"a\": 5}", true},
      {"{\"a\": {\"b\": null}}", "{\"a\": {}}", false},
      {"not json", "\"not json\"", false},
      {"not json", "not json", true},
      {"{\"a\": 1", "{\"a\": 1", true},
      {"{\"a\": 1", "{\"a\": 1 ", false},
  };
  // Text that does not parse compares as raw text: identical broken text is the same, a trailing
  // space makes it differ, and unparsable text never equals a JSON string.
  for (const auto& c : cases) EXPECT_EQ(same_theme_json(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace quillmark::deploy
