/*
 * Tests theme_path, which turns a path argument from a tool call into an absolute path under the
 * canonical project folder, or refuses it with one of the sentences built in tool_answers.hpp.
 * Whether the path is for writing changes the outcome for some cases. Accepted cases cover
 * trimming, "./" prefixes, bare folders, uppercase extensions and folders not yet created. Refused
 * cases cover escapes, odd spellings, files outside the theme folders, unwritable extensions, git
 * folder names and links. Each test builds its own TempTheme, and the last test checks the error
 * for a missing project folder.
 */
#include "agent/tools/theme_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/tests/support/tool_answers.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::tools {
namespace {

namespace fs = std::filesystem;
using theme::testing::TempTheme;
using agent_testing::kOnlyThemeFolders;
using agent_testing::not_theme_path;
using agent_testing::through_link;
using agent_testing::cant_write;

TEST(ThemePath, AcceptedPathsResolveInsideTheCanonicalProject) {
  TempTheme t;
  t.write("sections/header.liquid", "x");
  // Results are compared with the canonical root, so a root reached through a link still yields
  // the same resolved path.
  fs::path root = fs::canonical(t.root());
  struct Case { const char* arg; const char* rel; bool writing; };
  // Surrounding spaces and the trailing newline are trimmed, and repeated "./" is dropped. A bare
  // folder is accepted. "CSS" is writable despite its case, while "PNG" is accepted here only
  // because the call is a read. "sections/new" does not exist yet but may be written into.
  const Case cases[] = {
      {"./sections/header.liquid", "sections/header.liquid", false},
      {"  ././sections/header.liquid\n", "sections/header.liquid", true},
      {"templates", "templates", false},
      {"assets/theme.CSS", "assets/theme.CSS", true},
      {"assets/logo.PNG", "assets/logo.PNG", false},
      {"sections/new/file.liquid", "sections/new/file.liquid", true},
  };
  for (const auto& c : cases) {
    auto r = theme_path(t.root(), c.arg, c.writing);
    ASSERT_TRUE(r.ok()) << c.arg << ": " << r.error();
    EXPECT_EQ(r.value(), root / c.rel) << c.arg;
  }
}

TEST(ThemePath, RefusalsGiveTheirSentence) {
  TempTheme t;
  t.mkdir("sections");
  t.mkdir("snippets");
  struct Case { const char* arg; bool writing; std::string want; };
  // Each refusal is compared word for word. The empty path and a doubled slash get the same
  // not_theme_path sentence as escapes. A file at the root gets kOnlyThemeFolders, and a name with
  // no extension gives cant_write with an empty extension.
  const Case cases[] = {
      {"../x", false, not_theme_path("../x")},
      {"/etc/x", false, not_theme_path("/etc/x")},
      {"-x", false, not_theme_path("-x")},
      {"a:b", false, not_theme_path("a:b")},
      {"sections//x", false, not_theme_path("sections//x")},
      {"sections/../../x", false, not_theme_path("sections/../../x")},
      {"", false, not_theme_path("")},
      {"AGENTS.md", false, kOnlyThemeFolders},
      {"README.md", false, kOnlyThemeFolders},
      {"assets/logo.PNG", true, cant_write("png")},
      {"snippets/readme", true, cant_write("")},
      // Files under a .git folder are invisible to git: never committed nor undoable.
      {"sections/.git/config", false, not_theme_path("sections/.git/config")},
      {"snippets/.GIT/x", false, not_theme_path("snippets/.GIT/x")},
      // Nor can the repository hold these: a write of one would stop every commit.
      {"sections/.git./config.txt", true, not_theme_path("sections/.git./config.txt")},
      {"sections/.Git .../x.liquid", true, not_theme_path("sections/.Git .../x.liquid")},
      {"snippets/GIT~1/x.liquid", true, not_theme_path("snippets/GIT~1/x.liquid")},
      {"snippets/git~1", false, not_theme_path("snippets/git~1")},
  };
  // ASSERT_FALSE stops at the first path that is accepted, so its argument is the one printed.
  for (const auto& c : cases) {
    auto r = theme_path(t.root(), c.arg, c.writing);
    ASSERT_FALSE(r.ok()) << c.arg;
    EXPECT_EQ(r.error(), c.want) << c.arg;
  }
}

TEST(ThemePath, ALinkAnywhereInThePathIsRefusedEvenForReading) {
  TempTheme t;
  t.write("sections/a.liquid", "x");
  t.mkdir("outside");
  // The link's target lies inside the theme itself, so the refusal is about the link, not where it
  // leads. Paths below it are refused even when no file exists there.
  fs::create_directory_symlink(t.root() / "outside", t.root() / "snippets");
  fs::create_symlink(t.root() / "sections/a.liquid", t.root() / "sections/b.liquid");
  for (const char* p : {"snippets/x.liquid", "snippets/deeper/x.liquid", "sections/b.liquid"}) {
    // Links are refused in both modes, not only for writes.
    for (bool writing : {false, true}) {
      auto r = theme_path(t.root(), p, writing);
      ASSERT_FALSE(r.ok()) << p;
      EXPECT_EQ(r.error(), "“" + std::string(p) + "” goes through a link; links aren't followed.") << p;
    }
  }
  // The project folder itself may be reached through a link.
  fs::path alias = t.root().string() + "-alias";
  // Only the project folder argument may be a link. The result is still given under the real
  // folder, as the comparison with fs::canonical shows.
  fs::create_directory_symlink(t.root(), alias);
  auto r = theme_path(alias, "sections/a.liquid", false);
  // The alias is removed before the assertions, so a failed ASSERT cannot leave it behind.
  fs::remove(alias);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), fs::canonical(t.root()) / "sections/a.liquid");
}

TEST(ThemePath, AMissingProjectFolderIsReported) {
  // A project folder that does not exist gives an error prefixed "project folder: " rather than
  // one of the path sentences.
  auto r = theme_path("/nonexistent-quillmark-project", "sections/a.liquid", false);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("project folder: ")) << r.error();
}

}  // namespace
}  // namespace quillmark::tools
