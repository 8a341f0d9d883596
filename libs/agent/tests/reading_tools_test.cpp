/*
 * Tests the three read-only agent tools (read a file, list files, search) against scratch theme
 * folders on disk, comparing the exact text each one returns. Every call goes through the read,
 * list and find helpers. These turn a tool result into an Answer and check that no changed paths
 * are reported. The fixtures plant files, symlinks, FIFOs and bad names inside and beside the
 * project, so each refusal, window and cap can be checked against its full expected sentence. The
 * last test compares the fast case-insensitive matcher with a slow reference that lowers every
 * line, over random text.
 */
#include "agent/tools/reading.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "theme/lookups.hpp"
#include "agent/tests/support/tool_answers.hpp"
#include "theme/tests/support/temp_theme.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::tools {
namespace {

namespace fs = std::filesystem;
using json::Json;
using theme::testing::TempTheme;
using agent_testing::kOnlyThemeFolders;
using agent_testing::not_theme_path;
using agent_testing::through_link;
using agent_testing::cant_write;
using Answer = agent_testing::ToolAnswer;
using agent_testing::answer_of;

// The reading tools never report changed files.
Answer unchanged(Answer a) {
  // The check runs inside every helper call. A tool that reports a changed path therefore fails
  // the calling test, and the answer is still returned for the test's own checks.
  EXPECT_TRUE(a.changed.empty());
  return a;
}
// These helpers pass the project root and the raw JSON arguments straight to each tool's run.
// Tests can then send arguments exactly as the agent would, including wrong types and non-object
// values.
Answer read(const fs::path& project, Json args) { return unchanged(answer_of(read_file::run(project, args))); }
Answer list(const fs::path& project, Json args) { return unchanged(answer_of(list_files::run(project, args))); }
Answer find(const fs::path& project, Json args) { return unchanged(answer_of(search::run(project, args))); }

// Builds the expected read_file body for lines from..to: the number right-aligned in five columns,
// a tab, then the prefix and number, mirroring what lines_text wrote. For example, numbered(9, 10)
// gives "    9\tline 9\n   10\tline 10\n".
std::string numbered(int from, int to, const std::string& prefix = "line ") {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("{:>5}\t{}{}\n", i, prefix, i);
  return out;
}

std::string lines_text(int n, const std::string& prefix = "line ") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + "\n";
  return out;
}

// A project folder inside a scratch folder, with a file planted beside it that
// no call may ever show.
struct Planted {
  TempTheme scratch;
  // Members are built in declaration order, so scratch must stay above project. This initializer
  // calls scratch.root().
  fs::path project = scratch.root() / "shop";
  Planted() {
    // The secret sits in the scratch root, outside shop, and holds the word PLANTED. Any answer
    // that leaks it fails the find check in the case loop.
    scratch.write("secret.txt", "PLANTED SECRET\n");
    // Writing header.liquid also creates shop/sections, which the later links are placed in.
    scratch.write("shop/sections/header.liquid", "<header>\n");
  }
};

