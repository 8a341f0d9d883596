// Theme Check's report, excerpts around an offense, and the known problems of a project.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "theme/problems.hpp"
#include "theme/tests/support/temp_theme.hpp"

namespace quillmark::theme::problems {
namespace {

using testing::TempTheme;

// Puts severity name, path, check, line range and message on one line, so a whole sorted result
// can be compared as strings.
std::string offense_line(const ThemeCheckOffense& o) {
  return fmt::format("{} {} {} {}-{} {}", severity_name(o.severity), o.path, o.check, o.line, o.end_line, o.message);
}

std::vector<std::string> lines_of(const std::vector<ThemeCheckOffense>& v) {
  std::vector<std::string> out;
  for (const auto& o : v) out.push_back(offense_line(o));
  return out;
}

TEST(ThemeCheckReport, ReadsSortsAndDefaultsOffenses) {
  // Text before the JSON list ("Checking theme...") is skipped. Entries without offenses, and list
  // items that are not objects, add nothing.
  std::string output = R"(Checking theme...
[
  {"path": "snippets/b.liquid", "offenses": [
    {"check": "UnusedAssign", "severity": 1, "start_row": 4, "end_row": 2, "message": "unused"},
    {"check": "Syntax", "severity": "error", "start_row": 9, "end_row": 9, "message": "late"},
    {"check": "Syntax", "severity": 0, "start_row": 0, "end_row": 0, "message": "early"}
  ]},
  {"path": "sections/a.liquid", "offenses": [
    {"severity": "suggestion", "start_row": -1, "end_row": 1.5},
    {"check": "Deprecated", "severity": 2, "start_row": 3, "end_row": 3, "message": "m"},
    {"check": "Float", "severity": 0.0, "start_row": 3, "end_row": 3, "message": "f"},
    {"check": "Img", "severity": "warning", "start_row": 1, "end_row": 5, "message": "w"}
  ]},
  {"path": "layout/theme.liquid"},
  "not a file object"
]
)";
  // The root "/nowhere" does not prefix any path here, so the relative paths pass through
  // unchanged.
  auto offenses = parse_theme_check(output, "/nowhere");
  ASSERT_TRUE(offenses);
  EXPECT_EQ(lines_of(*offenses), (std::vector<std::string>{
                                      "error snippets/b.liquid Syntax 1-1 early",
                                      "error snippets/b.liquid Syntax 10-10 late",
                                      "warning sections/a.liquid Img 2-6 w",
                                      "warning snippets/b.liquid UnusedAssign 5-5 unused",
                                      "info sections/a.liquid Unknown 1-1 ",
                                      "info sections/a.liquid Deprecated 4-4 m",
                                      "info sections/a.liquid Float 4-4 f",
                                  }));
  // A parsed offense starts as not known and without a snippet; those are filled in elsewhere.
  EXPECT_FALSE((*offenses)[0].known);
  EXPECT_TRUE((*offenses)[0].snippet.empty());
}

TEST(ThemeCheckReport, AbsentWhenNoListCanBeRead) {
  // A missing result means no single list could be read: empty text, no list, words after the
  // list, an unclosed list, an object, or two lists.
  const char* outputs[] = {
      "", "No report", "[{\"path\": \"a\"}] trailing words", "[{\"path\": \"a\"}", "{\"path\": [1]}",
      "[1] [2]",
  };
  for (const char* o : outputs) EXPECT_FALSE(parse_theme_check(o, "/t")) << o;
  // The explicit length keeps the NUL byte and the words after it, so text after a NUL still
  // counts as trailing and rejects the report.
  EXPECT_FALSE(parse_theme_check(std::string("[]\0 trailing words", 18), "/t"));
  // Whitespace around the list is allowed, and an empty list gives a present empty result, unlike
  // the rejected texts above.
  auto empty = parse_theme_check("  []  \n", "/t");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ThemeCheckReport, PathsBecomeRelativeToTheThemeRoot) {
  TempTheme t;
  t.mkdir("theme/sections");
  auto link = t.root() / "link";
  // The root is passed through a symbolic link while the report uses the canonical path, so the
  // parser must resolve the root before comparing prefixes.
  std::filesystem::create_directory_symlink(t.root() / "theme", link);
  std::string real = std::filesystem::canonical(t.root() / "theme").string();
  std::string report = fmt::format(
      R"([{{"path": "{0}/sections/a.liquid", "offenses": [{{"check": "A", "severity": 0}}]}},
          {{"path": "{0}//sections/b.liquid", "offenses": [{{"check": "B", "severity": 0}}]}},
          {{"path": "{0}2/sections/c.liquid", "offenses": [{{"check": "C", "severity": 0}}]}},
          {{"path": "/elsewhere/d.liquid", "offenses": [{{"check": "D", "severity": 0}}]}},
          {{"path": "sections\\e.liquid", "offenses": [{{"check": "E", "severity": 0}}]}}])",
      real);
  // Reached through the symbolic link: the resolved root still matches.
  auto offenses = parse_theme_check(report, link);
  ASSERT_TRUE(offenses);
  std::vector<std::string> paths;
  for (const auto& o : *offenses) paths.push_back(o.check + " " + o.path);
  // All offenses share severity 0, so sorting the strings keeps the check independent of how equal
  // ones are ordered.
  std::sort(paths.begin(), paths.end());
  // The root prefix is removed and a doubled slash collapses (A, B). The sibling folder "{root}2"
  // keeps its absolute path, because the match must end at a separator (C). An outside path stays
  // as written (D), and a backslash becomes a slash (E).
  EXPECT_EQ(paths, (std::vector<std::string>{"A sections/a.liquid", "B sections/b.liquid",
                                             "C " + real + "2/sections/c.liquid", "D /elsewhere/d.liquid",
                                             "E sections/e.liquid"}));
}

