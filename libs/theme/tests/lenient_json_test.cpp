// Lenient theme JSON, schema blocks of Liquid files, and the small folder and
// value readers beside them.
#include <gtest/gtest.h>

#include <string>

#include "theme/lenient_json.hpp"
#include "theme/tests/support/temp_theme.hpp"
#include "theme/theme_files.hpp"

namespace quillmark::theme {
namespace {

using json::Json;
using testing::TempTheme;

// One table row per input: a label for failure messages, the raw text (a std::string so it can
// hold NUL bytes), and the expected compact output.
struct LenientCase {
  const char* name;
  std::string text;
  const char* expected;  // compact JSON, or nullptr for absent
};

// Each row is parsed with parse_lenient; the expectation is either a compact rendering or no value
// at all. The rows cover comments inside and outside strings, byte-order marks, duplicate keys,
// trailing commas, trailing text, the nesting limit and embedded NUL bytes.
TEST(LenientJson, ReadsThemeJsonWithCommentsAndRefusesWhatIsNotOneValue) {
  const LenientCase cases[] = {
      {"block comment of several lines before the value",
       "/*\n * IMPORTANT: auto-generated.\n */\n{\"current\": {\"a\": 1}}", R"({"current":{"a":1}})"},
      {"line comment after the value on the same line", "{\"a\": 1} // trailing note", R"({"a":1})"},
      {"line comment ending in CRLF", "{\"a\": // note\r\n 1}", R"({"a":1})"},
      {"URL with two slashes inside a string", R"({"u": "https://example.com/x"})", R"({"u":"https://example.com/x"})"},
      {"slash and star inside a string", R"({"g": "a/*b*/c"})", R"({"g":"a/*b*/c"})"},
      {"escaped quote then two slashes stays in the string", R"({"s": "say \"hi\" // not a comment"})",
       R"({"s":"say \"hi\" // not a comment"})"},
      {"comment between members", "{\"a\": 1, /* gone */ \"b\": 2}", R"({"a":1,"b":2})"},
      {"a lone slash is copied and fails", "{\"a\": 1 / 2}", nullptr},
      {"comment that closes itself only after its opening", "/*/ 1 */ 2", "2"},
      {"byte-order marks, one or several", "\xEF\xBB\xBF\xEF\xBB\xBF[1]", "[1]"},
      {"members come out in key order", R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
      {"a key given twice keeps the later value", R"({"a": 1, "a": 2})", R"({"a":2})"},
      {"comma after the last member", "{\"a\": 1,}", nullptr},
      {"only a byte-order mark", "\xEF\xBB\xBF", nullptr},
      {"only comments", "// one\n/* two */", nullptr},
      {"nothing", "", nullptr},
      {"unterminated block comment eats the closing brace", "{\"a\": 1 /* never closed }", nullptr},
      {"unterminated block comment after a whole value", "[1, 2] /* never closed", "[1,2]"},
      {"unterminated string", "{\"a\": \"open", nullptr},
      {"single quotes", "{'a': 1}", nullptr},
      {"text after the value", "{} {}", nullptr},
      {"nesting of 129 levels", std::string(129, '[') + std::string(129, ']'), nullptr},
      {"a NUL byte does not end the text", std::string("{\"a\": 1}\0 trailing words", 24), nullptr},
      {"a NUL byte inside a string", std::string("[\"a\0b\"]", 7), nullptr},
      {"a NUL byte inside a comment goes with it", std::string("// \0\n[1]", 8), "[1]"},
  };
  // No row depends on another, so a failure names its row through the streamed label and the loop
  // carries on to the next row.
  for (const auto& c : cases) {
    auto v = parse_lenient(c.text);
    // An absent expectation becomes an empty string, but that value is only compared in the branch
    // where a value is expected.
    std::string expected = c.expected ? c.expected : "";
    if (c.expected) {
      ASSERT_TRUE(v.has_value()) << c.name;
      EXPECT_EQ(json::compact(*v), expected) << c.name;
    } else {
      // On an unexpected success, the compact form of what was parsed is appended so the message
      // shows what got through.
      EXPECT_FALSE(v.has_value()) << c.name << ": " << (v ? json::compact(*v) : "");
    }
  }
}

// 128 levels of brackets are accepted by both the lenient and the strict reader, and 129 levels
// are refused.
TEST(LenientJson, NestingLimitIs128Levels) {
  EXPECT_TRUE(parse_lenient(std::string(128, '[') + std::string(128, ']')));
  EXPECT_TRUE(read_json(std::string(128, '[') + std::string(128, ']')));
  // The same count as the lenient row of 129 levels, checked here on the strict reader.
  EXPECT_FALSE(read_json(std::string(129, '[') + std::string(129, ']')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(read_json("[\"" + std::string(300, '[') + "\"]"));
}

// The strict reader refuses comments, a leading byte-order mark and text after a NUL byte. Like
// the lenient reader, it keeps the later value of a repeated key.
TEST(LenientJson, StrictReadingKeepsCommentsAndByteOrderMarksOut) {
  EXPECT_FALSE(read_json("{\"a\": 1} // x"));
  EXPECT_FALSE(read_json("\xEF\xBB\xBF{}"));
  EXPECT_EQ(json::compact(*read_json(R"({"a": 1, "a": 2})")), R"({"a":2})");
  // The length of 7 keeps the NUL byte and the second array in the text; a C-string literal would
  // end at the NUL.
  EXPECT_FALSE(read_json(std::string("[1]\0[2]", 7)));
}

// If the block comment were dropped together with its line feed, the line comment would run on and
// swallow the closing "2]", and the parse would fail.
TEST(LenientJson, CommentLineFeedsAreKeptSoLinesStayInPlace) {
  // A value that is only valid when line feeds inside the comment survive: a
  // line comment following the block comment must end at the copied line feed.
  auto v = parse_lenient("[1, /* a\n*/ // b\n 2]");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::compact(*v), "[1,2]");
}

// parse_schema finds the first schema tag followed by an end tag and parses the body between them
// strictly. Comments and byte-order marks in the body are refused, tag names are matched
// case-sensitively, and Liquid comment tags are not honoured.
TEST(Schema, FindsTheFirstCompleteSchemaBlock) {
  struct Case {
    const char* name;
    const char* liquid;
    const char* expected;  // compact JSON or nullptr
  };
  const Case cases[] = {
      {"plain tags", "<p>x</p>{% schema %}{\"name\": \"A\"}{% endschema %}", R"({"name":"A"})"},
      {"whitespace-control dashes on both tags", "{%- schema -%}\n{\"name\": \"A\"}\n{%- endschema -%}",
       R"({"name":"A"})"},
      {"no spaces inside the markers", "{%schema%}[1]{%endschema%}", "[1]"},
      {"a line comment in the body is not allowed", "{% schema %}{\"a\": 1 // x\n}{% endschema %}", nullptr},
      {"a byte-order mark in the body is not dropped", "{% schema %}\xEF\xBB\xBF{}{% endschema %}", nullptr},
      {"two blocks: the first is read", "{% schema %}1{% endschema %}{% schema %}2{% endschema %}", "1"},
      {"a second schema tag before the end changes nothing", "{% schema %}[1]{% schema %}{% endschema %}", nullptr},
      {"schema tag without an end tag", "{% schema %}{\"a\": 1}", nullptr},
      {"end tag before the schema tag is skipped", "{% endschema %}{% schema %}[2]{% endschema %}", "[2]"},
      {"comment tags give no protection", "{% comment %}{% schema %}[3]{% endschema %}{% endcomment %}", "[3]"},
      {"tag names are case-sensitive", "{% Schema %}[1]{% endschema %}", nullptr},
      {"other tags are skipped", "{% if x %}{% endif %}{% schema %}[4]{% endschema %}", "[4]"},
      {"a tag that never closes", "{% schema %}[1]{% endschema", nullptr},
      {"an opening marker followed by a brace", "{%}{% schema %}[5]{% endschema %}", nullptr},
      {"an opening marker followed by a brace before the pair", "{%} %}{% schema %}[5]{% endschema %}", "[5]"},
      {"no tags", "<div>{{ section.settings.title }}</div>", nullptr},
  };
  // The length of 36 covers the whole literal, so the body is "[1]", a NUL byte and " junk"; the
  // strict body parse must refuse it rather than stop at the NUL.
  EXPECT_FALSE(parse_schema(std::string("{% schema %}[1]\0 junk{% endschema %}", 36)));
  for (const auto& c : cases) {
    auto v = parse_schema(c.liquid);
    if (c.expected) {
      ASSERT_TRUE(v.has_value()) << c.name;
      EXPECT_EQ(json::compact(*v), c.expected) << c.name;
    } else {
      EXPECT_FALSE(v.has_value()) << c.name;
    }
  }
}

// flatten_strings descends only through objects, joining keys with dots. Numbers are dropped, and
// so are arrays, even when they hold strings. Output follows the object's key order, which is why
// "a.b" comes before "d".
TEST(ThemeFiles, FlattenStringsFollowsObjectsOnly) {
  std::vector<KeyText> out;
  flatten_strings(Json::parse(R"({"d": "y", "a": {"c": 2, "b": "x", "e": ["no"]}})"), "", out);
  EXPECT_EQ(out, (std::vector<KeyText>{{"a.b", "x"}, {"d", "y"}}));

  out.clear();
  // A bare string at the top is emitted under the prefix as it stands. A non-empty prefix is
  // joined to member keys with a dot, as in "sections.k".
  flatten_strings(Json("top"), "", out);
  flatten_strings(Json::parse(R"({"k": "v"})"), "sections", out);
  EXPECT_EQ(out, (std::vector<KeyText>{{"", "top"}, {"sections.k", "v"}}));
}

// Stems are sorted. The bare ".json" gives an empty stem, and a directory whose name ends in the
// suffix is listed too. "UPPER.JSON" is left out, so the suffix match is case-sensitive, and a
// missing folder gives an empty list.
TEST(ThemeFiles, ListFileStemsSortsAndCutsTheSuffix) {
  TempTheme t;
  t.write("sections/header-group.json", "{}");
  t.write("sections/footer-group.json", "{}");
  t.write("sections/hero.liquid", "");
  t.write("sections/.json", "");
  t.mkdir("sections/folder.json");
  t.write("sections/UPPER.JSON", "");
  EXPECT_EQ(list_file_stems(t.root(), "sections", ".json"),
            (std::vector<std::string>{"", "folder", "footer-group", "header-group"}));
  EXPECT_EQ(list_file_stems(t.root(), "sections", ".liquid"), (std::vector<std::string>{"hero"}));
  EXPECT_TRUE(list_file_stems(t.root(), "missing", ".json").empty());
}

// Counts are added to what the map already holds: "button" starts at 1 and ends at 2. Nested
// "blocks" are walked even when their parent has no "type"; a non-string type and a non-object
// member add nothing.
TEST(ThemeFiles, CollectBlockTypesCountsNestedBlocks) {
  BlockTypeCounts counts{{"button", 1}};
  collect_block_types(Json::parse(R"({
    "a": {"type": "text", "blocks": {"n": {"type": "text"}}},
    "b": {"type": "button"},
    "c": {"blocks": {"m": {"type": "image"}}},
    "d": {"type": 7},
    "e": "not a block"
  })"),
                      counts);
  // "text" counts twice, once for member a and once for its nested block n.
  EXPECT_EQ(counts, (BlockTypeCounts{{"button", 2}, {"image", 1}, {"text", 2}}));

  BlockTypeCounts none;
  // A top-level array and a null value both leave the map empty; only object members are walked
  // here.
  collect_block_types(Json::parse(R"([{"type": "text"}])"), none);
  collect_block_types(Json(), none);
  EXPECT_TRUE(none.empty());
}

// read_text returns the file's bytes unchanged when it accepts them. Bytes it rejects, a directory
// and a missing path all give no value rather than an error.
TEST(ThemeFiles, ReadTextTreatsWhatCannotBeReadAsAbsent) {
  TempTheme t;
  t.write("ok.liquid", "caf\xC3\xA9");
  t.write("latin1.liquid", "caf\xE9");
  t.mkdir("folder.liquid");
  EXPECT_EQ(read_text(t.root() / "ok.liquid"), "caf\xC3\xA9");
  EXPECT_FALSE(read_text(t.root() / "latin1.liquid"));
  EXPECT_FALSE(read_text(t.root() / "folder.liquid"));
  EXPECT_FALSE(read_text(t.root() / "missing.liquid"));
}

}  // namespace
}  // namespace quillmark::theme