TEST(ReadFile, HostilePathsAreRefusedWithTheirSentence) {
  Planted p;
  fs::create_directories(p.scratch.root() / "elsewhere");
  p.scratch.write("elsewhere/x.liquid", "PLANTED SECRET\n");
  // The whole snippets folder becomes a link to a folder outside the project that holds another
  // planted secret.
  fs::create_directory_symlink(p.scratch.root() / "elsewhere", p.project / "snippets");
  // This link stays inside the project, yet the cases expect it to be refused like the others: any
  // link on the way is refused, wherever it leads.
  fs::create_symlink(p.project / "sections/header.liquid", p.project / "sections/inside.liquid");
  fs::create_symlink(p.scratch.root() / "secret.txt", p.project / "sections/outside.liquid");
  fs::create_symlink(p.project / "sections/none.liquid", p.project / "sections/dangling.liquid");
  // A root AGENTS.md that is a link gets the theme-folders refusal, not the link sentence. Only a
  // regular AGENTS.md is readable.
  fs::create_symlink(p.scratch.root() / "secret.txt", p.project / "AGENTS.md");
  p.scratch.write("shop/templates/index.json", "{}");
  p.scratch.write("shop/sections/.git/config", "PLANTED SECRET\n");

  // The explicit length 12 keeps the embedded NUL. Building from the literal alone would stop the
  // string at it.
  std::string with_nul("sections/a\0b", 12);
  std::string long_path = "sections/" + std::string(503, 'a');
  ASSERT_EQ(long_path.size(), 512u);
  // 9 + 300 + 7 = 316 characters. It passes the path checks and is reported as not existing,
  // unlike the 512-character path above, which is refused as a path.
  std::string long_name = "sections/" + std::string(300, 'n') + ".liquid";
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"../x", not_theme_path("../x")},
      {"sections/../../x", not_theme_path("sections/../../x")},
      {"sections\\..\\x", not_theme_path("sections\\..\\x")},
      {"/etc/passwd", not_theme_path("/etc/passwd")},
      {"-x", not_theme_path("-x")},
      {"a:b", not_theme_path("a:b")},
      {"sections//x", not_theme_path("sections//x")},
      {"sections/", not_theme_path("sections/")},
      {with_nul, not_theme_path(with_nul)},
      {long_path, not_theme_path(long_path)},
      {".git/config", kOnlyThemeFolders},
      {"README.md", kOnlyThemeFolders},
      {"SECTIONS/x", kOnlyThemeFolders},
      {"~/x", kOnlyThemeFolders},
      {"sections/.git/config", not_theme_path("sections/.git/config")},
      {"snippets/x.liquid", through_link("snippets/x.liquid")},
      {"sections/inside.liquid", through_link("sections/inside.liquid")},
      {"sections/outside.liquid", through_link("sections/outside.liquid")},
      {"sections/dangling.liquid", through_link("sections/dangling.liquid")},
      {"AGENTS.md", kOnlyThemeFolders},
      {long_name, long_name + " doesn't exist"},
      {"templates", "templates is a folder; use list_files"},
      {"sections/missing.liquid", "sections/missing.liquid doesn't exist"},
  };
  // Each case must fail with its exact sentence. The word PLANTED must appear nowhere in the
  // answer, so no refusal echoes what a link points to.
  for (const auto& c : cases) {
    Answer a = read(p.project, {{"path", c.path}});
    EXPECT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.text, c.want) << c.path;
    EXPECT_EQ(a.text.find("PLANTED"), std::string::npos) << c.path;
  }
  // A non-string path and a non-object argument list both get the same missing-path sentence.
  EXPECT_EQ(read(p.project, {{"path", 3}}).text, "missing “path”");
  EXPECT_EQ(read(p.project, Json::array()).text, "missing “path”");
}