TEST(Excerpt, WindowAroundTheOffense) {
  std::string text;
  // Lines alternate between CRLF and LF endings, so the excerpt must handle both.
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  auto numbers = [&](std::uint32_t line, std::uint32_t end) {
    std::vector<std::string> out;
    for (const auto& l : excerpt(text, line, end)) out.push_back(fmt::format("{}{}", l.line, l.hit ? "*" : ""));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(numbers(10, 10), (V{"8", "9", "10*", "11", "12"}));
  EXPECT_EQ(numbers(10, 30), (V{"8", "9", "10*", "11*", "12*", "13*", "14*", "15*", "16*"}));
  EXPECT_EQ(numbers(1, 1), (V{"1*", "2", "3"}));
  EXPECT_EQ(numbers(39, 39), (V{"37", "38", "39*", "40"}));
  EXPECT_TRUE(numbers(50, 50).empty());
  EXPECT_TRUE(numbers(10, 3).empty());
  EXPECT_EQ(numbers(10, 7), (V{"8", "9"}));
  EXPECT_EQ(excerpt(text, 1, 1)[0].text, "line 1");  // the carriage return belongs to the line end

  // A line is cut to 300 characters, so the 1000-character line keeps "x" and 299 "y". Characters,
  // not bytes, are counted: 300 "é" are 600 bytes.
  std::string long_line = "x" + std::string(999, 'y') + "\nend";
  auto cut = excerpt(long_line, 1, 1);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text, "x" + std::string(299, 'y'));
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "é";
  EXPECT_EQ(excerpt(accents, 1, 1)[0].text.size(), 600u);  // 300 characters of two bytes
  // A final line feed does not start an empty third line, and a last line without a line feed is
  // still read.
  EXPECT_EQ(excerpt("a\nb\n", 2, 2).size(), 2u);             // nothing follows a final line feed
  EXPECT_EQ(excerpt("a\nb", 2, 2).back().text, "b");
}

TEST(Offense, InterfaceForm) {
  ThemeCheckOffense o{"sections/a.liquid", "Syntax", Severity::warning, 3, 4, "m", {{2, "x", false}}, true};
  // The interface form uses camel case ("endLine") and the severity name, and includes the snippet
  // and known flag.
  EXPECT_EQ(json::compact(to_json(o)),
            R"({"path":"sections/a.liquid","check":"Syntax","severity":"warning","line":3,"endLine":4,)"
            R"("message":"m","snippet":[{"line":2,"text":"x","hit":false}],"known":true})");
}

// Any faulty record empties the whole result; none are kept. A record is an object with path,
// check and message in any order, or a list of exactly three texts.
TEST(KnownProblems, StrictListOfRecords) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t count;  // records read; 0 for an empty result
  };
  // Unlike template files, this reader rejects comments and a byte-order mark. A required member
  // given twice is rejected, while a repeated ignored member is accepted.
  const Case cases[] = {
      {"objects in any member order, other members ignored",
       R"([{"message": "m", "check": "c", "path": "p", "extra": [1, {"path": 2}]}, {"path": "q", "check": "c", "message": "n"}])",
       2},
      {"a list of three texts in place of an object", R"([["p", "c", "m"]])", 1},
      {"empty list", "[]", 0},
      {"a member missing", R"([{"path": "p", "check": "c"}])", 0},
      {"a member given twice", R"([{"path": "p", "path": "q", "check": "c", "message": "m"}])", 0},
      {"an ignored member given twice", R"([{"x": 1, "x": 2, "path": "p", "check": "c", "message": "m"}])", 1},
      {"a member that is not text", R"([{"path": "p", "check": "c", "message": 3}])", 0},
      {"a list of two texts", R"([["p", "c"]])", 0},
      {"text after the list", R"([["p", "c", "m"]] x)", 0},
      {"not a list", R"({"path": "p", "check": "c", "message": "m"})", 0},
      {"comments are not allowed", "// x\n[]", 0},
      {"byte-order mark", "\xEF\xBB\xBF[[\"p\", \"c\", \"m\"]]", 0},
  };
  for (const auto& c : cases) {
    TempTheme t;
    t.write(".quillmark/known-problems.json", c.text);
    EXPECT_EQ(load_known_problems(t.root()).size(), c.count) << c.name;
  }
  TempTheme nul;
  // The 20-byte string keeps the NUL and the " x" after the list, so the record is rejected
  // instead of being read up to the NUL.
  nul.write(".quillmark/known-problems.json", std::string("[[\"p\", \"c\", \"m\"]]\0 x", 20));
  EXPECT_TRUE(load_known_problems(nul.root()).empty()) << "a NUL byte does not end the text";
  // A theme without the file gives an empty list, the same as an unreadable one.
  TempTheme none;
  EXPECT_TRUE(load_known_problems(none.root()).empty());
  EXPECT_EQ(load_known_problems(testing::fixture_theme("classic")),
            (std::vector<KnownProblem>{{"sections/hero.liquid", "MissingSchema", "Missing schema"}}));
}

}  // namespace
}  // namespace quillmark::theme::problems