TEST(ReadFile, AgentsMdIsReadOnlyAsARegularFile) {
  Planted p;
  p.scratch.write("shop/AGENTS.md", "Use the brand colours.\n");
  // The leading space and "./" are accepted, and the header echoes the path exactly as it was
  // given.
  Answer a = read(p.project, {{"path", " ./AGENTS.md"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, " ./AGENTS.md (1 lines)\n    1\tUse the brand colours.\n");
}

TEST(ReadFile, WindowsOfTheFile) {
  TempTheme t;
  t.write("snippets/250.liquid", lines_text(250));
  t.write("snippets/251.liquid", lines_text(251));
  t.write("snippets/280.liquid", lines_text(280));
  t.write("snippets/20.liquid", lines_text(20));
  t.write("snippets/crlf.liquid", "one\r\ntwo\r\n");
  t.write("snippets/empty.liquid", "");
  t.write("snippets/open.liquid", "a\nb");
  // The largest unsigned 64-bit value, used to check that from and to are clamped rather than
  // overflowing.
  const std::string huge = "18446744073709551615";
  struct Case {
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {R"({"path":"snippets/250.liquid"})", "snippets/250.liquid (250 lines)\n" + numbered(1, 250)},
      {R"({"path":"snippets/251.liquid"})",
       "snippets/251.liquid (251 lines)\n" + numbered(1, 250) + "\n… lines 251–251 not shown; use from/to or search."},
      {R"({"path":"snippets/251.liquid","from":0})",
       "snippets/251.liquid (251 lines)\n" + numbered(1, 250) + "\n… lines 251–251 not shown; use from/to or search."},
      {R"({"path":"snippets/251.liquid","from":-3})",
       "snippets/251.liquid (251 lines)\n" + numbered(1, 250) + "\n… lines 251–251 not shown; use from/to or search."},
      {R"({"path":"snippets/251.liquid","from":"5"})",
       "snippets/251.liquid (251 lines)\n" + numbered(1, 250) + "\n… lines 251–251 not shown; use from/to or search."},
      {R"({"path":"snippets/251.liquid","from":2.5})",
       "snippets/251.liquid (251 lines)\n" + numbered(1, 250) + "\n… lines 251–251 not shown; use from/to or search."},
      {R"({"path":"snippets/251.liquid","from":2})", "snippets/251.liquid (251 lines)\n" + numbered(2, 251)},
      {R"({"path":"snippets/280.liquid","from":)" + huge + "}", "snippets/280.liquid (280 lines)\n"},
      {R"({"path":"snippets/280.liquid","from":300})", "snippets/280.liquid (280 lines)\n"},
      {R"({"path":"snippets/20.liquid","to":10})",
       "snippets/20.liquid (20 lines)\n" + numbered(1, 10) + "\n… lines 11–20 not shown; use from/to or search."},
      {R"({"path":"snippets/20.liquid","from":8,"to":5})",
       "snippets/20.liquid (20 lines)\n\n… lines 6–20 not shown; use from/to or search."},
      {R"({"path":"snippets/20.liquid","from":18,"to":)" + huge + "}",
       "snippets/20.liquid (20 lines)\n" + numbered(18, 20)},
      {R"({"path":"snippets/crlf.liquid"})", "snippets/crlf.liquid (2 lines)\n    1\tone\n    2\ttwo\n"},
      {R"({"path":"snippets/empty.liquid"})", "snippets/empty.liquid (0 lines)\n"},
      {R"({"path":"snippets/open.liquid"})", "snippets/open.liquid (2 lines)\n    1\ta\n    2\tb\n"},
  };
  for (const auto& c : cases) {
    Answer a = read(t.root(), Json::parse(c.args));
    EXPECT_TRUE(a.ok) << c.args;
    EXPECT_EQ(a.text, c.want) << c.args;
  }
  // A huge "from" shows nothing of the long file rather than wrapping round.
  Answer a = read(t.root(), Json::parse(R"({"path":"snippets/251.liquid","from":)" + huge + "}"));
  // A wrapped value would land on a small line number and show lines. The check requires the bare
  // header instead.
  EXPECT_EQ(a.text, "snippets/251.liquid (251 lines)\n");
}

TEST(ReadFile, LongFilesListWhereTheirPartsStart) {
  TempTheme t;
  // Twelve lines precede the 250 filler lines, so the file has 262 lines and the note covers
  // 251–262. The dash trim markers are dropped in the outline, and "{%schema%}" counts without
  // spaces. "{% schemas %}", the end tags, the unquoted "when plain" and the empty "when ''" are
  // not parts. A when with several names lists only its first. Tags are listed before blocks.
  std::string section = "{%- stylesheet -%}\n.a {}\n{%- endstylesheet -%}\n  {% style %}\n{% endstyle %}\n"
                        "{% case block.type %}\n  {% when 'image' %}\n  {%- when \"text\", 'x' -%}\n  {% when plain %}\n"
                        "{% when '' %}\n{%schema%}\n{% schemas %}\n";
  section += lines_text(250, "filler ");
  t.write("sections/s.liquid", section);
  Answer a = read(t.root(), {{"path", "sections/s.liquid"}});
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.text.ends_with("\n… lines 251–262 not shown; use from/to or search. Parts: {% stylesheet %} at line 1, "
                               "{% style %} at line 4, {% schema %} at line 11, block image at line 7, block text at line 8"))
      << a.text;

  // 9 tags and 25 blocks: the first 8 and the first 24.
  std::string many;
  for (int i = 0; i < 9; ++i) many += "{% comment %}x{% endcomment %}\n";
  for (int i = 0; i < 25; ++i) many += "{% when 'b" + std::to_string(i) + "' %}\n";
  std::string want;
  for (int i = 0; i < 8; ++i) want += fmt::format("{}{{% comment %}} at line {}", i ? ", " : "", i + 1);
  for (int i = 0; i < 24; ++i) want += fmt::format(", block b{} at line {}", i, i + 10);
  EXPECT_EQ(outline(many), want);

  // A file without parts gets no "Parts:" list.
  t.write("snippets/plain.liquid", lines_text(260));
  // With no parts, the answer ends right after the note, with nothing appended.
  EXPECT_TRUE(read(t.root(), {{"path", "snippets/plain.liquid"}}).text.ends_with("not shown; use from/to or search."));
}

TEST(ReadFile, SizeLimitAndBinaryFiles) {
  TempTheme t;
  // A file of exactly kMaxReadBytes is still read. The refusal below shows that limit as
  // 2,097,152, one below the 2,097,153 reported for the larger file.
  t.write("assets/max.txt", std::string(kMaxReadBytes, 'a'));
  t.write("assets/over.txt", std::string(kMaxReadBytes + 1, 'a'));
  t.write("assets/logo.png", std::string("\x89PNG\r\n", 6));
  Answer max = read(t.root(), {{"path", "assets/max.txt"}});
  EXPECT_TRUE(max.ok);
  EXPECT_TRUE(max.text.starts_with("assets/max.txt (1 lines)\n    1\taaaa"));
  // The single long line exceeds the output limit, so the text is cut and ends with the cut note.
  EXPECT_TRUE(max.text.ends_with(kOutputCutNote));
  Answer over = read(t.root(), {{"path", "assets/over.txt"}});
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.text, "assets/over.txt is too large to read (2097153 bytes)");
  Answer binary = read(t.root(), {{"path", "assets/logo.png"}});
  // A binary file is a successful answer naming its size, not a failure.
  EXPECT_TRUE(binary.ok);
  EXPECT_EQ(binary.text, "assets/logo.png is a binary file (6 bytes)");
}

TEST(ThemeFolders, TheFolderArgument) {
  struct Case {
    std::optional<std::string_view> arg;
    std::vector<std::string_view> want;
    std::string refusal;
  };
  // Expected lists are compared in order, so the whole-theme cases must match THEME_FOLDERS' own
  // order.
  std::vector<std::string_view> all(theme::THEME_FOLDERS.begin(), theme::THEME_FOLDERS.end());
  // Spaces and slashes are trimmed before the check: " / " means every folder, and a nested path
  // selects its top folder. Refusals quote the trimmed argument, so " /foo/bar/ " is reported as
  // “foo/bar”.
  const Case cases[] = {
      {std::nullopt, all, ""},
      {" / ", all, ""},
      {"sections/", {"sections"}, ""},
      {"/sections", {"sections"}, ""},
      {"templates/customers", {"templates"}, ""},
      {"foo", {}, "“foo” isn't a theme folder"},
      {"../../etc", {}, "“../../etc” isn't a theme folder"},
      {" /foo/bar/ ", {}, "“foo/bar” isn't a theme folder"},
  };
  for (const auto& c : cases) {
    auto r = theme_folders(c.arg);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r.ok()) << c.arg.value_or("(none)");
      EXPECT_EQ(r.value(), c.want) << c.arg.value_or("(none)");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

TEST(ListFiles, WalkOrderLinksAndFolders) {
  Planted p;
  // Clears the planted sections folder so that only the files written here are listed.
  fs::remove_all(p.project / "sections");
  p.scratch.write("shop/sections/b.liquid", "bb");
  p.scratch.write("shop/sections/a.liquid", "a");
  p.scratch.write("shop/sections/x/in-x.liquid", "x");
  p.scratch.write("shop/sections/y/in-y.liquid", "y");
  p.scratch.write("shop/sections/y/z/deep.liquid", "");
  p.scratch.write("shop/templates/customers/account.json", "{}");
  p.scratch.write("shop/README.md", "not a theme file");
  fs::create_symlink(p.scratch.root() / "secret.txt", p.project / "sections/c.liquid");
  fs::create_directory_symlink(p.scratch.root(), p.project / "snippets");
  fs::create_directory_symlink(p.scratch.root(), p.project / "sections/w");
  fs::create_directories(p.project / "assets");
  // A FIFO in assets is listed with 0 B, so listing only stats entries and never opens them.
  ASSERT_EQ(::mkfifo((p.project / "assets/pipe").c_str(), 0600), 0);

  Answer all = list(p.project, Json::object());
  EXPECT_TRUE(all.ok);
  // Links (c.liquid, w and the snippets folder) and README.md outside the theme folders are
  // absent. Within sections, files come sorted before subfolders, and y is walked before x, as
  // this expected walk order fixes.
  EXPECT_EQ(all.text,
            "assets/pipe (0 B)\n"
            "sections/a.liquid (1 B)\nsections/b.liquid (2 B)\nsections/y/in-y.liquid (1 B)\n"
            "sections/y/z/deep.liquid (0 B)\nsections/x/in-x.liquid (1 B)\n"
            "templates/customers/account.json (2 B)\n");
  // Both arguments select the whole templates folder, which holds only the nested customers file.
  for (const char* folder : {"templates/customers", "/templates/"})
    EXPECT_EQ(list(p.project, {{"folder", folder}}).text, "templates/customers/account.json (2 B)\n") << folder;
  // A non-string folder is ignored and everything is listed.
  EXPECT_EQ(list(p.project, {{"folder", 7}}).text, all.text);
  Answer none = list(p.project, {{"folder", "blocks"}});
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.text, "No files.");
  // Snippets exists only as a link, so it lists like an absent folder.
  Answer snippets = list(p.project, {{"folder", "snippets"}});
  EXPECT_EQ(snippets.text, "No files.");
  Answer bad = list(p.project, {{"folder", "../../etc"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "“../../etc” isn't a theme folder");
}

TEST(ListFiles, NamesThatAreNotUtf8AndTheCap) {
  TempTheme t;
  t.write("assets/bad-\xff.txt", "x");
  // The invalid byte is replaced in the shown name, and the file is still listed.
  EXPECT_EQ(list(t.root(), Json::object()).text, "assets/bad-\xEF\xBF\xBD.txt (1 B)\n");
  // 2,001 files: at 18 bytes a line, the list is cut at 24,000 bytes before
  // the 2,000-line cap, with the cut note.
  for (int i = 0; i < 2001; ++i) t.write(fmt::format("config/{:04}", i), "");
  Answer a = list(t.root(), {{"folder", "config"}});
  EXPECT_TRUE(a.text.starts_with("config/0000 (0 B)\nconfig/0001 (0 B)\n"));
  EXPECT_TRUE(a.text.ends_with(kOutputCutNote));
  // The text is cut at exactly kOutputLimit bytes even mid-line, since 24,000 is 1,333 lines of 18
  // bytes plus 6. The cut note follows.
  EXPECT_EQ(a.text.size(), kOutputLimit + kOutputCutNote.size());
}

TEST(Search, CaseAndSpacesOfTheQuery) {
  TempTheme t;
  t.write("snippets/a.liquid", "color: red\n  COLOR: blue  \nred start\nnothing\n");
  t.write("sections/b.liquid", "Colorful\r\n");
  Answer a = find(t.root(), {{"query", "Color"}});
  EXPECT_TRUE(a.ok);
  // Matching ignores case. Results come ordered by path, matched lines are shown with their
  // surrounding spaces and the CR of CRLF removed, and the line number is one-based.
  EXPECT_EQ(a.text, "sections/b.liquid:1: Colorful\nsnippets/a.liquid:1: color: red\nsnippets/a.liquid:2: COLOR: blue\n");
  // Spaces inside a query are kept, so " red" matches "color: red" but not "red start" at the
  // start of a line.
  EXPECT_EQ(find(t.root(), {{"query", " red"}}).text, "snippets/a.liquid:1: color: red\n");
  // The CR is not part of the searched line, and no query can span two lines.
  EXPECT_EQ(find(t.root(), {{"query", "ful\r"}}).text, "No matches.");
  EXPECT_EQ(find(t.root(), {{"query", "red\nstart"}}).text, "No matches.");
  EXPECT_EQ(find(t.root(), {{"query", "Color"}, {"folder", "snippets/"}}).text,
            "snippets/a.liquid:1: color: red\nsnippets/a.liquid:2: COLOR: blue\n");
  // A query of only spaces counts as empty, like "".
  for (const char* q : {"   ", ""}) {
    Answer empty = find(t.root(), {{"query", q}});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.text, "empty query");
  }
  EXPECT_EQ(find(t.root(), Json::object()).text, "missing “query”");
  EXPECT_EQ(find(t.root(), {{"query", "x"}, {"folder", "foo"}}).text, "“foo” isn't a theme folder");
}

TEST(Search, SixtyLinesThenTheNoteAndALongLineCut) {
  TempTheme t;
  t.write("snippets/a.liquid", lines_text(30, "hit "));
  t.write("snippets/b.liquid", lines_text(30, "hit "));
  Answer sixty = find(t.root(), {{"query", "HIT"}});
  // Exactly 60 matches fit with no note.
  EXPECT_EQ(std::count(sixty.text.begin(), sixty.text.end(), '\n'), 60);
  EXPECT_EQ(sixty.text.find("more matches"), std::string::npos);
  t.write("snippets/c.liquid", "hit 61\n");
  t.write("snippets/d.liquid", std::string(10000, 'x') + "\n");  // never read: the walk stopped
  Answer more = find(t.root(), {{"query", "hit"}});
  // The 61st match in c.liquid is dropped. The note follows b.liquid's last line and adds the 61st
  // newline.
  EXPECT_TRUE(more.text.ends_with(
      "snippets/b.liquid:30: hit 30\n… (more matches: narrow the search with a longer phrase or a folder, or use "
      "find_setting for settings)\n"));
  EXPECT_EQ(std::count(more.text.begin(), more.text.end(), '\n'), 61);

  // Two spaces, 150 a's, 13 é's and two spaces. The shown line is trimmed and cut at 160
  // characters (150 a's and 10 é's), counting characters rather than bytes, so no é is split.
  std::string line = "  " + std::string(150, 'a') + "ééééééééééééé  ";
  t.write("assets/long.css", line + "\n");
  EXPECT_EQ(find(t.root(), {{"query", "aé"}}).text,
            "assets/long.css:1: " + std::string(150, 'a') + "éééééééééé\n");
}

TEST(Search, SkipsWhatItMustNotRead) {
  TempTheme t;
  // The needle is on the first line, but the file is over kMaxReadBytes, so it is skipped
  // entirely.
  t.write("assets/big.txt", "needle\n" + std::string(kMaxReadBytes, 'x'));
  t.write("assets/bad.txt", "needle \xff\n");
  t.mkdir("snippets");
  // A FIFO named like a theme file must be passed over, not opened, or the search would wait on
  // it.
  ASSERT_EQ(::mkfifo((t.root() / "snippets/fifo.liquid").c_str(), 0600), 0);
  t.write("snippets/z.liquid", "needle\n");
  EXPECT_EQ(find(t.root(), {{"query", "needle"}}).text, "snippets/z.liquid:1: needle\n");
}

TEST(Search, FullUnicodeLowerCasing) {
  TempTheme t;
  t.write("snippets/u.liquid",
          "İstanbul\n"       // İ lowers to i + combining dot
          "STRASSE Straße\n"  // ß has no lower-case change
          "ΟΔΟΣ end\n"        // final sigma before a space
          "ΣA\n"
          "\xE2\x84\xAA" "elvin\n");  // the Kelvin sign lowers to an ASCII k
  struct Case {
    const char* query;
    const char* want;
  };
  // A capital query is lowered with the same context rules as the text. So "ΟΔΟΣ" matches the line
  // ending in final sigma, while "οδοσ" typed with a medial sigma doesn't. Before "A", Σ lowers to
  // σ, so "σa" matches.
  const Case cases[] = {
      {"İ", "snippets/u.liquid:1: İstanbul\n"},
      {"i̇stanbul", "snippets/u.liquid:1: İstanbul\n"},
      {"ß", "snippets/u.liquid:2: STRASSE Straße\n"},
      {"strasse", "snippets/u.liquid:2: STRASSE Straße\n"},
      {"οδοσ", "No matches."},
      {"οδοσ end", "No matches."},
      {"οδος end", "snippets/u.liquid:3: ΟΔΟΣ end\n"},
      {"ΟΔΟΣ", "snippets/u.liquid:3: ΟΔΟΣ end\n"},
      {"σa", "snippets/u.liquid:4: ΣA\n"},
      {"kelvin", "snippets/u.liquid:5: \xE2\x84\xAA" "elvin\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(find(t.root(), {{"query", c.query}}).text, c.want) << c.query;
}

// Every line lowered with ICU and searched: the definition the fast path must match.
std::vector<std::uint64_t> slow_matches(std::string_view text, const std::string& query) {
  std::vector<std::uint64_t> out;
  // Numbers lines from 1 with no upper limit. Each line is lowered on its own, and the query is
  // searched for as plain bytes.
  for (const auto& line : theme::numbered_lines(text, 1, SIZE_MAX))
    if (text::to_lower(line.text).find(query) != std::string::npos) out.push_back(line.number);
  return out;
}

TEST(Search, FastPathAgreesWithLoweringEveryLine) {
  // The pieces mix sigma forms, dotted and plain I, a combining mark, ß, K and the Kelvin sign,
  // accents, spaces and all three line endings. These are the cases where lowering a line and
  // matching piece by piece can disagree.
  const std::vector<std::string> pieces = {"a", "A", "b", "S", "s", "Σ", "σ", "ς", "İ", "i", "\xCC\x87", "ß", "K",
                                           "\xE2\x84\xAA", "é", "É", " ", "\n", "\r", "\r\n", "x", "ΑΣ"};
  // A fixed seed makes any failing round reproducible from its printed text and query.
  std::mt19937 rng(7);
  auto pick = [&](int n) {
    std::string s;
    std::uniform_int_distribution<std::size_t> d(0, pieces.size() - 1);
    for (int i = 0; i < n; ++i) s += pieces[d(rng)];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = pick(std::uniform_int_distribution<int>(0, 40)(rng));
    // The query is lowered before the fast path gets it, as the slow reference expects.
    std::string query = text::to_lower(pick(std::uniform_int_distribution<int>(1, 3)(rng)));
    // Only single-line queries are compared.
    if (query.find('\n') != std::string::npos) continue;
    std::vector<std::uint64_t> fast;
    // SIZE_MAX as the limit collects every match, so both lists are complete.
    for (const auto& found : matching_lines(text, query, SIZE_MAX)) fast.push_back(found.number);
    ASSERT_EQ(fast, slow_matches(text, query)) << "text: " << text << "\nquery: " << query;
  }
}

}  // namespace
}  // namespace quillmark::tools
